#include "insert/desktop_insertion.h"

#include <chrono>
#include <variant>

#include "insert/delivery_token.h"
#include "insert/target_reads.h"
#include "logging/log_text.h"

namespace quillon {
namespace {

constexpr std::string_view kCancelledText = "delivery cancelled \u2014 nothing inserted";
constexpr std::string_view kTargetGone = "the target app is gone \u2014 nothing inserted";
constexpr std::string_view kTerminalTookNothing =
    "the terminal did not take the paste \u2014 nothing inserted (your words are kept here)";

// The application's name is its own choice and goes into log lines with the error: made safe for them.
std::string focus_moved_to(const FrontApp& app) {
  return "focus moved to " + log_text(app.name) + " \u2014 nothing inserted (your words are kept here)";
}

// What a strategy did: landed, ended the insertion another way, or fell through with an error text.
struct Landed {};
struct FellThrough {
  std::string error;
};
using StrategyEnd = std::variant<Landed, InsertResult, FellThrough>;

std::string_view validation_name(InsertStrategy strategy, bool pin, bool app) {
  if (!pin && !app) return "none";
  switch (strategy) {
    case InsertStrategy::Ax: return pin ? "exact_ax" : "app_at_ax";
    case InsertStrategy::Keys: return pin ? "field_at_keys_start" : "app_at_keys_start";
    case InsertStrategy::Paste: return pin ? "field_at_paste_post" : "app_at_paste_post";
  }
  return "none";
}

}  // namespace

AxWrite ax_write_selected_text(target::Accessibility& accessibility, const target::ElementId& element, bool editable,
                               std::string_view text) {
  using Kind = AxWrite::Kind;
  if (!editable) return {Kind::Failed, std::string(target::kNotEditable)};
  const std::optional<target::TextRange> before = accessibility.selection(element);
  const Status written = accessibility.write_text(element, text);
  if (!written) return {Kind::Failed, written.error()};
  const std::optional<target::TextRange> after = accessibility.selection(element);
  const bool advanced = before ? after && after->start > before->start : after.has_value();
  if (advanced) return {Kind::Written, {}};
  return {Kind::NotAdvanced, "selection did not advance after AX write"};
}

InsertResult DesktopInsertion::insert_into_target(const RenderedText& text, const StringMap& app_overrides,
                                                  const std::optional<FrontApp>& target_app,
                                                  const std::optional<FieldPin>& pin, const DeliveryToken& token) {
  // 1-6: the entry checks, the first that applies ends the call.
  if (token_cancelled(token)) {
    log_("insert: cancelled at entry");
    return InsertCancelled{};
  }
  if (is_blank_text(text.plain)) return InsertFailed{"nothing to insert"};
  if (shortcut_.held && shortcut_.held()) {
    const auto deadline = now_() + kShortcutReleaseBound;
    while (shortcut_.held() && now_() < deadline) shortcut_.sleep(std::chrono::milliseconds(5));
    if (shortcut_.held()) log_("insert: shortcut still held after 1 s — inserting anyway");
  }
  if (secure_field(desktop_.secure, desktop_.accessibility)) {
    log_("insert: secure_field_blocked");
    return InsertFailed{"secure field \u2014 dictation disabled here"};
  }
  if (!desktop_.secure.input_trusted()) return InsertFailed{std::string(kNeedsInputPermission)};
  const std::optional<FrontApp> front = read_front_app(desktop_.front);
  if (target_app) {
    if (!front) {
      log_("insert: target_moved");
      return InsertFailed{std::string(kTargetGone)};
    }
    if (front->pid != target_app->pid) {
      log_("insert: target_moved");
      return InsertFailed{focus_moved_to(*front)};
    }
  }
  if (pin) {
    switch (check_field_pin(desktop_.accessibility, *pin)) {
      case FieldCheck::ElementChanged:
        log_("insert: field_moved (element changed)");
        return InsertFailed{"the field you dictated into changed \u2014 nothing inserted (your words are kept here)"};
      case FieldCheck::WindowChanged:
        log_("insert: field_moved (window changed)");
        return InsertFailed{"a different window took focus \u2014 nothing inserted (your words are kept here)"};
      case FieldCheck::NoFocus:
        log_("insert: field_moved (no focus)");
        return InsertFailed{"the field you dictated into lost focus \u2014 nothing inserted (your words are kept here)"};
      case FieldCheck::Match: break;
    }
  }

  const std::string app_id = front ? front->bundle_id : std::string();
  const std::uint64_t chars = count_chars(text.plain);
  const auto start = now_();
  const std::vector<InsertStrategy> strategies =
      text.rtf || text.html ? std::vector{InsertStrategy::Paste}
                            : choose_insert_strategies(app_id, chars, has_line_break(text.plain), app_overrides,
                                                       memo_.verifies(app_id));
  if (strategies.empty()) return InsertFailed{"no insertion strategy available"};

  // The focus still where the text is to go: the pinned field, else the target application.
  const auto target_holds = [&]() -> bool {
    if (pin) return check_field_pin(desktop_.accessibility, *pin) == FieldCheck::Match;
    if (!target_app) return true;
    const std::optional<FrontApp> now_front = read_front_app(desktop_.front);
    return now_front && now_front->pid == target_app->pid;
  };

  const auto ax = [&]() -> StrategyEnd {
    if (!token_begin_post(token)) {
      log_("insert: cancelled before AX write");
      return InsertResult{InsertCancelled{}};
    }
    AxWrite write{AxWrite::Kind::Failed, "no focused element"};
    const std::optional<target::FocusedElement> focused = desktop_.accessibility.focused_element();
    if (pin) {
      if (const auto element = target::ElementId::from_key(pin->element)) {
        // A pin is the focused field after the entry check; its flags come from that read.
        const bool editable = !focused || focused->id != *element || focused->editable;
        write = ax_write_selected_text(desktop_.accessibility, *element, editable, text.plain);
      }
    } else if (focused) {
      write = ax_write_selected_text(desktop_.accessibility, focused->id, focused->editable, text.plain);
    }
    memo_.record(app_id, write.kind == AxWrite::Kind::Written);
    switch (write.kind) {
      case AxWrite::Kind::Written:
        token_posted(token);
        return Landed{};
      case AxWrite::Kind::NotAdvanced:
        token_posted(token);
        log_("insert: AX write unverified \u2014 no fallback (" + write.message + ")");
        return InsertResult{InsertUnverified{InsertStrategy::Ax, write.message}};
      case AxWrite::Kind::Failed: break;
    }
    token_not_posted(token);
    return FellThrough{write.message};
  };

  const auto keys = [&]() -> StrategyEnd {
    if (!target_holds()) return FellThrough{"focus changed before typing \u2014 nothing inserted (your words are kept here)"};
    if (!token_begin_post(token)) {
      log_("insert: cancelled before typing");
      return InsertResult{InsertCancelled{}};
    }
    const Status typed = desktop_.keys.type_text(text.plain);
    token_posted(token);
    if (typed) return Landed{};
    log_("insert: typing interrupted \u2014 prefix may have landed (" + typed.error() + ")");
    return InsertResult{InsertPartial{InsertStrategy::Keys, typed.error()}};
  };

  // The paste's own wording of a moved target, looked at after the clipboard write.
  const auto paste_target_moved = [&]() -> std::optional<std::string> {
    if (pin) {
      if (check_field_pin(desktop_.accessibility, *pin) == FieldCheck::Match) return std::nullopt;
      return "focus changed before paste \u2014 nothing inserted (your words are kept here)";
    }
    if (!target_app) return std::nullopt;
    const std::optional<FrontApp> now_front = read_front_app(desktop_.front);
    if (!now_front) return std::string(kTargetGone);
    if (now_front->pid != target_app->pid) return focus_moved_to(*now_front);
    return std::nullopt;
  };

  const auto paste = [&]() -> StrategyEnd {
    const auto paste_start = now_();
    std::string error;
    {
      std::unique_lock held = restorer_.hold();
      const bool terminal = is_terminal_app(app_id);
      const target::Selection source = pastes_primary(app_id) ? target::Selection::Primary : target::Selection::Clipboard;
      Status armed = restorer_.arm(held, paste_start, text);
      if (armed && source == target::Selection::Primary)
        armed = desktop_.clipboard.own_primary(paste_clipboard_items(text));
      const std::uint64_t served_before = desktop_.clipboard.requests_served(source);
      if (!armed) {
        error = "clipboard unavailable: " + armed.error();
      } else if (std::optional<std::string> moved = paste_target_moved()) {
        error = std::move(*moved);
      } else if (!token_begin_post(token)) {
        log_("insert: cancelled before paste");
        error = kCancelledText;
      } else if (const Status posted = desktop_.keys.post_combo(paste_keys_for(app_id)); !posted) {
        token_not_posted(token);
        error = posted.error();
      } else if (terminal && !desktop_.clipboard.await_request_served(source, served_before, kTerminalPasteAnswer)) {
        // A terminal without a binding for the key takes it as a control byte, never as the text.
        token_not_posted(token);
        error = kTerminalTookNothing;
      } else {
        token_posted(token);
      }
    }
    restorer_.schedule();
    if (error.empty()) return Landed{};
    if (error == kCancelledText) return InsertResult{InsertCancelled{}};
    return FellThrough{std::move(error)};
  };

  std::string last_error;
  for (const InsertStrategy strategy : strategies) {
    StrategyEnd end = strategy == InsertStrategy::Ax ? ax() : strategy == InsertStrategy::Keys ? keys() : paste();
    if (auto* result = std::get_if<InsertResult>(&end)) return std::move(*result);
    if (auto* fell = std::get_if<FellThrough>(&end)) {
      log_("insert: strategy " + std::string(insert_strategy_name(strategy)) + " fell through: " + fell->error);
      last_error = std::move(fell->error);
      continue;
    }
    const auto latency_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now_() - start).count());
    log_("insert: insert_strategy_used=" + std::string(insert_strategy_name(strategy)) + " chars=" +
         std::to_string(chars) + " latency_ms=" + std::to_string(latency_ms) +
         " clipboard_restore=" + (strategy == InsertStrategy::Paste ? "scheduled" : "n/a") +
         " target_validation=" + std::string(validation_name(strategy, pin.has_value(), target_app.has_value())));
    return InsertCommitted{latency_ms, chars, strategy};
  }
  return InsertFailed{last_error.empty() ? std::string("no insertion strategy available") : last_error};
}

}  // namespace quillon
