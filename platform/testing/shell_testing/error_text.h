// The error text of a Status, "" on success: `EXPECT_EQ(error_text(shell.create_window(spec)), "")`
// names the error when the check fails.
#pragma once

#include <string>

#include "util/result.h"

namespace quillon::platform {

inline std::string error_text(const Status& status) { return status.ok() ? std::string() : status.error(); }

}  // namespace quillon::platform
