/*
 * Watches the configured modifier keys and reports their presses as ModkeyEvents. Arming turns the
 * key names into codes, packs them into one atomic word, and enables the existing tap or starts a
 * thread that opens one and reports back whether it worked. From then on the callback compares
 * incoming codes with that word and sends events to the channel, unless a running key test
 * swallows them. Arming is serialised by mutexes, while the callback shares its state with other
 * threads through atomics. Compare-and-swap on the test word settles whether callback, timer or
 * cancel acts first.
 */
#include "hotkeys/modkey_tap.h"

#include <string>

#include "app/app_error.h"
#include "app/application.h"
#include "logging/log_line.h"
#include "state/app_state.h"


namespace quillon {
namespace {

using platform::KeyTapEventType;

// Both packed words hold a key code in the low byte. In the armed word the next byte is the
// push-to-talk code; in the key-test word it is the state, with the generation from bit 16 up.
constexpr std::uint64_t kCodeMask = 0xFF;

std::uint64_t probe_state(std::uint64_t word) { return (word >> 8) & 0xFF; }
std::uint64_t probe_code(std::uint64_t word) { return word & kCodeMask; }
std::uint64_t with_probe_state(std::uint64_t word, std::uint64_t state) {
  return (word & ~std::uint64_t{0xFF00}) | (state << 8);
}

// The key code a key name stands for on this desktop; 0 for a name with no tapped key. The Fn key
// never reaches an X11 client, so it has none.
std::uint64_t modkey_code(std::string_view name) {
  if (name == "right_cmd") return platform::kRightSuperKeyCode;
  if (name == "right_opt") return platform::kRightAltKeyCode;
  return 0;
}

std::uint64_t modkey_flag(std::uint64_t code) {
  switch (code) {
    case platform::kRightSuperKeyCode:
      return platform::kRightSuperFlag;
    case platform::kRightAltKeyCode:
      return platform::kRightAltFlag;
    case platform::kFnKeyCode:
      return platform::kFnFlag;
    default:
      return 0;
  }
}

}  // namespace

bool ModkeyTap::tap_enabled() const {
  // The local copy keeps the tap alive even if its thread clears tap_ meanwhile.
  const std::shared_ptr<platform::KeyTap> tap = tap_.load();
  return tap != nullptr && tap->is_enabled();
}

bool ModkeyTap::probe_running() const {
  const std::uint64_t state = probe_state(probe_.load());
  return state == kProbeArmed || state == kProbePressed;
}

void ModkeyTap::cancel_probe() {
  std::uint64_t word = probe_.load();
  while (true) {
    const std::uint64_t state = probe_state(word);
    if (word == 0 || state == kProbeCancelledPressed) return;
    // A pressed key still owes a release, so the word is kept to swallow it; an armed test has
    // nothing outstanding and goes to 0. When the exchange fails, `word` holds the new value and
    // the choice is made afresh.
    const std::uint64_t next = state == kProbePressed ? with_probe_state(word, kProbeCancelledPressed) : 0;
    if (probe_.compare_exchange_weak(word, next)) return;
  }
}

void ModkeyTap::send(ModkeyEvent event) const {
  if (const Sender<ModkeyEvent>* events = events_ptr_.load()) (void)events->send(event);
}

void ModkeyTap::arm(std::string_view dictation_key, std::string_view ptt_key, bool force, bool start_probe,
                    WorkerGroup& workers, const std::function<void(std::string_view)>& app_error) {
  services_.log("binding: dictation_key=" + std::string(dictation_key) + " ptt_key=" + std::string(ptt_key));
  const bool required = uses_modkey(dictation_key, ptt_key);
  const bool granted = services_.input_monitoring_granted();
  // Without force, missing access ends the arming in silence, before the armed codes or a running
  // test are touched.
  if (!force && !granted && required) return;

  if (dictation_key == "fn" || ptt_key == "fn") {
    services_.log("modkey: fn unavailable on X11");
    if (force) app_error(kModkeyFnUnavailableError);
  }
  const std::uint64_t dictation_code = modkey_code(dictation_key);
  std::uint64_t ptt_code = modkey_code(ptt_key);
  if (ptt_code != 0 && ptt_code == dictation_code) {
    services_.log("modkey: ptt key matches the dictation key — ptt disabled");
    ptt_code = 0;
  }

  // The key a key test started by this arming would watch.
  const std::uint64_t tested = dictation_code != 0 ? dictation_code : ptt_code;
  bool armed = false;
  {
    std::lock_guard setup(setup_mutex_);
    // A new arming ends a running key test, since its key may have changed; a second start of the test
    // of the same key lets the first run on, generation and all.
    const std::uint64_t running = probe_.load();
    if (!(start_probe && running != 0 && probe_code(running) == tested)) cancel_probe();
    // Stored before the tap is enabled, so the callback can match the keys from the first event
    // on.
    armed_codes_.store(ptt_code * 256 + dictation_code);
    if (dictation_code == 0 && ptt_code == 0) {
      // The tap is switched off but its thread stays, ready for a later arming. The key-up may no
      // longer arrive through it, so the held flag is cleared here.
      if (const std::shared_ptr<platform::KeyTap> tap = tap_.load()) tap->set_enabled(false);
      dictation_held_.store(false);
      probe_.store(0);
      armed = true;
    } else if (std::optional<Sender<ModkeyEvent>> published = services_.published_sender()) {
      if (events_ptr_.load() == nullptr) {
        events_.emplace(std::move(*published));
        // Published after the sender is in place, since the callback follows this pointer without
        // a lock.
        events_ptr_.store(&*events_);
      }
      const std::optional<bool> enabled =
          services_.input_monitoring_granted() ? enable_or_create_tap(workers) : std::optional<bool>(false);
      // An absent value equals neither true nor false, so a shutdown is neither logged as armed
      // nor reported as an error.
      if (enabled == true) {
        if (dictation_code != 0) services_.log("modkey: dictation key armed (" + std::string(dictation_key) + ")");
        if (ptt_code != 0) services_.log("modkey: dedicated ptt key armed (" + std::string(ptt_key) + ")");
        armed = true;
      } else if (enabled == false) {
        app_error(kModkeyTapUnavailableError);
      }
    }
  }
  if (start_probe && armed && tested != 0) this->start_probe(tested, workers);
}

std::optional<bool> ModkeyTap::enable_or_create_tap(WorkerGroup& workers) {
  std::lock_guard creation(creation_mutex_);
  if (const std::shared_ptr<platform::KeyTap> tap = tap_.load()) {
    tap->set_enabled(true);
    return tap->is_enabled();
  }
  auto [report, reports] = make_bounded_channel<bool>(1);
  const bool started = workers.start("modkey-tap", "spawn modkey tap",
                                     [this, report = std::move(report)](std::stop_token stop) {
                                       tap_thread(report, std::move(stop));
                                     });
  // The program is shutting down: nobody is left to tell.
  if (!started) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + services_.tap_report_wait;
  return reports.recv_until(std::stop_token{}, deadline).value_or(false);
}

void ModkeyTap::tap_thread(const Sender<bool>& report, std::stop_token stop) {
  Result<std::unique_ptr<platform::KeyTap>> opened =
      services_.open_tap([this](const platform::KeyTapEvent& event) { on_event(event); });
  if (!opened) {
    services_.log("modkey: tap unavailable: " + opened.error());
    (void)report.send(false);
    return;
  }
  const std::shared_ptr<platform::KeyTap> tap = std::move(*opened);
  // Stored before it is enabled, because the callback reaches the tap through tap_ when it has to
  // enable it again.
  tap_.store(tap);
  tap->set_enabled(true);
  (void)report.send(tap->is_enabled());
  tap->run(stop);
  // Nobody reads this tap's events any more: it closes, and the next arming opens a new one.
  tap->set_enabled(false);
  tap_.store(nullptr);
}

void ModkeyTap::start_probe(std::uint64_t code, WorkerGroup& workers) {
  if (!services_.input_monitoring_granted() || !tap_enabled()) return;
  const std::uint64_t generation = probe_seq_.fetch_add(1) + 1;
  const std::uint64_t word = generation * 65536 + kProbeArmed * 256 + code;
  std::uint64_t idle = 0;
  // Succeeds from 0 alone, so a test already running keeps its word and its timer.
  if (!probe_.compare_exchange_strong(idle, word)) return;
  workers.start("", "failed to spawn thread", [this, word](std::stop_token stop) {
    if (!services_.sleep(stop, kKeyTestExpiry)) return;
    // The whole word must still match, so the timer leaves alone a test that was pressed,
    // cancelled or replaced by one of a newer generation, even for the same key.
    std::uint64_t expected = word;
    probe_.compare_exchange_strong(expected, 0);
  });
}

void ModkeyTap::on_event(const platform::KeyTapEvent& event) {
  switch (event.type) {
    case KeyTapEventType::DisabledByTimeout:
    case KeyTapEventType::DisabledByUserInput:
      cancel_probe();
      if (const std::shared_ptr<platform::KeyTap> tap = tap_.load()) tap->set_enabled(true);
      return;
    case KeyTapEventType::KeyDown:
      if (dictation_held_.load()) send(ModkeyEvent::Chorded);
      return;
    case KeyTapEventType::FlagsChanged:
      break;
    default:
      return;
  }
  const std::uint64_t code = event.key_code;
  const std::uint64_t flag = modkey_flag(code);
  const bool down = (event.flags & flag) != 0;
  if (flag != 0) {
    std::uint64_t word = probe_.load();
    // The test takes the tested key's press and release for itself, so neither reaches the
    // machine. A failed exchange reloads `word`, and the loop checks key and state again.
    while (word != 0 && probe_code(word) == code) {
      const std::uint64_t state = probe_state(word);
      if (down) {
        if (state == kProbePressed || state == kProbeCancelledPressed) return;
        if (state != kProbeArmed) break;
        if (probe_.compare_exchange_weak(word, with_probe_state(word, kProbePressed))) {
          probe_presses_.fetch_add(1);
          return;
        }
      } else {
        // A release with no press in this test belongs to a press made before it, so it falls
        // through to the normal handling and the machine can get its key-up.
        if (state != kProbePressed && state != kProbeCancelledPressed) break;
        if (probe_.compare_exchange_weak(word, 0)) return;
      }
    }
  }
  const std::uint64_t armed = armed_codes_.load();
  if (armed == 0 || events_ptr_.load() == nullptr) return;
  const std::uint64_t dictation_code = armed & kCodeMask;
  const std::uint64_t ptt_code = (armed >> 8) & kCodeMask;
  if (flag != 0 && code == dictation_code) {
    dictation_held_.store(down);
    send(down ? ModkeyEvent::DictationDown : ModkeyEvent::DictationUp);
  } else if (flag != 0 && code == ptt_code) {
    if (down) {
      // Chorded goes first so that an undecided dictation press is cancelled before the
      // push-to-talk press takes its id.
      if (dictation_held_.load()) send(ModkeyEvent::Chorded);
      send(ModkeyEvent::PttDown);
    } else {
      send(ModkeyEvent::PttUp);
    }
  } else if (dictation_held_.load()) {
    // Another modifier counts on its way down and up alike, as `down` is not checked. Repeats
    // change nothing, since the machine ignores Chorded outside State::Down.
    send(ModkeyEvent::Chorded);
  }
}

std::pair<std::string, std::string> setup_modkey_tap(const Application& app, bool force, bool start_probe) {
  return setup_modkey_tap(app, program_modkey_tap(), force, start_probe);
}

std::pair<std::string, std::string> setup_modkey_tap(const Application& app, ModkeyTap& tap, bool force,
                                                     bool start_probe) {
  // Held until return, so two armings from the settings run one after the other, each with the
  // keys it read.
  auto settings = app.state().settings->lock();
  std::pair<std::string, std::string> keys{settings->dictation_key, settings->ptt_key};
  tap.arm(keys.first, keys.second, force, start_probe, app.workers(),
                           [&app](std::string_view text) { (void)emit_app_error(app, text); });
  return keys;
}

void modkey_setup_thread(const Application& app) { (void)setup_modkey_tap(app, true, false); }

}  // namespace quillon
