/*
 * Carries out the export commands: each body that register_export_bodies hands to the dispatcher
 * calls one function here and turns its Status or Result into the command's reply. Session, set-up
 * and settings are read under short locks and copied out, so file writes, clipboard writes and
 * launches happen with those locks released. The Markdown export goes through replace_file, the
 * two document copies share live_runs, and both the folder link and the mail link build on
 * is_address_char. The desktop is reached through ExportServices or a launcher passed in, which
 * lets the tests put recorders in its place.
 */
#include "commands/export_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "ai/provider_keys.h"
#include "app/build_info.h"
#include "files/app_paths.h"
#include "files/user_folders.h"
#include "records/json_writer.h"
#include "render/run_blocks.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;

// "{message} (os error {number})", the way a failed write is shown.
std::string os_error_text(int number) {
  return std::generic_category().message(number) + " (os error " + std::to_string(number) + ")";
}

// Leaves out '/', so an id such as "../s-1" cannot lead out of the folder. An id of dots alone
// passes, which is harmless because export_markdown puts a prefix and an ending around it: ".."
// gives "quillon-...md". The ranges are spelled out so that the locale has no say.
bool is_file_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// Writes `text` to a new file beside `target` and renames it over `target`: whatever sits at that name
// (a file, a symbolic link) is replaced, and a link is never followed.
Status replace_file(const fs::path& target, std::string_view text) {
  std::random_device random;
  int fd = -1;
  fs::path temporary;
  // O_EXCL makes open fail with EEXIST when the name is taken, so another file is never written
  // into; only that error is worth a new random name. Any other, such as ENOENT for a missing
  // folder, ends the attempt at once. The temporary file sits in the target's own folder because
  // rename cannot cross file systems.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = target;
    temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(random());
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno != EEXIST) return make_error(os_error_text(errno));
  }
  if (fd < 0) return make_error(os_error_text(EEXIST));
  int failure = 0;
  // write may take only part of the text, so the loop goes on from `done`; EINTR simply repeats
  // the call. An empty text skips the loop and still gives an empty file.
  for (std::size_t done = 0; done < text.size() && failure == 0;) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote > 0) {
      done += static_cast<std::size_t>(wrote);
    } else if (wrote < 0 && errno != EINTR) {
      failure = errno;
    }
  }
  // The descriptor is closed even after a failed write, and close itself can report a late write
  // error. The first failure is the one kept. Renaming only after a clean close means that a
  // failed export leaves the old file at `target` as it was.
  if (::close(fd) != 0 && failure == 0 && errno != EINTR) failure = errno;
  if (failure == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) failure = errno;
  // `failure` already holds the error number, so unlink may change errno without spoiling the
  // message.
  if (failure != 0) {
    ::unlink(temporary.c_str());
    return make_error(os_error_text(failure));
  }
  return ok_status();
}

// Returns a copy, made before the lock is released, so callers can render and reach the clipboard
// without holding up the session.
std::vector<DocRun> live_runs(const Application& app) {
  auto session = app.state().session->lock();
  return session->folded()->runs;
}

bool is_address_char(char c, std::string_view extra) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         extra.find(c) != std::string_view::npos;
}

// "file://" and the absolute `path`, every byte but the unreserved ones and '/' percent-encoded.
std::string folder_file_uri(const fs::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // The byte must be unsigned: a negative char shifted right would index outside kHex. The two
  // UTF-8 bytes of "é", 0xC3 and 0xA9, become "%C3%A9", since 0xC3 >> 4 is 12 ('C') and 0xC3 & 0xF
  // is 3.
  for (unsigned char c : path.string()) {
    if (is_address_char(static_cast<char>(c), "-._~/")) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  return uri;
}

}  // namespace

// Decided by the preprocessor, not by asking the system: an i386 build answers "i686" on a 64-bit
// machine too. The views point at string literals and stay valid.
std::string_view built_architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7l";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

Result<fs::path> export_markdown(const Application& app) {
  AppState& state = app.state();
  std::string session_id;
  std::string markdown;
  {
    // The id is read while the session lock is held. Code that needs both must take them in this
    // order, or two threads could wait for each other.
    auto session = state.session->lock();
    session_id = *state.id->lock();
    markdown = render_markdown(session->folded()->runs);
  }
  // all_of is true for an empty range, so the empty id needs its own test. The check comes before
  // the folder lookup, so a bad id is reported even when there is no download folder.
  if (session_id.empty() || !std::all_of(session_id.begin(), session_id.end(), is_file_name_char)) {
    return make_error("the session id \u201c" + session_id + "\u201d cannot name a file \u2014 nothing exported");
  }
  QUILLON_TRY_ASSIGN(fs::path folder, download_folder());
  const fs::path target = folder / ("quillon-" + session_id + ".md");
  QUILLON_TRY(replace_file(target, markdown));
  return target;
}

Status copy_formed(const Application& app, const ExportServices& services) {
  const std::vector<DocRun> runs = live_runs(app);
  const RenderedText rendered = services.rendering.render_rich_text(runs, PlainFormat::Clean, RichFormat::RtfHtml);
  return services.write_clipboard(rendered);
}

// Differs from copy_formed only in RichFormat::None. No command body leads here; the caller uses
// it directly.
Status copy_formed_plain_text(const Application& app, const ExportServices& services) {
  const std::vector<DocRun> runs = live_runs(app);
  const RenderedText rendered = services.rendering.render_rich_text(runs, PlainFormat::Clean, RichFormat::None);
  return services.write_clipboard(rendered);
}

std::string diagnostics_text(const Application& app, std::string_view system_name, platform::SecretStore& secrets) {
  AppState& state = app.state();
  std::string phase, detail, model;
  {
    // Phase and detail are taken under one lock so that they belong to the same moment; the model
    // has a lock of its own.
    auto setup = state.setup->lock();
    phase = setup->phase;
    detail = setup->detail;
  }
  model = state.settings->lock()->model;
  const std::optional<fs::path> log = log_file();
  std::string text;
  text += "Quillon " + std::string(app_version()) + " (build " + std::string(build_id()) + ")\n";
  text += std::string(system_name) + " / " + std::string(built_architecture()) + "\n";
  text += "model: " + model + " \u2014 " + phase + " (" + (detail.empty() ? "-" : detail) + ")\n";
  // Asks only for the source of a key, never its value; a provider without a key reads "none".
  const auto source_text = [&secrets](std::string_view provider) {
    const std::optional<KeySource> source = provider_key_source(secrets, provider);
    return std::string(source ? key_source_name(*source) : "none");
  };
  text += "providers: anthropic=" + source_text("anthropic") + " openai=" + source_text("openai") + "\n";
  text += "log: " + (log ? log->string() : std::string());
  return text;
}

// When the clipboard refuses, the caller gets that error and not the text.
Result<std::string> copy_diagnostics(const Application& app, const ExportServices& services) {
  std::string text = diagnostics_text(app, services.system_name(), services.secrets);
  RenderedText plain;
  plain.plain = text;
  QUILLON_TRY(services.write_clipboard(plain));
  return text;
}

Status reveal_log_file(platform::Launcher& launcher) {
  const std::optional<fs::path> log = log_file();
  if (!log) return make_error(std::string("no home directory"));
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as a log
  // file. With `ec` a failed lookup does not throw.
  if (!fs::exists(fs::symlink_status(*log, ec))) return make_error(std::string("no log file yet"));
  // The file manager's own error is dropped; from here on the answer is that of opening the
  // folder.
  if (launcher.show_item(*log)) return ok_status();
  return launcher.open_uri(folder_file_uri(log->parent_path()));
}

std::optional<std::string> bug_report_link(std::string_view address) {
  const std::size_t at = address.find('@');
  if (at == std::string_view::npos || at == 0 || address.find('@', at + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);
  for (char c : local) {
    if (!is_address_char(c, "._+-")) return std::nullopt;
  }
  // A domain of labels joined by single dots: at least two, none empty.
  if (domain.empty() || domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string_view::npos ||
      domain.find('.') == std::string_view::npos) {
    return std::nullopt;
  }
  // The address goes into the link unencoded, so these character checks are what keeps '?', '&'
  // and '%' from adding mail fields or escapes of their own.
  for (char c : domain) {
    if (!is_address_char(c, ".-")) return std::nullopt;
  }
  return "mailto:" + std::string(address) + "?subject=Quillon%20beta%20feedback%20v" + std::string(app_version()) +
         "%20build%20" + std::string(build_id());
}

Status report_bug(platform::Launcher& launcher, std::string_view address) {
  const std::optional<std::string> link = bug_report_link(address);
  if (!link) return make_error(std::string("bad support address"));
  return launcher.open_uri(*link);
}

// Four of the bodies hold `services` by reference; the Markdown export needs none. Bodies with a
// value answer it as a JSON string, the others pass their Status on.
void register_export_bodies(CommandDispatcher& dispatcher, const ExportServices& services) {
  dispatcher.set_body("export_markdown", [](const CommandCall& call) {
    Result<fs::path> path = export_markdown(call.app);
    call.answer_json(path ? Result<std::string>(json_text(path->string())) : make_error(path.error()));
  });
  dispatcher.set_body("copy_formed",
                      [&services](const CommandCall& call) { call.answer(copy_formed(call.app, services)); });
  dispatcher.set_body("copy_diagnostics", [&services](const CommandCall& call) {
    Result<std::string> text = copy_diagnostics(call.app, services);
    call.answer_json(text ? Result<std::string>(json_text(*text)) : make_error(text.error()));
  });
  dispatcher.set_body("reveal_log_file",
                      [&services](const CommandCall& call) { call.answer(reveal_log_file(services.launcher)); });
  dispatcher.set_body("report_bug", [&services](const CommandCall& call) {
    call.answer(report_bug(services.launcher, call.args.text(0)));
  });
}

}  // namespace quillon
