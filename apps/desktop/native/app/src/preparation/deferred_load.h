// Listening that starts before its engine is ready: "ql-deferred-load" prepares the engine and sends
// the result to a DeferredEngine, which the listening backend decodes through meanwhile.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

#include "app/application.h"
#include "concurrency/channel.h"
#include "deferred/deferred_engine.h"
#include "preparation/prepare_engine.h"

namespace quillon {

// Body of "ql-deferred-load": prepares the engine and sends the result, engine or error text. When the
// deferred engine is gone the result is dropped; a prepared engine stays in `decoder` all the same.
void deferred_load_thread(const Application& app, const EngineSources& sources, const Sender<EngineLoadResult>& result,
                          std::stop_token stop);

// Starts "ql-deferred-load" among the application's workers and returns the engine that waits for it,
// whose readiness (EngineReadiness) turns true once the result is in. After shutdown began no thread
// starts, and the engine answers that it is still warming.
std::shared_ptr<DeferredEngine> start_deferred_load(const Application& app, EngineSources sources,
                                                    std::chrono::milliseconds load_wait = DeferredEngine::kLoadWait);

}  // namespace quillon
