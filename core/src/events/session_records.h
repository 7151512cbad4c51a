// Records an engine holds besides its log, which the application also reads and writes: built-in
// texts, library entries, template slots and the running template; and the open block-scoped flow
// frames, which the engine reads from its log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "events/payloads.h"
#include "syntax/types.h"

namespace quillon {

// Outside texts the application writes into an engine before a command runs; the engine only reads
// them. Spoken names: date "today"/"the date", time "now"/"the time", app "the app", and "the
// clipboard", "the selection", "the capture", "the commit".
struct BuiltinValues {
  std::optional<std::string> date;
  std::optional<std::string> time;
  std::optional<std::string> app;
  std::optional<std::string> clipboard;
  std::optional<std::string> selection;
  std::optional<std::string> capture;
  std::optional<std::string> commit;

  bool operator==(const BuiltinValues&) const = default;
};

// One stored global snippet, besides its name.
struct LibraryEntry {
  std::string content;
  bool share_ok = false;

  bool operator==(const LibraryEntry&) const = default;
};

// One slot of a template; also the record the application stores per slot. The defaults are those
// of a slot read without the field.
struct TemplateSlot {
  std::string name;  // the region name the slot opens
  std::string heading = "none";  // "" or "none": no heading; "auto": the name in title case; else the text
  std::uint8_t level = 2;  // clamped to 1..3 when used (0 counts as 1)
  std::optional<std::string> block{};  // "numbered", "check", "list" or "code"; other texts open nothing
  std::optional<FlowUpdate> flow{};    // flow facets set while the slot is filled
  std::optional<std::string> transform{};  // travels to the format-as step; unused when filling by voice

  bool operator==(const TemplateSlot&) const = default;
};

// The template being filled in.
struct TemplateRun {
  std::string name;
  std::vector<TemplateSlot> slots;  // copied at start
  std::optional<std::string> open_block;  // block id the current slot opened, closed at "next"
  std::uint64_t index = 1;  // the current slot, counting from 1
  std::optional<FlowUpdate> saved_flow;  // for each facet the slot set, its value before the slot

  bool operator==(const TemplateRun&) const = default;
};

// An open block-scoped flow mode, as the event log shows it: the flow event that opened it and the
// modes its close restores (only the mode it changed, as it was before).
struct FlowFrame {
  std::uint64_t opened_by = 0;
  FlowUpdate restores;

  bool operator==(const FlowFrame&) const = default;
};

}  // namespace quillon
