// The tray item's title: the listening mark, and the level meter while a backend runs. Set through the
// shell on its main thread, when the application's windows are the shell's and the tray exists.
#pragma once

#include <string_view>

#include "app/application.h"

namespace quillon {

// Three lower one-eighth blocks.
inline constexpr std::string_view kListeningTrayTitle = "\u2581\u2581\u2581";

void update_tray_status(const Application& app, std::string_view title);

// kListeningTrayTitle while listening, no title otherwise.
void update_tray_listening(const Application& app, bool listening);

}  // namespace quillon
