/*
 * Reads the selection a summon starts from, either from the focused field or by a copy through the
 * clipboard. summon_ax_read picks the strategy, then puts whatever text it got through the same
 * size and blank checks. The probe relies on the clipboard's change count to tell its own copy
 * from other writes, and so to decide whether the saved content may go back.
 */
#include "lens/lens_read.h"

#include "lens/lens_text.h"
#include "model/words.h"

namespace quillon {

std::optional<std::string> clipboard_plain_text(const target::ClipboardItems& items) {
  // The type decides, not the items' order: a UTF8_STRING listed last still beats a "text/plain"
  // listed first.
  for (const std::string_view type : {target::kTypeUtf8String, target::kTypePlainUtf8, std::string_view("text/plain")}) {
    for (const target::ClipboardItem& item : items)
      if (item.type == type) return item.bytes;
  }
  return std::nullopt;
}

std::optional<std::string> lens_copy_probe(target::Clipboard& clipboard, target::KeyPoster& keys, bool terminal,
                                           const target::KeySleep& sleep, const LensLog& log) {
  // A clipboard that cannot be read whole would not come back: no probe then.
  Result<target::ClipboardItems> saved_read = clipboard.snapshot();
  if (!saved_read) {
    log("lens: copy probe skipped: " + saved_read.error());
    return std::nullopt;
  }
  const target::ClipboardItems saved = std::move(saved_read).value();
  // Taken before the key is posted, or a quick copy would already be in the count and go
  // unnoticed.
  const std::int64_t before = clipboard.change_count();
  if (Status posted = keys.post_combo(target::copy_combo(terminal)); !posted) {
    log("lens: copy probe failed: " + posted.error());
    return std::nullopt;
  }
  bool copied = false;
  for (int read = 1; read <= kCopyProbeReads; ++read) {
    const std::int64_t now = clipboard.change_count();
    // With 7 before, 8 is the copy alone, while 9 means that someone else wrote too.
    if (now == before + 1) {
      copied = true;
      break;
    }
    // Another writer, or more than one write: what is there now is not (only) our copy.
    if (now != before) return std::nullopt;
    // No wait after the last read: 26 reads have 25 waits between them, 250 ms at most.
    if (read < kCopyProbeReads) sleep(kCopyProbePoll);
  }
  if (!copied) return std::nullopt;
  const Result<target::ClipboardItems> copied_items = clipboard.snapshot();
  std::optional<std::string> text = copied_items ? clipboard_plain_text(*copied_items) : std::nullopt;
  // Compared again because a write may land during the snapshot, and that content must stay. This
  // also runs when the snapshot failed, so the user's clipboard still comes back.
  if (clipboard.change_count() == before + 1) (void)clipboard.write(saved);
  if (text && text->empty()) return std::nullopt;
  return text;
}

SummonRead summon_ax_read(const SummonReadRequest& request, TargetApps& targets,
                          const std::function<std::optional<std::string>()>& copy_probe, const LensLog& log) {
  FieldRead field = targets.read_field_pin(request.read_selection, request.want_caret);
  SummonRead read;
  read.caret = field.caret;
  read.pin = std::move(field.pin);
  read.secure = field.secure;

  std::string strategy;
  std::optional<std::string> candidate;
  // The order ranks the strategies: a lens that does not apply beats the debug text, which beats
  // the copy.
  if (!request.lens_applies) {
    strategy = "off";
  } else if (request.debug_lens_text) {
    strategy = "debug";
    candidate = request.debug_lens_text;
    log("DEBUG: lens selection injected (" + std::to_string(char_count(*candidate)) + " chars)");
  } else if (request.use_copy) {
    strategy = "copy";
    candidate = copy_probe();
  } else if (request.lens_override == "off") {
    strategy = "off";
  } else {
    strategy = "ax";
    candidate = std::move(field.selected_text);
  }
  if (!candidate) return read;

  const std::size_t chars = char_count(*candidate);
  // Counts characters, not bytes, and does so before line breaks are normalised.
  if (chars > kLensMaxChars) {
    read.selection_too_large = true;
    log("lens_too_large: " + std::to_string(chars) + " chars");
    return read;
  }
  std::string text = normalize_line_breaks(*candidate);
  // Trimmed just for this test; the selection keeps its outer spaces.
  if (trim_white_space(text).empty()) return read;
  read.selection = LensRead{std::move(text), std::move(strategy)};
  return read;
}

}  // namespace quillon
