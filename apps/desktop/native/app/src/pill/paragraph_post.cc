#include "pill/paragraph_post.h"

#include "ingest/ingest_loop.h"

namespace quillon {

void abort_pill_post(PillState& pill, const std::function<void(std::string_view line)>& log) {
  listen_id().fetch_add(1);
  pill.post_in_flight.reset();
  const PostCancelToken token = std::move(pill.post_cancel);
  pill.post_cancel.reset();
  if (token) {
    std::uint8_t state = 0;
    if (!token->compare_exchange_strong(state, 3)) {
      if (state == 1 && token->compare_exchange_strong(state, 4)) {
        log("pill: delivery mid-post at abort \u2014 cancel recorded (sticky)");
      } else if (state == 2) {
        log("pill: delivery already posted at abort \u2014 text is fact");
      }
    }
  }
  pill.warming_since.reset();
  pill.kept_error.reset();
}

}  // namespace quillon
