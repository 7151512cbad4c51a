/*
 * Keeps the id in a function-local static, starting from zero.
 */
#include "ingest/listen_id.h"

namespace quillon {

std::atomic<ListenId>& listen_id() {
  static std::atomic<ListenId> id{0};
  return id;
}

}  // namespace quillon
