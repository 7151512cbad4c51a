// Read-only answers the application needs around a language-model step: which prompt an event asks
// for, which template a format-as event names, the plain text of a rich reply, the session's
// variables described for the intent compiler, and block kinds as the model context shows them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "events/payloads.h"
#include "events/session_records.h"
#include "fold/doc_view.h"
#include "syntax/types.h"

namespace quillon {

class Engine;

// The prompt name of a language-model op: its function's impl after "llm:" (possibly empty). None
// for an unknown seq, a non-op event, a function missing from the registry or any other impl.
std::optional<std::string> t3_impl_of_event(const Engine& engine, std::uint64_t seq);

// The slots (a copy) of the template a format-as event names. The spoken name is matched in its
// normalised form, so capitals and spacing do not matter. None for any other event, a missing or
// numeric name, or a name with no template.
std::optional<std::vector<TemplateSlot>> format_as_template(const Engine& engine, std::uint64_t seq);

// The slots stored under exactly this name (byte comparison), or null. The pointer lives as long as
// the map entry.
const std::vector<TemplateSlot>* templates_lookup(const std::map<std::string, std::vector<TemplateSlot>>& templates,
                                                  std::string_view name);

// A rich reply as plain text, spaced the way the plain-text renderer breaks paragraphs and lines;
// a divider part reads "———" whatever its text, links and other marks are dropped.
std::string rich_parts_plain_text(const std::vector<RichPart>& parts);

// Appends to `out` (an array, or null which becomes one) an object describing one variable of a view:
// "kind" and "name", plus "open" and "words" for a region, "words" for a value, "program" for a
// derived value. `tokens` are the view's tokens, which a region's word count is taken over.
void variables_catalogue_json(nlohmann::json& out, const std::vector<DocToken>& tokens, const std::string& name,
                              const VarEntry& entry);

// "Quote", "List", ... "Strike"; a heading carries its level: "Heading(2)".
std::string display_text(const BlockKind& kind);

}  // namespace quillon
