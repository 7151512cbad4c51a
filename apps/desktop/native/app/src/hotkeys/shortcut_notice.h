// What the user is told about a global shortcut the program could not take: which keys, what they
// would have done, and where to free them. Keys are named as Linux desktops name them ("Alt+Space").
#pragma once

#include <string>
#include <string_view>

namespace quillon {

// What the shortcut does, as the end of "… cannot use Alt+Space to {action}": "start and stop
// listening" for "alt+space"; the bare chord's name for a chord the program does not register.
std::string shortcut_action(std::string_view chord);

// The notice for the main window, from the registration's error text. A chord another program holds
// points to the desktop's keyboard settings (and, for Alt+Space, to the window menu that usually holds
// it); any other failure carries its error.
std::string shortcut_unavailable_notice(std::string_view chord, std::string_view error);

}  // namespace quillon
