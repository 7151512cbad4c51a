// A whole desktop in the test's hands, behind every target layer at once: applications and which one
// is in front, elements with their text, selection, window and flags, the focus, the secure-input and
// trust flags, the clipboard with its change count, and the keys posted. Typed text and pastes land in
// the focused element the way a real field takes them, so a test sees the effect of an insertion
// without scripting it. Any operation can be made to fail, to give no answer, or to run a hook first
// (to block on a latch, or to move the focus in the middle of an insertion). Thread-safe. Test code only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform_testing/call_record.h"
#include "target/accessibility.h"
#include "target/clipboard.h"
#include "target/front_app.h"
#include "target/keys.h"
#include "target/secure_input.h"
#include "target/target_desktop.h"
#include "util/utf8.h"

namespace quillon::test {

// What an element's selection does after a write it accepted.
enum class AfterWrite {
  Advance,     // the caret moves to the end of the inserted text (a normal field)
  Stay,        // the text changes but the selection reads as before
  Unreadable,  // the selection can no longer be read
  Ignore,      // the write is accepted but neither text nor selection changes
};

struct ScriptedElement {
  target::ElementId id;
  std::optional<std::string> window;  // the frame's key
  bool password = false;
  bool editable = true;
  std::u32string text;
  std::optional<target::TextRange> selection = target::TextRange{};
  std::optional<target::Extents> extents = target::Extents{10, 20, 2, 16};
  AfterWrite after_write = AfterWrite::Advance;
  // Added to both ends of a range set_selection selects: a field whose selection reads back otherwise.
  std::int64_t selection_drift = 0;
};

// An empty editable field `id` of the window `window` (its frame's key), caret at the start.
inline ScriptedElement text_field(target::ElementId id, std::optional<std::string> window) {
  ScriptedElement element;
  element.id = std::move(id);
  element.window = std::move(window);
  return element;
}

class ScriptedDesktop final : public target::FrontAppSource,
                              public target::Accessibility,
                              public target::SecureInput,
                              public target::KeyPoster,
                              public target::Clipboard,
                              public CallRecord {
 public:
  enum class Op {
    FrontApp, FocusedElement, Selection, SelectedText, Extents, WriteText, SetSelection,
    SecureInput, Trusted, TypeText, PostCombo, ChangeCount, ClipboardWrite, Snapshot, OwnPrimary,
  };

  // All five layers as one TargetDesktop.
  target::TargetDesktop desktop() { return target::TargetDesktop{*this, *this, *this, *this, *this}; }

  // --- the script -------------------------------------------------------------------------------
  // An application; the first one added comes to the front.
  void add_app(target::TargetApp app) {
    std::lock_guard lock(mutex_);
    if (apps_.empty()) front_pid_ = app.pid;
    apps_[app.pid] = std::move(app);
  }
  // Brings the application with `pid` to the front; none: nothing is in front.
  void set_front(std::optional<std::int32_t> pid) {
    std::lock_guard lock(mutex_);
    front_pid_ = pid;
  }
  void add_element(ScriptedElement element) {
    std::lock_guard lock(mutex_);
    const std::string key = element.id.key();
    elements_[key] = std::move(element);
  }
  // Moves the keyboard focus to the element with this key; none: nothing has the focus.
  void focus(std::optional<std::string> key) {
    std::lock_guard lock(mutex_);
    focused_ = std::move(key);
  }
  // Changes an element in place (its text, selection, flags).
  void edit_element(const std::string& key, const std::function<void(ScriptedElement&)>& change) {
    std::lock_guard lock(mutex_);
    change(elements_.at(key));
  }
  std::optional<ScriptedElement> element(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto found = elements_.find(key);
    if (found == elements_.end()) return std::nullopt;
    return found->second;
  }
  // An element's text as UTF-8.
  std::string text_of(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return encode_utf8(elements_.at(key).text);
  }
  void set_secure_input(bool on) {
    std::lock_guard lock(mutex_);
    secure_input_ = on;
  }
  void set_trusted(bool trusted) {
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
  }
  // Another program takes the clipboard with `items` (none: empties it); the count moves on.
  void foreign_clipboard_write(target::ClipboardItems items) {
    std::lock_guard lock(mutex_);
    clipboard_ = std::move(items);
    ++change_count_;
  }
  // The clipboard owner refuses `type` (answers with no data): snapshots leave it out.
  void clipboard_type_unanswered(std::string type) {
    std::lock_guard lock(mutex_);
    unanswered_types_.insert(std::move(type));
  }
  // The clipboard owner stops sending part-way: snapshots cannot read the clipboard whole.
  void clipboard_read_stalls(bool stalls) {
    std::lock_guard lock(mutex_);
    read_stalls_ = stalls;
  }
  target::ClipboardItems clipboard_items() const {
    std::lock_guard lock(mutex_);
    return clipboard_;
  }
  target::ClipboardItems primary_items() const {
    std::lock_guard lock(mutex_);
    return primary_;
  }
  // Whether the focused program asks for the selection when a paste key reaches it (a program that
  // has no binding for the key does not).
  void set_paste_keys_answered(bool answered) {
    std::lock_guard lock(mutex_);
    paste_keys_answered_ = answered;
  }
  // The next `times` calls of `op` fail with `error` (for reads: answer none).
  void fail(Op op, std::string error, int times = 1) {
    std::lock_guard lock(mutex_);
    failures_[op] = Failure{std::move(error), times};
  }
  // Every call of `op` from now on gives no answer (as an application that hangs past the bound).
  void never_answer(Op op) { fail(op, "no answer", -1); }
  // Typing stops with `error` after `chunks` chunks have gone out.
  void fail_typing_after(std::size_t chunks, std::string error) {
    std::lock_guard lock(mutex_);
    typing_failure_ = TypingFailure{chunks, std::move(error)};
  }
  // `hook` runs at the start of every call of `op`, outside the double's lock: it may block, or change
  // the script (move the focus, write the clipboard).
  void on(Op op, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hooks_[op] = std::move(hook);
  }

  // --- what happened ------------------------------------------------------------------------------
  // The chunks typed, in order, and the combos posted (as combo_text).
  std::vector<std::string> typed_chunks() const {
    std::lock_guard lock(mutex_);
    return typed_chunks_;
  }
  std::vector<std::string> combos() const {
    std::lock_guard lock(mutex_);
    return combos_;
  }
  // The pauses typing asked for, in milliseconds.
  std::vector<std::int64_t> pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

  // --- FrontAppSource -------------------------------------------------------------------------------
  std::optional<target::TargetApp> front_app() override {
    enter(Op::FrontApp, "front_app");
    std::lock_guard lock(mutex_);
    if (take_failure(Op::FrontApp) || !front_pid_) return std::nullopt;
    const auto found = apps_.find(*front_pid_);
    if (found == apps_.end()) return std::nullopt;
    return found->second;
  }

  // --- Accessibility --------------------------------------------------------------------------------
  std::optional<target::FocusedElement> focused_element() override {
    enter(Op::FocusedElement, "focused_element");
    std::lock_guard lock(mutex_);
    if (take_failure(Op::FocusedElement) || !focused_) return std::nullopt;
    const auto found = elements_.find(*focused_);
    if (found == elements_.end()) return std::nullopt;
    const ScriptedElement& e = found->second;
    return target::FocusedElement{e.id, e.window, e.password, e.editable && !e.password};
  }
  std::optional<target::TextRange> selection(const target::ElementId& id) override {
    enter(Op::Selection, "selection " + id.key());
    std::lock_guard lock(mutex_);
    ScriptedElement* e = find(id);
    if (take_failure(Op::Selection) || e == nullptr) return std::nullopt;
    return e->selection;
  }
  std::optional<std::string> selected_text(const target::ElementId& id) override {
    enter(Op::SelectedText, "selected_text " + id.key());
    std::lock_guard lock(mutex_);
    ScriptedElement* e = find(id);
    if (take_failure(Op::SelectedText) || e == nullptr || e->password || !e->selection) return std::nullopt;
    const target::TextRange range = clamp(*e);
    if (range.start == range.end) return std::nullopt;
    return encode_utf8(std::u32string_view(e->text).substr(range.start, range.end - range.start));
  }
  std::optional<target::Extents> selection_extents(const target::ElementId& id) override {
    enter(Op::Extents, "extents " + id.key());
    std::lock_guard lock(mutex_);
    ScriptedElement* e = find(id);
    if (take_failure(Op::Extents) || e == nullptr) return std::nullopt;
    return e->extents;
  }
  Status set_selection(const target::ElementId& id, target::TextRange range) override {
    enter(Op::SetSelection, "set_selection " + id.key() + " " + std::to_string(range.start) + "-" +
                                std::to_string(range.end));
    std::lock_guard lock(mutex_);
    if (auto failure = take_failure(Op::SetSelection)) return make_error(*failure);
    ScriptedElement* e = find(id);
    if (e == nullptr) return make_error(std::string("no such element"));
    e->selection = target::TextRange{range.start + e->selection_drift, range.end + e->selection_drift};
    return ok_status();
  }
  Status write_text(const target::ElementId& id, std::string_view text) override {
    enter(Op::WriteText, "write_text " + id.key() + " [" + std::string(text) + "]");
    std::lock_guard lock(mutex_);
    if (auto failure = take_failure(Op::WriteText)) return make_error(*failure);
    ScriptedElement* e = find(id);
    if (e == nullptr) return make_error(std::string("no such element"));
    if (!e->editable || e->password) return make_error(std::string(target::kNotEditable));
    const std::optional<std::u32string> characters = decode_utf8(text);
    if (!characters) return make_error(std::string("the text is not valid UTF-8"));
    if (e->after_write == AfterWrite::Ignore) return ok_status();
    const target::TextRange range = e->selection ? clamp(*e) : target::TextRange{};
    insert_locked(*e, range, *characters, e->after_write == AfterWrite::Advance);
    if (e->after_write == AfterWrite::Unreadable) e->selection.reset();
    return ok_status();
  }

  // --- SecureInput ----------------------------------------------------------------------------------
  bool secure_input_on() override {
    enter(Op::SecureInput, "secure_input");
    std::lock_guard lock(mutex_);
    return secure_input_;
  }
  bool input_trusted() override {
    enter(Op::Trusted, "trusted");
    std::lock_guard lock(mutex_);
    return trusted_;
  }

  // --- KeyPoster ------------------------------------------------------------------------------------
  // Each chunk goes into the focused element's selection, then the pause of kTypeChunkPause is recorded.
  Status type_text(std::string_view text) override {
    enter(Op::TypeText, "type [" + std::string(text) + "]");
    QUILLON_TRY_ASSIGN(const std::vector<std::string> chunks, target::type_chunks(text));
    std::lock_guard lock(mutex_);
    if (auto failure = take_failure(Op::TypeText)) return make_error(*failure);
    for (const std::string& chunk : chunks) {
      if (typing_failure_ && typed_chunks_.size() >= typing_failure_->after) {
        std::string error = typing_failure_->error;
        typing_failure_.reset();
        return make_error(std::move(error));
      }
      typed_chunks_.push_back(chunk);
      if (ScriptedElement* e = focused_locked(); e != nullptr && e->editable && !e->password) {
        const target::TextRange range = e->selection ? clamp(*e) : target::TextRange{};
        insert_locked(*e, range, *decode_utf8(chunk));
      }
      pauses_.push_back(target::kTypeChunkPause.count());
    }
    return ok_status();
  }
  // A paste combo (ctrl+v, or ctrl+shift+v) puts the clipboard's plain text into the focused element,
  // shift+Insert the primary selection's; each answered request is counted.
  Status post_combo(const target::KeyCombo& combo) override {
    enter(Op::PostCombo, "combo " + target::combo_text(combo));
    std::lock_guard lock(mutex_);
    if (auto failure = take_failure(Op::PostCombo)) return make_error(*failure);
    combos_.push_back(target::combo_text(combo));
    const bool clipboard_paste = combo.control && !combo.alt && combo.key == "v";
    const bool primary_paste = !combo.control && combo.shift && !combo.alt && combo.key == "Insert";
    if ((clipboard_paste || primary_paste) && paste_keys_answered_) {
      const target::ClipboardItems& source = primary_paste ? primary_ : clipboard_;
      ScriptedElement* e = focused_locked();
      const auto plain = std::find_if(source.begin(), source.end(), [](const target::ClipboardItem& item) {
        return item.type == target::kTypeUtf8String || item.type == target::kTypePlainUtf8;
      });
      if (plain != source.end()) ++requests_served_[primary_paste ? 1 : 0];
      if (e != nullptr && e->editable && !e->password && plain != source.end()) {
        const target::TextRange range = e->selection ? clamp(*e) : target::TextRange{};
        if (auto characters = decode_utf8(plain->bytes)) insert_locked(*e, range, *characters);
      }
    }
    return ok_status();
  }

  // --- Clipboard ------------------------------------------------------------------------------------
  std::int64_t change_count() override {
    enter(Op::ChangeCount, "change_count");
    std::lock_guard lock(mutex_);
    return change_count_;
  }
  Result<std::int64_t> write(const target::ClipboardItems& items) override {
    std::string types;
    for (const target::ClipboardItem& item : items) types += (types.empty() ? "" : ",") + item.type;
    enter(Op::ClipboardWrite, "clipboard_write " + types);
    std::lock_guard lock(mutex_);
    if (auto failure = take_failure(Op::ClipboardWrite)) return make_error(*failure);
    clipboard_ = items;
    return ++change_count_;
  }
  Result<target::ClipboardItems> snapshot() override {
    enter(Op::Snapshot, "snapshot");
    std::lock_guard lock(mutex_);
    if (take_failure(Op::Snapshot)) return target::ClipboardItems{};
    if (read_stalls_) return make_error(std::string("the clipboard's owner stopped sending before all of it came"));
    target::ClipboardItems items;
    for (const target::ClipboardItem& item : clipboard_) {
      if (item.type == target::kTypeTransient || unanswered_types_.contains(item.type)) continue;
      items.push_back(item);
    }
    return items;
  }
  Status own_primary(const target::ClipboardItems& items) override {
    enter(Op::OwnPrimary, "own_primary");
    std::lock_guard lock(mutex_);
    if (auto failure = take_failure(Op::OwnPrimary)) return make_error(*failure);
    primary_ = items;
    return ok_status();
  }
  // Not recorded among the calls: it goes with every restore.
  void release_primary() override {
    std::lock_guard lock(mutex_);
    primary_.clear();
  }
  std::uint64_t requests_served(target::Selection selection) override {
    std::lock_guard lock(mutex_);
    return requests_served_[static_cast<int>(selection)];
  }
  // Answers at once: a request that was made is counted before post_combo returns.
  bool await_request_served(target::Selection selection, std::uint64_t seen, std::chrono::milliseconds) override {
    std::lock_guard lock(mutex_);
    return requests_served_[static_cast<int>(selection)] > seen;
  }

 private:
  struct Failure {
    std::string error;
    int times = 1;  // -1: for ever
  };
  struct TypingFailure {
    std::size_t after = 0;
    std::string error;
  };

  void enter(Op op, std::string line) {
    record(std::move(line));
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      const auto found = hooks_.find(op);
      if (found != hooks_.end()) hook = found->second;
    }
    if (hook) hook();
  }
  std::optional<std::string> take_failure(Op op) {
    const auto found = failures_.find(op);
    if (found == failures_.end()) return std::nullopt;
    std::string error = found->second.error;
    if (found->second.times > 0 && --found->second.times == 0) failures_.erase(found);
    return error;
  }
  ScriptedElement* find(const target::ElementId& id) {
    const auto found = elements_.find(id.key());
    return found == elements_.end() ? nullptr : &found->second;
  }
  ScriptedElement* focused_locked() {
    if (!focused_) return nullptr;
    const auto found = elements_.find(*focused_);
    return found == elements_.end() ? nullptr : &found->second;
  }
  static target::TextRange clamp(const ScriptedElement& e) {
    const auto size = static_cast<std::int64_t>(e.text.size());
    const std::int64_t start = std::clamp<std::int64_t>(e.selection->start, 0, size);
    const std::int64_t end = std::clamp<std::int64_t>(e.selection->end, start, size);
    return target::TextRange{start, end};
  }
  // Typing and pastes always move the caret on; an accessibility write does as the element says.
  static void insert_locked(ScriptedElement& e, target::TextRange range, const std::u32string& characters,
                            bool advance = true) {
    e.text.replace(range.start, range.end - range.start, characters);
    if (advance) {
      const auto caret = range.start + static_cast<std::int64_t>(characters.size());
      e.selection = target::TextRange{caret, caret};
    }
  }

  std::map<std::int32_t, target::TargetApp> apps_;
  std::optional<std::int32_t> front_pid_;
  std::map<std::string, ScriptedElement> elements_;
  std::optional<std::string> focused_;
  bool secure_input_ = false;
  bool trusted_ = true;
  target::ClipboardItems clipboard_;
  target::ClipboardItems primary_;
  std::int64_t change_count_ = 0;
  std::uint64_t requests_served_[2] = {0, 0};  // by target::Selection
  bool paste_keys_answered_ = true;
  bool read_stalls_ = false;
  std::set<std::string> unanswered_types_;
  std::map<Op, Failure> failures_;
  std::optional<TypingFailure> typing_failure_;
  std::map<Op, std::function<void()>> hooks_;
  std::vector<std::string> typed_chunks_;
  std::vector<std::string> combos_;
  std::vector<std::int64_t> pauses_;
};

}  // namespace quillon::test
