/*
 * Prepares an engine on a worker thread while the caller already holds a DeferredEngine; a one-way
 * channel joins the two, its sender owned by the thread and its receiver by the engine.
 */
#include "preparation/deferred_load.h"

#include <utility>

namespace quillon {

void deferred_load_thread(const Application& app, const EngineSources& sources, const Sender<EngineLoadResult>& result,
                          std::stop_token stop) {
  (void)result.send(prepare_speech_engine(app, sources, std::move(stop)));
}

std::shared_ptr<DeferredEngine> start_deferred_load(const Application& app, EngineSources sources,
                                                    std::chrono::milliseconds load_wait) {
  auto [sender, receiver] = make_channel<EngineLoadResult>();
  auto engine = std::make_shared<DeferredEngine>(std::move(receiver), load_wait);
  // Sources and sender move into the thread, but `app` is captured by reference and must outlive
  // it.
  app.workers().start("ql-deferred-load", "spawn deferred load",
                      [&app, sources = std::move(sources), sender = std::move(sender)](std::stop_token stop) {
                        deferred_load_thread(app, sources, sender, std::move(stop));
                      });
  return engine;
}

}  // namespace quillon
