#include "pill/pill_commit.h"

#include <string>

#include "captures/captures.h"
#include "pill/pill_panel_release.h"

namespace quillon {

void commit_take(const Application& app, const PillEnvironment&, CommitJob job) {
  const std::string text = job.engine.formed_text();
  if (!text.empty()) archive_to_captures(app, text);
  pill_release_panel(app, job.attempt);
}

}  // namespace quillon
