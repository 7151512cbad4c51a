// The ingest thread of a listening backend: the only reader of the backend's IngestItem channel. It
// feeds recognised words into the pill's engine during a pill take and into the session engine
// otherwise, publishes live text, level and hints, writes live text into a pinned region, moves the
// tray meter and turns flush answers into the end of a pill take.
//
// Ingest items carry no listening id: each thread keeps the ListenId it was started with and compares
// it with the current one on every item and again under every lock that guards a destination; the
// first item after the id moved on ends the thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "commands/outcome_handlers.h"
#include "concurrency/channel.h"
#include "hotkey_channel/hotkey_channel.h"
#include "ingest/listen_id.h"
#include "local_backend/ingest_item.h"
#include "pill_interface/pill_operations.h"
#include "target_apps/clipboard.h"
#include "target_apps/region_operations.h"

namespace quillon {

// Starts the ingest thread of a backend on the application's workers with the id `own_id` the backend
// was started with. The thread ends when every sender is gone, at its first item after `listen_id()`
// moved past `own_id`, or when the application stops its workers.
void start_ingest_thread(const Application& app, ListenId own_id, Receiver<IngestItem> receiver);

// Moves `listen_id()` on and starts the ingest thread with the new value, which it returns.
ListenId spawn_ingest_thread(const Application& app, Receiver<IngestItem> receiver);

inline constexpr std::chrono::milliseconds kTrayMeterEvery{200};
inline constexpr std::string_view kHoldWakeHint =
    "heard \u201cquill\u201d \u2014 commands run in the TAP pill; hold inserts your words verbatim";

// The three-character tray title of the input level: lower one-eighth to seven-eighths blocks.
std::string tray_meter_title(float rms, bool speech);

// Everything the ingest thread reaches beyond the application state, as seams.
struct IngestNeighbours {
  PillOperations* pill = nullptr;
  RegionOperations* regions = nullptr;
  SessionOutcomeHandlers* outcomes = nullptr;
  ClipboardReader* clipboard = nullptr;
  std::function<ListenId()> current_listen_id;  // read on receipt and under every destination lock
  std::function<void(const Application& app, std::string_view title)> update_tray_status;
  std::function<bool(HotkeyCommand command)> send_hotkey;
  std::function<void(std::string_view line)> log;
  std::function<std::chrono::steady_clock::time_point()> clock;
  std::function<std::tm()> local_time;
  bool trace = false;  // QUILLON_TRACE
};

// The program's neighbours.
IngestNeighbours program_ingest_neighbours();

// One ingest thread's state and its handling of one item; the thread body runs it over the channel.
class IngestLoop {
 public:
  IngestLoop(const Application& app, ListenId own_id, IngestNeighbours neighbours);

  // Reads until every sender is gone, stop is requested, or an item arrives after the id moved on.
  void run(Receiver<IngestItem>& receiver, std::stop_token stop = {});
  // Handles one item; false (the item dropped) when the thread's id is no longer current.
  bool handle(const IngestItem& item);

 private:
  bool stale() const { return neighbours_.current_listen_id() != own_id_; }
  void log(std::string_view line) const { neighbours_.log(line); }
  void emit(std::string_view label, std::string_view event, const std::string& payload) const;
  void emit_pill(const std::string& payload) const { emit("pill", "pill", payload); }
  void emit_pill_hint(std::string_view message) const;

  void on_words(const IngestItem::Words& item);
  void session_batch(const std::vector<SttWord>& words, const std::string& heard);
  void region_live_write(AttemptId attempt);
  void on_partial(const IngestItem::Partial& item);
  void on_boundary(const IngestItem::Boundary& item);
  void on_flush_done(const IngestItem::FlushDone& item);
  void on_flush_pending(const IngestItem::FlushPending& item);
  void on_level(const IngestItem::Level& item);
  void on_failed(const IngestItem::Failed& item);
  // The pill's hint during a take, the main window's notice otherwise.
  void on_notice(const IngestItem::Notice& item);

  const Application& app_;
  AppState& state_;
  ListenId own_id_;
  IngestNeighbours neighbours_;
  std::string tray_title_;
  std::optional<std::chrono::steady_clock::time_point> tray_sent_at_;  // none: no title sent yet
};

}  // namespace quillon
