/*
 * Holds the one set of counters, built on first use.
 */
#include "local_backend/decode_counters.h"

namespace quillon {

LocalDecodeCounters& local_decode_counters() {
  static LocalDecodeCounters counters;
  return counters;
}

}  // namespace quillon
