// The main window's library and template commands: listing, setting and deleting library entries,
// and listing, creating and deleting templates. Each runs on the calling thread, takes its locks one
// at a time and answers with a JSON text or an error text the front end shows as it is.
//
//   globals_list(app)             -> [{"name":"sig","content":"Best, Ada","share_ok":false}]
//   templates_list(app)           -> [{"name":"standup","slots":[{"name":"done","heading":"auto","level":2}]}]
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/application.h"
#include "events/session_records.h"
#include "util/result.h"

namespace quillon {

inline constexpr std::string_view kLibraryEntryNeedsName = "a library entry needs a name";
inline constexpr std::string_view kTemplateNeedsName = "a template needs a name";
inline constexpr std::string_view kTemplateNeedsSlot = "add at least one slot";

// The library entries in byte order of their names, each {name, content, share_ok}; or the store's
// error text.
Result<std::string> globals_list(const Application& app);

// Stores the entry under its name trimmed and lower-cased (an entry of that name keeps its creation
// time) and puts the library into the live and pill engines. A name of white space only is refused
// with kLibraryEntryNeedsName; a store failure answers its text and changes no engine. Sharing logs
// "telemetry: library_share_optin".
Status global_set(const Application& app, std::string_view name, std::string_view content, bool share_ok);

// Deletes the entry of exactly `name` (no entry is no error) and reloads the library into the engines.
Status global_delete(const Application& app, std::string_view name);

// The templates in byte order of their names, each {name, slots}; or the store's error text.
Result<std::string> templates_list(const Application& app);

// Deletes the template of exactly `name` and reloads the templates into the engines.
Status template_delete(const Application& app, std::string_view name);

// The `slots` argument of `template_create`: an array of slots, each an object or an array of at most
// six values (records/template_slot_json.h); any other form fails with the reader's text.
Result<std::vector<TemplateSlot>> read_template_slots(const nlohmann::json& value);

// Stores the template under its name trimmed and lower-cased, with the slots whose trimmed,
// lower-cased names are not empty, levels 0 stored as 1 and above 3 as 3; an existing template of that
// name keeps its creation time. Then the engines get the stored templates. Refused with
// kTemplateNeedsName or kTemplateNeedsSlot before anything is written; a store failure answers its text.
Status template_create(const Application& app, std::string_view name, std::vector<TemplateSlot> slots);

}  // namespace quillon
