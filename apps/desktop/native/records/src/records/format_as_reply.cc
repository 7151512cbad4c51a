/*
 * Turns a model's JSON reply into rich parts and refuses replies that do not fit the template.
 * format_as_parts strips a code fence, reads the sections and the rest, checks names, emptiness
 * and length, and only then builds parts in template order. parse_format_as_reply puts the model
 * call in front of that, and format_as_retry logs the first failure and runs the same attempt with
 * an amended prompt. No state is kept between attempts.
 */
#include "records/format_as_reply.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>

#include "engine/templates.h"
#include "llm/t3_prompt.h"
#include "model/words.h"
#include "records/json_reader.h"
#include "records/json_record.h"
#include "records/json_writer.h"

namespace quillon {
namespace {

// The reply as the model was asked to shape it; a missing or null value is absent.
struct FormatAsResp {
  std::map<std::string, std::string> slots;
  std::optional<std::string> rest;
};

// The order matters twice: read_json below tells the fields apart by index, and the array form
// [slots, rest] follows it.
constexpr std::array<FieldInfo, 2> kRespFields = {FieldInfo{"slots", Presence::Omitted},
                                                  FieldInfo{"rest", Presence::Omitted}};

// Section name to text; a name given twice is refused.
void read_section_texts(JsonReader& r, std::map<std::string, std::string>& out) {
  if (r.peek_token() != '{') r.fail_invalid_type("a map");
  r.open_container();
  bool first = true;
  std::string key;
  while (r.next_key(first, key)) {
    // Checked before the value is read, because emplace would otherwise keep the first text and
    // silently drop the second.
    if (out.contains(key)) {
      r.settle_before_error('}');
      r.fail("duplicate key `" + key + "`");
    }
    r.read_colon();
    out.emplace(key, r.read_string());
  }
  r.close_object();
}

void read_json(JsonReader& r, FormatAsResp& resp) {
  // Unknown keys beside slots and rest are skipped here; unknown section names inside slots are
  // refused later by format_as_parts.
  read_record_fields(r, "struct Resp", kRespFields, /*refuse_unknown=*/false, [&](std::size_t field) {
    if (field == 0) {
      read_section_texts(r, resp.slots);
    } else {
      quillon::read_json(r, resp.rest);
    }
  });
}

bool blank_after_trim(std::string_view text) { return trim_white_space(text).empty(); }

// `text` cut at every `separator` (dropped), each piece trimmed, empty pieces left out.
std::vector<std::string_view> trimmed_pieces(std::string_view text, std::string_view separator) {
  // The pieces are views into the caller's text and are valid only as long as it is.
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    const std::string_view piece = trim_white_space(text.substr(0, at));
    if (!piece.empty()) pieces.push_back(piece);
    // Must come before remove_prefix: without a separator there is no position to cut at, and the
    // piece just taken was the whole remainder.
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + separator.size());
  }
}

// The items of a list section: one per line and per ". " within a line.
std::vector<std::string_view> list_items(std::string_view text) {
  std::vector<std::string_view> items;
  // "Buy milk. Call Bob." gives "Buy milk" and "Call Bob.": the cut drops the separator, while the
  // final full stop has no space after it and stays.
  for (std::string_view line : trimmed_pieces(text, "\n")) {
    for (std::string_view item : trimmed_pieces(line, ". ")) items.push_back(item);
  }
  return items;
}

std::optional<BlockKind> item_block(const std::optional<std::string>& block) {
  if (!block) return std::nullopt;
  if (*block == "list") return BlockKind(BlockKind::List);
  if (*block == "check") return BlockKind(BlockKind::Check);
  if (*block == "numbered") return BlockKind(BlockKind::Numbered);
  // Code and unrecognised names also end here; push_section handles code itself and treats the
  // others as paragraphs.
  return std::nullopt;
}

void push_paragraphs(std::vector<RichPart>& parts, std::string_view text) {
  for (std::string_view paragraph : trimmed_pieces(text, "\n\n")) push_plain_part(parts, paragraph, {});
}

void push_section(std::vector<RichPart>& parts, const TemplateSlot& slot, std::string_view text) {
  if (const std::optional<std::string> heading = parse_none_auto_spec(slot); heading && !blank_after_trim(*heading)) {
    // Keeps the heading level within 1 to 3: level 0 becomes 1 and level 5 becomes 3.
    const std::uint8_t level = std::clamp<std::uint8_t>(slot.level, 1, 3);
    push_plain_part(parts, *heading, {BlockKind::heading(level)});
  }
  if (const std::optional<BlockKind> block = item_block(slot.block)) {
    bool first = true;
    for (std::string_view item : list_items(text)) {
      // The fourth value begins a paragraph, as in push_plain_part; the fifth is set on every item
      // after the first. After a heading, two items get true, false and then false, true; with no
      // parts before them, the first gets false, false.
      parts.push_back(RichPart{std::string(item), {*block}, std::nullopt, first && !parts.empty(), !first});
      first = false;
    }
  } else if (slot.block == "code") {
    push_plain_part(parts, trim_white_space(text), {BlockKind(BlockKind::Code)});
  } else {
    push_paragraphs(parts, text);
  }
}

std::string json_quoted(std::string_view text) {
  // The writer escapes quotes and control characters, so an odd section name stays one quoted
  // string in the error.
  JsonWriter w;
  w.string_value(text);
  return w.take();
}

}  // namespace

void push_plain_part(std::vector<RichPart>& parts, std::string_view text, std::vector<BlockKind> blocks) {
  // Taken before the push, while an empty list still marks the first part.
  const bool new_para = !parts.empty();
  parts.push_back(RichPart{std::string(text), std::move(blocks), std::nullopt, new_para, false});
}

Result<std::vector<RichPart>> format_as_parts(std::string_view reply, const std::vector<TemplateSlot>& slots,
                                              std::size_t source_chars) {
  Result<FormatAsResp> read = parse_json_text<FormatAsResp>(strip_code_fence(reply));
  if (!read) return make_error("not the JSON shape: " + read.error());
  const FormatAsResp& resp = *read;

  // The map is sorted by name, so with several unknown sections the error names the first in that
  // order, not in the reply's.
  for (const auto& [name, text] : resp.slots) {
    const bool known =
        std::any_of(slots.begin(), slots.end(), [&name](const TemplateSlot& slot) { return slot.name == name; });
    if (!known) return make_error("unknown section " + json_quoted(name));
  }
  // Catches a reply with no sections and no usable rest. Sections that are present but blank pass
  // here and end at the "produced nothing" check below.
  if (resp.slots.empty() && (!resp.rest || blank_after_trim(*resp.rest))) return make_error("empty format-as response");

  std::size_t chars = resp.rest ? char_count(*resp.rest) : 0;
  for (const auto& [name, text] : resp.slots) chars += char_count(text);
  // The floor of 40 gives short passages room: 10 source characters allow 160 in the reply and 161
  // is refused, while 100 allow 400. Text is counted before trimming.
  if (chars > 4 * std::max<std::size_t>(40, source_chars)) return make_error("response length anomaly");

  std::vector<RichPart> parts;
  // Walking the slots, not the map, gives template order whatever order the model used.
  for (const TemplateSlot& slot : slots) {
    const auto text = resp.slots.find(slot.name);
    if (text == resp.slots.end() || blank_after_trim(text->second)) continue;
    push_section(parts, slot, text->second);
  }
  if (resp.rest) push_paragraphs(parts, *resp.rest);
  if (parts.empty()) return make_error("format-as produced nothing");
  // Each part owns a copy of its text, so nothing returned points into the reply read above.
  return parts;
}

Result<std::vector<RichPart>> parse_format_as_reply(const FormatAsComplete& complete, std::string_view prompt,
                                                    std::string_view passage, const std::vector<TemplateSlot>& slots,
                                                    std::size_t source_chars) {
  QUILLON_TRY_ASSIGN(const std::string reply, complete(prompt, passage));
  return format_as_parts(reply, slots, source_chars);
}

Result<std::vector<RichPart>> format_as_retry(const FormatAsComplete& complete, std::string_view prompt,
                                              std::string_view passage, const std::vector<TemplateSlot>& slots,
                                              std::size_t source_chars, std::uint64_t seq,
                                              std::string_view first_failure,
                                              const std::function<void(std::string_view line)>& log) {
  log("t3 #" + std::to_string(seq) + " format-as retry: " + std::string(first_failure));
  // Only the prompt changes; the passage, slots and length limit are those the caller passes.
  return parse_format_as_reply(complete, out_of_contract_note(prompt, first_failure), passage, slots, source_chars);
}

}  // namespace quillon
