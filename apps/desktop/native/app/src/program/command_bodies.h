// The program's bodies of the front end's commands, given to the dispatcher by name. Commands
// without a body here answer that they are not available yet.
#pragma once

#include "commands/dispatcher.h"

namespace quillon {

void register_command_bodies(CommandDispatcher& dispatcher);

}  // namespace quillon
