// The start-up preload ("ql-preload"): clears model copies an earlier layout left beside the model
// folder, prepares the chosen engine so the first dictation does not wait for it, and, beside a
// Whisper engine, loads the small base.en model as the partials decoder for fast live previews.
#pragma once

#include <stop_token>

#include "app/application.h"
#include "preparation/prepare_engine.h"

namespace quillon {

// Body of "ql-preload". A failed preparation ends it quietly (its error is already the status); a
// failed partials preload is silent and still reports the preview tier "ready". Holds "partial lock"
// through the whole base.en download, load and warm-up, so a local backend starting meanwhile waits
// for it. A stop request ends a download at once and nothing more is shown.
void preload_engines(const Application& app, const EngineSources& sources, std::stop_token stop = {});

}  // namespace quillon
