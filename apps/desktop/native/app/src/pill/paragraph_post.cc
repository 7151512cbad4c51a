#include "pill/paragraph_post.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

#include "ingest/listen_id.h"
#include "pill/pill_events.h"
#include "pill/pill_snapshot.h"
#include "render/plain_text.h"

namespace quillon {
namespace {

constexpr std::chrono::seconds kGrace{2};

// Paragraph posts draw from their own counter, apart from the FlushId.
std::atomic<std::uint64_t>& post_ids() {
  static std::atomic<std::uint64_t> ids{0};
  return ids;
}

// One post, owned by its worker.
struct ParagraphJob {
  std::string text;
  std::optional<FrontApp> front_app;
  std::optional<FieldPin> field_pin;
  PostCancelToken token;
  AttemptId attempt = 0;
  std::uint64_t post_id = 0;
  // The paragraphs through the post's bound, as the pill holds them: once the post lands they are what
  // the target has of this take.
  std::vector<std::string> committed_after;
  StringMap app_overrides;
};

// Lets go of post `post_id` when it still owns the target.
void end_post(PillState& pill, std::uint64_t post_id) {
  if (pill.post_in_flight != post_id) return;
  pill.post_in_flight.reset();
  pill.post_cancel.reset();
}

bool only_white_space(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

bool landed(const InsertResult& result) {
  return std::holds_alternative<InsertCommitted>(result) || std::holds_alternative<InsertUnverified>(result) ||
         std::holds_alternative<InsertPartial>(result);
}

// The log line of a finished post and, for a post of the current take, what the pill is told.
void report_post(const Application& app, const PillEnvironment& env, const InsertResult& result, bool current) {
  std::visit(
      [&](const auto& outcome) {
        using T = std::decay_t<decltype(outcome)>;
        if constexpr (std::is_same_v<T, InsertCommitted>) {
          env.log("pill_committed: paragraph auto-commit");
        } else if constexpr (std::is_same_v<T, InsertUnverified>) {
          env.log("paragraph auto-commit unverified via " + std::string(insert_strategy_name(outcome.strategy)) +
                  " (kept out of the final slice): " + outcome.detail);
          if (current) emit_pill_hint(app, "a paragraph may have landed \u2014 check the target");
        } else if constexpr (std::is_same_v<T, InsertPartial>) {
          env.log("paragraph auto-commit partial via " + std::string(insert_strategy_name(outcome.strategy)) +
                  " (kept out of the final slice): " + outcome.detail);
          if (current) emit_pill_hint(app, "a paragraph may be partially inserted \u2014 check the target");
        } else if constexpr (std::is_same_v<T, InsertFailed>) {
          env.log("paragraph auto-commit failed (text stays in the buffer): " + outcome.error);
          if (current) (void)app.windows().emit_all("pill", pill_message_payload("error", outcome.error));
        } else {
          env.log("paragraph auto-commit cancelled (round-18: no chip on a dead attempt)");
        }
      },
      result);
}

// The posting worker: inserts the job's paragraphs, followed by a blank line, as plain text, unless the
// take moved on before it began. A post that landed (even unverified or partly) counts as committed; a
// failed or cancelled one leaves its paragraphs to the final delivery.
void post_paragraph(const Application& app, const PillEnvironment& env, ParagraphJob job) {
  bool stale = false;
  {
    auto pill = app.state().pill->lock();
    stale = pill->attempt != job.attempt || pill->post_in_flight != job.post_id || !pill_is_active(pill->phase);
    if (stale) end_post(*pill, job.post_id);
  }
  if (stale) {
    env.log("paragraph auto-commit aborted pre-post (cancelled or superseded)");
    return;
  }

  RenderedText plain_only;
  plain_only.plain = job.text + "\n\n";
  const InsertResult result =
      env.insertion->insert_into_target(plain_only, job.app_overrides, job.front_app, job.field_pin, job.token);
  bool current = false;
  {
    auto pill = app.state().pill->lock();
    current = pill->attempt == job.attempt;
    if (landed(result) && current && pill->post_in_flight == job.post_id && pill->take) {
      pill->take->committed_paragraphs = job.committed_after.size();
      pill->take->committed_texts = std::move(job.committed_after);
    }
    end_post(*pill, job.post_id);
  }
  report_post(app, env, result, current);
}

// What one grace found to post, read under "pill lock".
struct GraceFinding {
  bool skipped_no_target = false;
  bool revised = false;
  std::optional<ParagraphJob> job;
};

GraceFinding find_paragraphs(PillState& pill, const PillGrace& grace) {
  GraceFinding finding;
  if (pill.take_generation != grace.take_generation || pill.phase != PillPhase::Open || !pill.take) return finding;
  PillState::Take& take = *pill.take;
  take.grace_pending = false;
  if (pill.post_in_flight) return finding;
  if (!take.front_app) {
    finding.skipped_no_target = true;
    return finding;
  }
  if (!take.engine) return finding;

  std::vector<std::string> paragraphs = split_pill_paragraphs(render_plain_text(take.engine->folded()->runs));
  // The last paragraph is still being spoken.
  paragraphs.resize(paragraphs.empty() ? 0 : paragraphs.size() - 1);
  const std::size_t bound = std::min<std::size_t>(paragraphs.size(), grace.paragraph_bound);
  const std::size_t first_new =
      paragraphs.size() - paragraphs_after_committed(paragraphs, take.committed_texts, finding.revised).size();
  if (bound <= first_new) {
    finding.revised = false;  // nothing goes out now; the next post or the final delivery tells of it
    return finding;
  }
  paragraphs.resize(bound);

  ParagraphJob job;
  job.text = join_paragraphs({paragraphs.begin() + static_cast<std::ptrdiff_t>(first_new), paragraphs.end()});
  job.committed_after = std::move(paragraphs);
  job.post_id = post_ids().fetch_add(1) + 1;
  job.token = std::make_shared<std::atomic<PostState>>(PostState::Idle);
  job.attempt = pill.attempt;
  job.front_app = take.front_app;
  job.field_pin = take.field_pin;
  pill.post_in_flight = job.post_id;
  pill.post_cancel = job.token;
  finding.job = std::move(job);
  return finding;
}

// One grace: waits it out, then posts the complete paragraphs the target lacks, up to the grace's bound.
void paragraph_autocommit_loop(const Application& app, const PillEnvironment& env, const PillGrace& grace,
                               std::stop_token stop) {
  if (!env.sleep(stop, kGrace)) return;
  GraceFinding finding = find_paragraphs(*app.state().pill->lock(), grace);
  if (finding.skipped_no_target) {
    env.log("paragraph auto-commit skipped: no target captured at summon");
    return;
  }
  if (!finding.job) return;
  ParagraphJob& job = *finding.job;
  if (only_white_space(job.text)) {
    end_post(*app.state().pill->lock(), job.post_id);
    return;
  }
  if (finding.revised) {
    env.log(std::string(kCommittedRevisedLine));
    emit_pill_hint(app, kCommittedRevisedHint);
  }
  job.app_overrides = app.state().settings->lock()->insert_app_overrides;
  const std::uint64_t post_id = job.post_id;
  const bool started = app.workers().start(
      "", "failed to spawn thread",
      [&app, &env, job = std::move(job)](std::stop_token) mutable { post_paragraph(app, env, std::move(job)); });
  // Only a shutting-down application refuses a thread; the post then never owned the target.
  if (!started) {
    end_post(*app.state().pill->lock(), post_id);
    return;
  }
  emit_pill_snapshot(app);
}

}  // namespace

std::string join_paragraphs(const std::vector<std::string>& paragraphs) {
  std::string joined;
  for (const std::string& paragraph : paragraphs) {
    if (!joined.empty()) joined += "\n\n";
    joined += paragraph;
  }
  return joined;
}

std::vector<std::string> paragraphs_after_committed(const std::vector<std::string>& current,
                                                    const std::vector<std::string>& committed, bool& revised) {
  revised = !(current.size() >= committed.size() && std::equal(committed.begin(), committed.end(), current.begin()));
  if (!revised) return {current.begin() + static_cast<std::ptrdiff_t>(committed.size()), current.end()};

  const std::size_t window = std::min(current.size(), committed.size());
  std::size_t next = 0;                   // where the search for the next committed paragraph begins
  std::optional<std::size_t> last_equal;  // the last paragraph of `current` still equal to a committed one
  for (const std::string& paragraph : committed) {
    for (std::size_t i = next; i < window; ++i) {
      if (current[i] == paragraph) {
        last_equal = i;
        next = i + 1;
        break;
      }
    }
  }
  const std::size_t from = last_equal ? *last_equal + 1 : 0;
  return {current.begin() + static_cast<std::ptrdiff_t>(from), current.end()};
}

void start_paragraph_autocommit(const Application& app, const PillEnvironment& env, const PillGrace& grace) {
  (void)app.workers().start("", "failed to spawn thread", [&app, &env, grace](std::stop_token stop) {
    paragraph_autocommit_loop(app, env, grace, std::move(stop));
  });
}

void abort_pill_post(PillState& pill, const std::function<void(std::string_view line)>& log) {
  listen_id().fetch_add(1);
  pill.post_in_flight.reset();
  const PostCancelToken token = std::move(pill.post_cancel);
  pill.post_cancel.reset();
  if (token) {
    PostState state = PostState::Idle;
    if (!token->compare_exchange_strong(state, PostState::Cancelled)) {
      if (state == PostState::Posting && token->compare_exchange_strong(state, PostState::CancelRequested)) {
        log("pill: delivery mid-post at abort \u2014 cancel recorded (sticky)");
      } else if (state == PostState::Posted) {
        log("pill: delivery already posted at abort \u2014 text is fact");
      }
    }
  }
  if (pill.take) {
    pill.take->warming_since.reset();
    pill.take->kept_error.reset();
  }
}

}  // namespace quillon
