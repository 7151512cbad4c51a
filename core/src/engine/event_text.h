// The engine's side of a language-model step's write-back: the text a pending step's span currently
// shows (what the model is asked to rewrite) and the settling of that step with the model's text.
// Callers serialise these with every other call into the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/payloads.h"

namespace quillon {

class Engine;

// The formed text of the event's token span: the words of the current document whose source token
// lies in the span, joined with single spaces (empty when none is left). None for an unknown seq or
// an event without a span.
std::optional<std::string> event_text(const Engine& engine, std::uint64_t seq);

// Settles a pending op that has a span: its result becomes one replace_span of the span with `text`,
// a language-model op records {"after","before"} as its diff, and the event becomes applied. Any
// other event, or an unknown seq, is left untouched.
void edit_event_text(Engine& engine, std::uint64_t seq, std::string_view text);

// The same with rich parts: one replace_span_rich of the span, and the diff's "after" is the parts'
// plain text (rich_parts_plain_text).
void edit_event_rich(Engine& engine, std::uint64_t seq, const std::vector<RichPart>& parts);

}  // namespace quillon
