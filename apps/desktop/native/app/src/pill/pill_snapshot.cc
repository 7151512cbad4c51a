/*
 * Turns the pill's state and the document in its take's engine into the JSON the pill window
 * draws. The engine is first read into a plain buffer of text, counts and variables, and one
 * writer then builds the payload for both the ordinary snapshot and the one after a word batch.
 * The batch variant also changes the take: under the same lock it marks the nudge as shown and
 * records a newly opened grace, and it returns those decisions for the caller to act on.
 */
#include "pill/pill_snapshot.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "ingest/listen_id.h"
#include "model/words.h"
#include "publishing/doc_state.h"
#include "records/json_writer.h"
#include "render/plain_text.h"

namespace quillon {
namespace {

// A tap pill past this many words, or at this many paragraphs, is nudged once towards sending.
constexpr std::size_t kNudgeWords = 120;
constexpr std::size_t kNudgeParagraphs = 3;

// What the snapshot reads of the take's engine.
struct Buffer {
  std::string formed;
  std::size_t words = 0;
  std::size_t paragraphs = 0;
  std::vector<DocVariable> variables;
  std::optional<FlowState> flow;  // none: all at their defaults, or no engine
};

// The take a snapshot shows: the pill's, or a fresh one before the first take.
const PillState::Take& shown_take(const PillState& pill) {
  // Static, so the reference returned when there is no take stays valid after the call; const,
  // because such calls share it.
  static const PillState::Take fresh;
  return pill.take ? *pill.take : fresh;
}

Buffer read_buffer(const PillState::Take& take) {
  Buffer buffer;
  if (!take.engine) return buffer;
  // The shared pointer keeps the folded document alive while its runs, variables and flow are
  // read.
  const std::shared_ptr<const DocView> doc = take.engine->folded();
  buffer.formed = render_plain_text(doc->runs);
  buffer.words = split_words(buffer.formed).size();
  buffer.paragraphs = split_pill_paragraphs(buffer.formed).size();
  buffer.variables = list_session_variables(*doc);
  // A flow at its defaults stays unset and is written as null, the same as for a take without an
  // engine.
  if (doc->flow != FlowState{}) buffer.flow = doc->flow;
  return buffer;
}

void write_optional_text(JsonWriter& w, const std::optional<std::string>& text) {
  if (text)
    w.string_value(*text);
  else
    w.null_value();
}

// Keys are written in alphabetical order by hand, at each level of the object. A new key belongs
// in its sorted place, since the tests compare the payload as exact text.
std::string write_snapshot(const PillState& pill, const Buffer& buffer, std::optional<AttemptId> gen) {
  const PillState::Take& take = shown_take(pill);
  JsonWriter w;
  w.begin_object();
  w.key("committed_paras").unsigned_value(take.committed_paragraphs);
  w.key("flow");
  if (buffer.flow) {
    w.begin_object();
    w.key("breaks").string_value(buffer.flow->breaks == BreakMode::Spoken ? "spoken" : "auto");
    w.key("literal").bool_value(buffer.flow->literal);
    w.key("numbers").string_value(buffer.flow->numbers == NumberMode::Digits ? "digits" : "spoken");
    w.end_object();
  } else {
    w.null_value();
  }
  w.key("formed").string_value(buffer.formed);
  if (gen) w.key("gen").unsigned_value(*gen);
  w.key("hold").bool_value(pill.phase == PillPhase::Pressed || pill.phase == PillPhase::Hold);
  w.key("kind").string_value("doc");
  w.key("lens").bool_value(take.lens_capture.has_value());
  w.key("listening").bool_value(pill.phase != PillPhase::Idle);
  w.key("paragraphs").unsigned_value(buffer.paragraphs);
  w.key("region");
  write_optional_text(w, take.region_slug);
  w.key("region_prefix_paras").unsigned_value(take.region_prefix_paragraphs);
  w.key("target");
  write_optional_text(w, take.front_app ? std::optional<std::string>(take.front_app->name) : std::nullopt);
  w.key("variables").begin_array();
  for (const DocVariable& variable : buffer.variables) {
    w.begin_object();
    if (variable.at_tok) w.key("at_tok").unsigned_value(*variable.at_tok);
    if (variable.end_tok) w.key("end_tok").unsigned_value(*variable.end_tok);
    w.key("kind").string_value(variable.kind);
    w.key("name").string_value(variable.name);
    w.key("preview").string_value(variable.preview);
    w.end_object();
  }
  w.end_array();
  w.key("words").unsigned_value(buffer.words);
  w.end_object();
  return w.take();
}

}  // namespace

std::vector<std::string> split_pill_paragraphs(std::string_view text) {
  std::vector<std::string> paragraphs;
  std::size_t start = 0;
  while (true) {
    // For "one\n\n\ntwo" the cut is found at 3 and the next piece starts at 5, so the third line
    // feed stays at the front of "\ntwo".
    const std::size_t end = text.find("\n\n", start);
    const std::string_view piece =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Trimming only decides whether the piece is blank; what gets stored is the untrimmed piece.
    if (!trim_white_space(piece).empty()) paragraphs.emplace_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return paragraphs;
}

std::string pill_snapshot_payload(const PillState& pill, std::optional<AttemptId> gen) {
  return write_snapshot(pill, read_buffer(shown_take(pill)), gen);
}

void emit_pill_snapshot(const Application& app) {
  // The lock is a temporary that lasts until the end of this statement, which is what releases it
  // before the emit below.
  const std::string payload = pill_snapshot_payload(*app.state().pill->lock());
  (void)app.windows().emit_to("pill", "pill", payload);
}

std::optional<PostIngestSnapshot> post_ingest_snapshot(const Application& app, const PillEnvironment& env,
                                                       std::optional<PillOrigin> origin) {
  // Read in a statement of its own, so the settings lock is already free when the pill lock is
  // taken.
  const bool per_paragraph = app.state().settings->lock()->insert_per_paragraph;

  auto pill = app.state().pill->lock();
  // A change in either number makes the batch stale. With no origin there is nothing to compare,
  // and the current take is shown.
  if (origin && (origin->listen_id != listen_id().load() || origin->attempt != pill->attempt)) {
    env.log("pill: post-ingest snapshot dropped (attempt superseded)");
    return std::nullopt;
  }
  const Buffer buffer = read_buffer(shown_take(*pill));
  PostIngestSnapshot result;
  result.payload_json = write_snapshot(*pill, buffer, pill->attempt);
  // Without a take there is nothing to nudge or commit.
  if (!pill->take) return result;
  PillState::Take& take = *pill->take;

  const bool open_plain_take = pill->phase == PillPhase::Open && !take.lens_capture;
  if (!take.nudge_shown && open_plain_take &&
      (buffer.words >= kNudgeWords || buffer.paragraphs >= kNudgeParagraphs)) {
    // Set under the lock that guarded the test, so a later batch of the same take cannot nudge
    // again.
    take.nudge_shown = true;
    result.nudge = true;
  }

  if (per_paragraph) {
    // The last paragraph is still being spoken.
    const std::uint64_t complete = buffer.paragraphs == 0 ? 0 : buffer.paragraphs - 1;
    // A hold bound of 2 blocks a grace at three paragraphs, where 2 are complete, and lets one
    // open at four, where 3 are.
    const bool beyond_hold = !take.grace_hold_bound || complete > *take.grace_hold_bound;
    if (open_plain_take && !take.region_slug && !take.grace_pending && complete > take.committed_paragraphs &&
        beyond_hold) {
      // The raised number goes into both the pill and the returned grace, so the two agree until
      // the pill's generation moves on.
      pill->take_generation += 1;
      take.grace_pending = true;
      take.grace_bound = complete;
      result.grace = PillGrace{.take_generation = pill->take_generation, .paragraph_bound = complete};
    }
  }
  return result;
}

}  // namespace quillon
