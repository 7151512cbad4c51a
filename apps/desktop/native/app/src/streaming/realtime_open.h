// The body of "ql-streaming-open": connects the realtime socket, waits for the service to confirm the
// session and hands the ready stream, or the reason it failed, to the take, which buffers audio
// meanwhile. The thread lives for one attempt; a stream whose take has gone is closed at once.
#pragma once

#include <memory>

#include "cloud/realtime.h"
#include "concurrency/channel.h"
#include "streaming/take_audio.h"
#include "util/result.h"

namespace quillon {

using OpenResult = Result<std::unique_ptr<RealtimeStream>>;

// Logs "realtime_stream_open: model={model or default} base_ms={} route={} keyterms={}" once the stream
// is ready; the key terms count as 0 on the managed route. Nothing here logs a credential.
void open_realtime_stream(const RealtimeServices& realtime, RealtimeRequest request, RealtimeStreamSettings settings,
                          Sender<OpenResult> result, const TakeLog& log);

}  // namespace quillon
