// Sends the live session's formed document to the main window (event "doc"), as only its new tail
// when it merely grew since the last publication, and answers the front end's get_doc with all of it.
#pragma once

#include <string>

#include "app/application.h"
#include "util/result.h"

namespace quillon {

// Folds the live session and emits it to the window labelled "main". Callable from any thread: it
// takes "id lock", then "session lock" with "last_doc lock" inside, and emits after releasing them.
// A failed serialisation or emission loses this one publication silently.
void publish_doc(const Application& app);

// The whole document (mode "full", from 0) as JSON text; never reads or changes the memory of the
// last publication.
Result<std::string> get_doc(const Application& app);

}  // namespace quillon
