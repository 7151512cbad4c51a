/*
 * Answers with the fixed refusal and ignores the application passed in.
 */
#include "startup/listening.h"

namespace quillon {

Result<bool> start_or_stop_listening(const Application&) { return make_error(std::string(kListeningUnavailable)); }

}  // namespace quillon
