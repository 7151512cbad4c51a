// What listening control starts in this program: the system microphone, the local backend's threads,
// the deferred load of the chosen engine, the ingest thread and a streaming take's services.
#include "capture/capture_service.h"
#include "cloud/realtime.h"
#include "ingest/ingest_loop.h"
#include "listening/listening_control.h"
#include "listening/millis_variable.h"
#include "preparation/cloud_services.h"
#include "preparation/deferred_load.h"
#include "preparation/prepare_engine.h"
#include "target_apps/mic_permission.h"
#include "vad/vad_segmenter.h"

namespace quillon {

// The table is built on the first call and shared from then on; the language makes that first
// initialisation thread-safe. The fields are set by name, but they still have to follow the order
// in which the struct declares them.
const ListeningServices& program_listening_services() {
  static const ListeningServices services{
      .mic = &system_mic_access(),
      .start_local =
          [](LocalBackendConfig config, IngestSender ingest) -> std::shared_ptr<LocalBackend> {
        // Both values are handed on by move, so the started backend receives the configuration and
        // the ingest sender that the caller gave up.
        return LocalBackend::start(std::move(config), std::move(ingest));
      },
      .start_deferred_load =
          [](const Application& app) { return start_deferred_load(app, builtin_engine_sources()); },
      .provider_key = [](std::string_view provider) { return builtin_cloud_services().provider_key(provider); },
      .spawn_ingest = [](const Application& app,
                         Receiver<IngestItem> receiver) { return spawn_ingest_thread(app, std::move(receiver)); },
      .take_services =
          [](const Application& app) {
            // Put together anew for each take. `helpers` only points at the application's workers,
            // so the application has to outlive its use, and capture is attached when `attach` is
            // called, not here.
            TakeServices take;
            take.attach = [] { return capture_attach(); };
            take.segmenter = make_silero_segmenter;
            take.realtime = program_realtime_services();
            take.helpers = &app.workers();
            take.warming_ceiling = warming_ceiling;
            return take;
          },
      .log = {},
  };
  return services;
}

}  // namespace quillon
