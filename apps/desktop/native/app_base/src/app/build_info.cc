/*
 * Returns the version and build id that the build defines as macros, each falling back to zeros
 * when undefined.
 */
#include "app/build_info.h"

#ifndef QUILLON_VERSION
#define QUILLON_VERSION "0.0.0"
#endif
#ifndef QUILLON_BUILD_ID
#define QUILLON_BUILD_ID "0000000"
#endif

namespace quillon {

std::string_view app_version() { return QUILLON_VERSION; }
std::string_view build_id() { return QUILLON_BUILD_ID; }

}  // namespace quillon
