// What this build is: the release version and the build id stamped into the log banner.
#pragma once

#include <string_view>

namespace quillon {

// "0.1.3": the project's version.
std::string_view app_version();

// The short commit hash of the checkout the program was configured from, or "0000000" when it was
// not built from a git checkout.
std::string_view build_id();

}  // namespace quillon
