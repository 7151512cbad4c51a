/*
 * Makes one attempt to open a realtime stream: build an opener, connect, wait for the session to
 * be confirmed, wrap the connection in a stream and send it. Each step that fails sends its error
 * and ends the attempt, so one answer goes out on every path.
 */
#include "streaming/realtime_open.h"

#include <string>
#include <utility>
#include <variant>

#include "logging/log_line.h"

namespace quillon {

void open_realtime_stream(const RealtimeServices& realtime, RealtimeRequest request, RealtimeStreamSettings settings,
                          Sender<OpenResult> result, const TakeLog& log) {
  // The parts of the log line are read now, because `request` is moved into the opener below.
  const std::string model = request.model.value_or("default");
  const std::string route(realtime_route_label(request.route));
  // Two key terms on the managed route are still logged as 0.
  const std::size_t key_terms = std::holds_alternative<RealtimeManaged>(request.route) ? 0 : request.key_terms.size();
  const std::uint64_t base_ms = settings.base_ms;

  // An unset factory and one that returns null end in the same answer.
  std::shared_ptr<RealtimeOpener> opener = realtime.make_opener ? realtime.make_opener(std::move(request)) : nullptr;
  if (!opener) {
    (void)result.send(make_error(std::string(kRealtimeUnavailable)));
    return;
  }
  Result<std::unique_ptr<RealtimeConnection>> connection = opener->open();
  if (!connection) {
    (void)result.send(make_error(connection.error()));
    return;
  }
  // An unconfirmed connection is closed by the wait that gave up on it.
  Result<std::unique_ptr<RealtimeConnection>> confirmed =
      opener->await_session_started(std::move(connection).value(), kSessionStartTimeout);
  if (!confirmed) {
    (void)result.send(make_error(confirmed.error()));
    return;
  }
  std::unique_ptr<RealtimeStream> stream = opener->make_stream(std::move(confirmed).value(), settings);
  if (!stream) {
    (void)result.send(make_error(std::string(kRealtimeUnavailable)));
    return;
  }
  // Built only after the last step that can fail, so a failed attempt logs no open line.
  const std::string line = "realtime_stream_open: model=" + model + " base_ms=" + std::to_string(base_ms) +
                           " route=" + route + " keyterms=" + std::to_string(key_terms);
  if (log)
    log(line);
  else
    log_line(line);
  // A take that has gone leaves the stream to be dropped here, which closes it.
  (void)result.send(OpenResult(std::move(stream)));
}

}  // namespace quillon
