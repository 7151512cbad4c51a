// Putting a changed library or template set into the engines in use: the live session's engine and,
// while a pill take is open, the pill's own engine. No other engine is touched (a region engine gets
// the new sets when it is next built).
//
// Locks are taken one at a time, in the order "store lock", "session lock", "pill lock", so a reload
// never waits on one lock while holding another. Neither reload can fail: an unreadable table gives
// the engines an empty set.
#pragma once

#include "app/application.h"

namespace quillon {

// After a library entry was written or deleted.
void reload_library_into_engines(const Application& app);

// After a template was written or deleted.
void reload_templates(const Application& app);

}  // namespace quillon
