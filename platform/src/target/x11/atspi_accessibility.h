// The focused field through AT-SPI 2, spoken on the accessibility bus. One owned thread ("ql-atspi")
// makes every call and the callers wait for its answers a bounded time. Each D-Bus call to an
// application is bounded by `call_timeout`; a search that meets an application not answering gives up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "concurrency/worker.h"
#include "target/accessibility.h"
#include "target/front_app.h"

namespace quillon::target {

struct AtspiTiming {
  std::chrono::milliseconds call_timeout{250};
  // How long a caller waits for the thread's answer (a focus search makes several calls).
  std::chrono::milliseconds caller_bound{1000};
};

class AtspiAccessibility final : public Accessibility {
 public:
  // `front` names the application whose focused element is wanted; it outlives this object.
  explicit AtspiAccessibility(FrontAppSource& front, AtspiTiming timing = {});
  ~AtspiAccessibility() override;  // stops and joins the thread
  AtspiAccessibility(const AtspiAccessibility&) = delete;
  AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

  std::optional<FocusedElement> focused_element() override;
  std::optional<TextRange> selection(const ElementId& element) override;
  std::optional<std::string> selected_text(const ElementId& element) override;
  std::optional<Extents> selection_extents(const ElementId& element) override;
  Status set_selection(const ElementId& element, TextRange range) override;
  Status write_text(const ElementId& element, std::string_view text) override;

  struct State;  // the thread's own libatspi state

 private:
  // Runs `job` on the thread; none when its answer did not come within the bound.
  template <typename T>
  std::optional<T> call(std::function<T(State&)> job);
  void run(std::stop_token stop);

  FrontAppSource& front_;
  AtspiTiming timing_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::function<void(State&)>> jobs_;  // under mutex_
  WorkerGroup workers_;                            // last: joined before the rest goes
};

}  // namespace quillon::target
