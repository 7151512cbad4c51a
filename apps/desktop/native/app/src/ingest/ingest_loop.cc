/*
 * Routes what a listening backend delivers: `run` receives an item, `handle` drops it if the
 * listen was superseded, and a handler per item type does the rest. Words go to the engine of the
 * current pill take or, through `session_batch`, to the session. Handlers change shared state
 * under its lock, checking there again that the listen is current, and call the windows, pill and
 * region operations after the lock is released. Flush answers end a take, or start a wait when the
 * engine is not ready yet.
 */
#include "ingest/ingest_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/builtin_values.h"
#include "grammar/fuzzy.h"
#include "local_backend/word_text.h"
#include "logging/log_line.h"
#include "persistence/persist.h"
#include "publishing/publish.h"
#include "render/plain_text.h"
#include "render/run_blocks.h"

namespace quillon {

namespace {

std::string optional_id_text(const std::optional<FlushId>& id) {
  return id ? "Some(" + std::to_string(*id) + ")" : std::string("None");
}

std::string join_words(const std::vector<SttWord>& words) {
  std::string out;
  for (const SttWord& word : words) {
    if (!out.empty()) out.push_back(' ');
    out += word.text;
  }
  return out;
}

// Letters and digits only, lower-cased: "Quill," and "qu-ill" both count as the command word.
bool names_command_word(std::string_view text) {
  std::string kept = normalize_for_compare(text);
  std::erase(kept, ' ');
  return !kept.empty() && is_wake_word(PHONETIC_LENGTH, kept);
}

// Clamping `b` first keeps the subtraction from wrapping, and comparing before adding keeps the
// sum from overflowing. With a maximum of 100, 95 + 10 compares 95 > 90 and gives 100.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > Engine::kMaxClockMs - std::min(b, Engine::kMaxClockMs) ? Engine::kMaxClockMs : a + b;
}

// Hold words go in word for word: timed like Engine::ingest_words times them, never parsed.
void push_verbatim(Engine& engine, const std::vector<ParseWord>& words) {
  if (words.empty()) return;
  std::uint64_t utterance = engine.utterance_counter;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::uint64_t pause = words[i].pause_ms;
    // The first word never opens a new utterance here, because the previous batch already moved
    // the counter on. With the counter at 4 and a long pause only before the third of three words,
    // they get 4, 4 and 5, and the counter ends at 6.
    if (i > 0 && pause >= engine.pause_rules.utterance_gap_ms) ++utterance;
    const std::uint64_t start = saturating_add(engine.clock_ms, std::min(pause, Engine::kMaxPauseMs));
    const std::uint64_t end = saturating_add(start, Engine::kWordMs);
    engine.clock_ms = end;
    engine.push_token(words[i].text, start, end, utterance);
  }
  engine.utterance_counter = utterance + 1;
}

}  // namespace

std::string tray_meter_title(float rms, bool speech) {
  static constexpr std::string_view kBlocks[] = {"\u2581", "\u2582", "\u2583", "\u2584",
                                                 "\u2585", "\u2586", "\u2587"};
  // Full scale is reached at an rms of 1/12, and a non-finite value counts as silence. For 0.03
  // with speech, the scaled value 0.36 has the root 0.6, giving heights 0.42, 0.6 and 0.48 and
  // block indices 2, 3 and 2.
  const double scaled = std::isfinite(rms) ? std::clamp(12.0 * static_cast<double>(rms), 0.0, 1.0) : 0.0;
  const double level = std::sqrt(scaled);
  const double heights[3] = {speech ? level * 0.7 : level * 0.4, speech ? level : level * 0.6,
                             speech ? level * 0.8 : level * 0.4};
  std::string title;
  // Truncating after the factor 6 keeps the index within the seven blocks; only a full height of
  // 1.0 reaches the last.
  for (double height : heights) title += kBlocks[static_cast<std::size_t>(std::clamp(height, 0.0, 1.0) * 6.0)];
  return title;
}

// The worker holds `app` by reference, so the application must outlive it. The receiver moves into
// the lambda, which is mutable because `run` reads from it.
void start_ingest_thread(const Application& app, ListenId own_id, Receiver<IngestItem> receiver) {
  (void)app.workers().start("", "failed to spawn thread",
                            [&app, own_id, receiver = std::move(receiver)](std::stop_token stop) mutable {
                              IngestLoop loop(app, own_id, program_ingest_neighbours());
                              loop.run(receiver, std::move(stop));
                            });
}

ListenId spawn_ingest_thread(const Application& app, Receiver<IngestItem> receiver) {
  // `fetch_add` returns the old value, hence the + 1: from 7 the new id is 8. Moving the id before
  // the start makes the previous thread stale at once and the new one current from its first item.
  const ListenId id = listen_id().fetch_add(1) + 1;
  start_ingest_thread(app, id, std::move(receiver));
  return id;
}

IngestLoop::IngestLoop(const Application& app, ListenId own_id, IngestNeighbours neighbours)
    : app_(app), state_(app.state()), own_id_(own_id), neighbours_(std::move(neighbours)) {}

void IngestLoop::run(Receiver<IngestItem>& receiver, std::stop_token stop) {
  while (std::optional<IngestItem> item = receiver.recv(stop)) {
    if (!handle(*item)) return;
  }
}

bool IngestLoop::handle(const IngestItem& item) {
  // This is only the first check. The id can move on while a handler runs, so handlers that change
  // state ask again under the lock.
  if (stale()) {
    log("stt: stale listen " + std::to_string(own_id_) + " superseded \u2014 consumer exits");
    return false;
  }
  std::visit(
      [this](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, IngestItem::Words>) on_words(value);
        else if constexpr (std::is_same_v<T, IngestItem::Partial>) on_partial(value);
        else if constexpr (std::is_same_v<T, IngestItem::Boundary>) on_boundary(value);
        else if constexpr (std::is_same_v<T, IngestItem::FlushDone>) on_flush_done(value);
        else if constexpr (std::is_same_v<T, IngestItem::FlushPending>) on_flush_pending(value);
        else if constexpr (std::is_same_v<T, IngestItem::Level>) on_level(value);
        else if constexpr (std::is_same_v<T, IngestItem::Notice>) on_notice(value);
        else on_failed(value);
      },
      item.value);
  return true;
}

void IngestLoop::emit(std::string_view label, std::string_view event, const std::string& payload) const {
  (void)app_.windows().emit_to(label, event, payload);
}

void IngestLoop::emit_pill_hint(std::string_view message) const {
  emit_pill(nlohmann::json{{"kind", "hint"}, {"message", message}}.dump());
}

void IngestLoop::on_words(const IngestItem::Words& item) {
  const std::string heard = join_words(item.words);
  // The flag spares the pill lock when no take is listening. It may lag behind the pill's real
  // phase, so the route is decided again under the lock.
  if (!state_.pill_listening->load()) {
    session_batch(item.words, heard);
    return;
  }

  enum class Route { Pill, Session, Dropped };
  Route route = Route::Pill;
  std::vector<Outcome> outcomes;
  AttemptId attempt = 0;
  bool show_hold_hint = false;
  {
    auto pill = state_.pill->lock();
    if (stale()) {
      log("stt: stale words dropped at pill ingest (listen " + std::to_string(own_id_) + " superseded)");
      return;
    }
    // The pill measures its first pause from the take's own boundary, not from the shared one that
    // `session_batch` uses.
    const std::optional<std::uint64_t> last_boundary =
        pill->take ? pill->take->last_boundary : std::optional<std::uint64_t>();
    const std::vector<ParseWord> words =
        words_to_parse_words(item.words, last_boundary.has_value(), last_boundary.value_or(0));
    if (pill->phase == PillPhase::Idle) {
      route = Route::Session;
    } else if (!pill->take || !pill->take->engine) {
      // Words that arrive while a take is closing are dropped instead of landing in the session,
      // where the user did not dictate them.
      route = pill->phase == PillPhase::Finishing ? Route::Dropped : Route::Session;
    } else {
      PillState::Take& take = *pill->take;
      // The take gathers these details over its batches: engine labels add up, while a later
      // number or reason replaces the earlier one.
      if (item.notice) {
        take.fallbacks.engine_labels.insert(item.notice->engine);
        if (item.notice->kind == 1) take.fallbacks.number = item.notice->number;
        if (item.notice->reason) take.fallbacks.reason = item.notice->reason;
      }
      attempt = pill->attempt;
      // Only an open pill parses commands. In the other phases with a take the words go in
      // verbatim, `outcomes` stays empty, and a command word merely raises a hint, once per take.
      if (pill->phase == PillPhase::Open) {
        outcomes = take.engine->ingest_words(words);
      } else {
        push_verbatim(*take.engine, words);
        if (!take.hold_hint_shown &&
            std::ranges::any_of(words, [](const ParseWord& word) { return names_command_word(word.text); })) {
          take.hold_hint_shown = true;
          show_hold_hint = true;
        }
      }
    }
    // Cleared while the pill lock is still held, so the following batches take the short way to
    // the session.
    if (route == Route::Session) state_.pill_listening->store(false);
  }
  if (route == Route::Dropped) {
    log("stt: words during pill teardown dropped (closing)");
    return;
  }
  if (route == Route::Session) {
    session_batch(item.words, heard);
    return;
  }

  // The words are already in the engine at this point; only the visible effects are skipped.
  if (stale()) {
    log("stt: post-ingest effects skipped (listen superseded)");
    return;
  }
  const PillOrigin origin{own_id_, attempt};
  std::optional<PostIngestSnapshot> snapshot = neighbours_.pill->emit_post_ingest_snapshot(app_, origin);
  // Without a snapshot nothing more happens for this batch: no region write, hint or notice.
  if (!snapshot) return;
  emit_pill(snapshot->payload_json);
  region_live_write(attempt);
  if (show_hold_hint) {
    log("pill_hold_wake_hint_shown");
    emit_pill_hint(kHoldWakeHint);
  }
  neighbours_.pill->deliver_pill_notices(app_, outcomes, origin);
  if (snapshot->nudge) {
    log("pill_nudge_shown");
    emit_pill(nlohmann::json{{"kind", "nudge"}}.dump());
  }
  if (snapshot->grace) {
    emit_pill(nlohmann::json{{"kind", "grace"}, {"seconds", 2}}.dump());
    neighbours_.pill->start_paragraph_autocommit(app_, *snapshot->grace);
  }
}

void IngestLoop::session_batch(const std::vector<SttWord>& words, const std::string& heard) {
  if (state_.main_window_shown->load()) emit("main", "heard", nlohmann::json(heard).dump());
  const auto started = neighbours_.clock();
  // The lock lasts only for this statement, so the boundary is copied out and not held while the
  // session is locked.
  const std::optional<std::uint64_t> boundary = *state_.boundary->lock();
  const std::vector<ParseWord> parse_words = words_to_parse_words(words, boundary.has_value(), boundary.value_or(0));
  const CaptureAndCommitTexts texts = read_capture_and_commit_texts(state_);
  std::vector<Outcome> outcomes;
  {
    auto session = state_.session->lock();
    if (stale()) {
      log("stt: stale words dropped at session ingest");
      return;
    }
    // The settings lock is taken inside the session lock and released at the end of the line. Code
    // that takes both must keep this order, or the two threads can deadlock.
    const StringMap formats = state_.settings->lock()->builtin_formats;
    // The built-in values and the capture and commit texts must be in place before `ingest_words`,
    // so that this batch is handled with current ones.
    refresh_builtin_values(*session, heard, formats, *neighbours_.clipboard, neighbours_.local_time());
    load_capture_and_commit_texts(texts, *session);
    outcomes = session->ingest_words(parse_words);
  }
  // Publishing and the outcome handlers run after the session lock is released; persisting is
  // requested last, after the side effects.
  publish_doc(app_);
  if (neighbours_.trace) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(neighbours_.clock() - started);
    log("trace: ingest+emit " + std::to_string(elapsed.count()) + " ms (" + std::to_string(words.size()) + " words)");
  }
  neighbours_.outcomes->report_outcome_telemetry(app_, outcomes);
  neighbours_.outcomes->spawn_t3_wave(app_, outcomes);
  neighbours_.outcomes->apply_outcome_side_effects(app_, outcomes);
  request_persist(app_);
}

// Brings the pinned region up to date with the take's text. If "Hello" was written and the text is
// now "Hello world", only " world" is appended; if it became "Hallo world", the written part no
// longer matches and the region is demoted.
void IngestLoop::region_live_write(AttemptId attempt) {
  enum class Write { None, Append, Demote };
  Write write = Write::None;
  std::string slug, tail, plain, markdown;
  {
    auto pill = state_.pill->lock();
    // The pill lock was free since the words went in, so a new attempt may have begun, and its
    // text must not reach the old one's region.
    if (stale() || pill->attempt != attempt) {
      log("pill: region flush dropped (attempt superseded)");
      return;
    }
    if (!pill->take || !pill->take->region_slug || !pill->take->engine) return;
    PillState::Take& take = *pill->take;
    const std::shared_ptr<const DocView> doc = take.engine->folded();
    plain = render_plain_text(doc->runs);
    if (plain == take.region_written_text) return;
    markdown = render_markdown(doc->runs);
    slug = *take.region_slug;
    if (plain.starts_with(take.region_written_text)) {
      tail = plain.substr(take.region_written_text.size());
      write = Write::Append;
    } else {
      write = Write::Demote;
    }
    // Recorded before the write itself, which happens outside the lock; the next call compares
    // against this text whatever became of the write.
    take.region_written_text = plain;
  }
  if (write == Write::Append) {
    neighbours_.regions->region_write(app_, slug, tail);
  } else {
    neighbours_.regions->demote_region(app_, slug, std::string(kRegionRevisedReason));
  }
  neighbours_.regions->emit_region_card_live(app_, slug, plain, markdown);
}

void IngestLoop::on_partial(const IngestItem::Partial& item) {
  bool fresh_para = false;
  if (item.start_ms) {
    auto boundary = state_.boundary->lock();
    if (boundary->has_value()) {
      const std::uint64_t gap = state_.settings->lock()->paragraph_gap_ms;
      // A start before the boundary counts as no gap, since the unsigned difference would wrap to
      // a huge one. With the boundary at 5000, a start at 6800 and a gap of 1500, 1800 ms have
      // passed and the text opens a new paragraph.
      const std::uint64_t since = *item.start_ms > **boundary ? *item.start_ms - **boundary : 0;
      fresh_para = since >= gap;
    }
  }
  if (state_.pill_listening->load()) {
    emit_pill(nlohmann::json{{"kind", "partial"}, {"text", item.text}, {"fresh_para", fresh_para}}.dump());
  } else if (state_.main_window_shown->load()) {
    emit("main", "partial", nlohmann::json{{"text", item.text}, {"fresh_para", fresh_para}}.dump());
  }
}

void IngestLoop::on_boundary(const IngestItem::Boundary& item) {
  {
    auto boundary = state_.boundary->lock();
    if (stale()) {
      log("stt: stale boundary dropped");
      return;
    }
    *boundary = item.end_ms;
  }
  // The take keeps a copy because `on_words` reads the boundary from there. The boundary lock is
  // already released, so the two locks are not nested and the listen is checked once more.
  if (state_.pill_listening->load()) {
    auto pill = state_.pill->lock();
    if (!stale() && pill->take) pill->take->last_boundary = item.end_ms;
  }
}

void IngestLoop::on_flush_done(const IngestItem::FlushDone& item) {
  AttemptId attempt = 0;
  FinishKind kind = FinishKind::Commit;
  bool nothing_landed = false;
  {
    auto pill = state_.pill->lock();
    if (stale()) {
      log("stt: stale FlushDone dropped (listen " + std::to_string(own_id_) + " superseded)");
      return;
    }
    // Without a take no flush is pending.
    if (!pill->take) return;
    const PillState::Take& take = *pill->take;
    // Only the flush the take is waiting for may end it. An answer to another one is ignored, and
    // logged only if a finish is pending.
    if (take.pending_flush != item.flush_id) {
      if (take.finish_kind) {
        log("stt: foreign FlushDone " + std::to_string(item.flush_id) + " dropped (pending finish waits on " +
          optional_id_text(take.pending_flush) + ")");
      }
      return;
    }
    if (!state_.pill_listening->load() || !take.finish_kind) return;
    attempt = pill->attempt;
    kind = *take.finish_kind;
    // The watermark is compared with the engine's token count: with a watermark of 12, 12 tokens
    // mean nothing landed and 13 mean something did. It is read here because the engine may be
    // used only under the lock.
    nothing_landed = !take.engine || take.engine->tokens.size() <= take.token_watermark;
  }
  PillOperations& ops = *neighbours_.pill;
  // An empty flush finishes the take just as a landed one does. A failed flush is an error only if
  // no words landed; otherwise the take is committed with the words it has.
  std::visit(
      [&](const auto& outcome) {
        using T = std::decay_t<decltype(outcome)>;
        if constexpr (std::is_same_v<T, FlushOutcome::Landed> || std::is_same_v<T, FlushOutcome::Empty>) {
          // The hotkey side hears of the teardown only if this call really finalized the take.
          if (ops.pill_finalize(app_, kind, attempt, item.flush_id, false)) {
            (void)neighbours_.send_hotkey(HotkeyCommand{.code = HotkeyCode::TeardownDone});
          }
        } else if constexpr (std::is_same_v<T, FlushOutcome::LandedWithNote>) {
          ops.pill_backend_failed(app_, attempt, item.flush_id, outcome.note, landed_with_note_message(outcome.note));
        } else if (nothing_landed) {
          ops.pill_backend_failed(app_, attempt, item.flush_id, outcome.text,
                                  outcome.text + " \u2014 dictate again, or press Esc to dismiss");
        } else {
          log("pill: flush failed with landed words \u2014 committing what stands (" + outcome.text + ")");
          emit_pill_hint("the final sliver didn't land (" + outcome.text + ") \u2014 keeping the words that did");
          ops.finalize_and_signal(app_, kind, attempt, item.flush_id);
        }
      },
      item.outcome.value);
}

void IngestLoop::on_flush_pending(const IngestItem::FlushPending& item) {
  {
    auto pill = state_.pill->lock();
    if (stale() || !pill->take || pill->take->pending_flush != item.flush_id || !pill_is_active(pill->phase))
      return;
    // The first pending answer of the take starts the wait; a later flush of the same take keeps it,
    // so one ceiling bounds the whole wait.
    if (!pill->take->warming_since) pill->take->warming_since = neighbours_.clock();
  }
  log("pill: flush " + std::to_string(item.flush_id) + " pending \u2014 " + item.note);
  emit_pill_hint(item.note + "\u2026");
  std::optional<FinishKind> kind;
  AttemptId attempt = 0;
  {
    // The lock was released for the log and the hint, so the take may have changed or gone. Its
    // finish kind and attempt are read afresh, and without a finish kind no wait starts.
    auto pill = state_.pill->lock();
    if (pill->take) kind = pill->take->finish_kind;
    attempt = pill->attempt;
  }
  if (kind) neighbours_.pill->start_engine_await(app_, attempt, item.flush_id, *kind);
}

void IngestLoop::on_level(const IngestItem::Level& item) {
  // JSON has no NaN or infinity, so a non-finite level goes out as null.
  nlohmann::json rms = nullptr;
  if (std::isfinite(item.rms)) rms = item.rms;
  const std::string payload = nlohmann::json{{"rms", rms}, {"speech", item.speech}}.dump();
  if (state_.pill_listening->load()) {
    emit("pill", "level", payload);
  } else if (state_.main_window_shown->load()) {
    emit("main", "level", payload);
  }

  const auto now = neighbours_.clock();
  // Levels that come within 200 ms of the last title sent do not touch the tray. The time is kept
  // only when a title is sent, so after a steady stretch a change shows at once.
  if (tray_sent_at_ && now - *tray_sent_at_ < kTrayMeterEvery) return;
  std::string title = tray_meter_title(item.rms, item.speech);
  if (title == tray_title_) return;
  neighbours_.update_tray_status(app_, title);
  tray_title_ = std::move(title);
  tray_sent_at_ = now;
}

void IngestLoop::on_notice(const IngestItem::Notice& item) {
  if (state_.pill_listening->load()) {
    emit_pill_hint(item.text);
  } else {
    // Unlike partial text and levels, this is sent whether or not the main window is shown.
    emit("main", "cloud_fallback", nlohmann::json(item.text).dump());
  }
}

void IngestLoop::on_failed(const IngestItem::Failed& item) {
  log("stt error: " + item.text);
  // Outside a pill take the failure is only logged.
  if (state_.pill_listening->load()) {
    emit_pill(nlohmann::json{{"kind", "error"}, {"message", "recognition failed: " + item.text}}.dump());
  }
}

}  // namespace quillon
