// The reply of a "format as" step read into the rich parts that replace the passage. The model answers
// a small JSON object mapping the template's section names to text,
//
//   {"slots": {"Summary": "We met.", "Action items": "Buy milk. Call Bob"}, "rest": "Anything else."}
//
// (or the same two values as an array, [slots, rest]), possibly inside a code fence. Each filled
// section becomes its heading, then its text shaped by the section's block kind (items of a list,
// checklist or numbered list; one code part; else paragraphs), in template order; `rest` follows as
// paragraphs. One attempt asks the model once; the second attempt asks again with a note on why the
// first reply was refused, and its result is final.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "events/payloads.h"
#include "events/session_records.h"
#include "util/result.h"

namespace quillon {

// One model call: the system text and the passage in, the reply or the call's failure text out.
using FormatAsComplete = std::function<Result<std::string>(std::string_view system, std::string_view passage)>;

// Appends a part holding `text` with `blocks`, no link, beginning a paragraph unless it is the first.
void push_plain_part(std::vector<RichPart>& parts, std::string_view text, std::vector<BlockKind> blocks);

// The parts a reply gives for a passage of `source_chars` characters under the template `slots`
// (whose names are the section names), or why it gives none: "not the JSON shape: {reader's error}",
// "unknown section \"{key}\"", "empty format-as response", "response length anomaly", "format-as
// produced nothing". The reply is read strictly: one object or array, a key given twice refused,
// nothing but white space after it.
Result<std::vector<RichPart>> format_as_parts(std::string_view reply, const std::vector<TemplateSlot>& slots,
                                              std::size_t source_chars);

// One attempt: asks `complete` with `prompt` and `passage`, then reads the reply as format_as_parts
// does. A failed call ends the attempt with the call's own text.
Result<std::vector<RichPart>> parse_format_as_reply(const FormatAsComplete& complete, std::string_view prompt,
                                                    std::string_view passage, const std::vector<TemplateSlot>& slots,
                                                    std::size_t source_chars);

// The second attempt after `first_failure`: logs "t3 #{seq} format-as retry: {first_failure}", then
// one more attempt with the prompt that names the failure. Its result is final.
Result<std::vector<RichPart>> format_as_retry(const FormatAsComplete& complete, std::string_view prompt,
                                              std::string_view passage, const std::vector<TemplateSlot>& slots,
                                              std::size_t source_chars, std::uint64_t seq,
                                              std::string_view first_failure,
                                              const std::function<void(std::string_view line)>& log);

}  // namespace quillon
