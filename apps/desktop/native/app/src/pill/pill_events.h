// Event `pill`: the one channel through which the pill's webview learns about the take. Payloads are
// JSON objects with a string member "kind", their members written in ascending order of their names.
#pragma once

#include <string>
#include <string_view>

#include "app/application.h"

namespace quillon {

// Sends `payload_json` as event `pill` to the window labelled "pill". A failed emit is dropped: the
// next snapshot carries the whole state again.
void emit_pill_event(const Application& app, std::string_view payload_json);

// Sends {"kind":"hint","message":message} as event `pill` to every window, so a hint reaches the
// main window too when the pill is not shown. A failed emit is dropped.
void emit_pill_hint(const Application& app, std::string_view message);

// {"kind":kind}.
std::string pill_kind_payload(std::string_view kind);
// {"kind":kind,"message":message}; "kind" sorts before "message".
std::string pill_message_payload(std::string_view kind, std::string_view message);

}  // namespace quillon
