// What the tests of model preparation share: file contents in and out, the progress steps as text,
// and a local hub with a model directory that does not exist yet.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "models/file_digest.h"
#include "models/model_fetch.h"
#include "models/model_progress.h"
#include "net_testing/test_http_server.h"
#include "platform_testing/scoped_env.h"

namespace quillon::test {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes `text` to `path`, making the folders above it first.
inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The SHA-256 of `content`, as a lock pins it.
inline std::string digest_of(const std::string& content) {
  TempDir dir;
  write_text(dir.path() / "f", content);
  return sha256_file(dir.path() / "f").value();
}

// Appends each step to `steps` as "download {file} {done}/{total}" or "stage {file}".
inline ModelProgressCallback record_steps(std::vector<std::string>& steps) {
  return [&steps](const ModelProgress& step) {
    if (const auto* download = std::get_if<ModelDownloadStep>(&step)) {
      steps.push_back("download " + download->file + " " + std::to_string(download->done) + "/" +
                      std::to_string(download->total));
    } else {
      steps.push_back("stage " + std::get<ModelStageStep>(step).file);
    }
  };
}

// A local hub, named to the code under test through QUILLON_MODEL_HUB as its origin followed by
// `origin_suffix`, and a model directory, root/a/models, that does not exist yet.
class LocalHubTest : public ::testing::Test {
 protected:
  explicit LocalHubTest(const std::string& origin_suffix = "")
      : hub_env{"QUILLON_MODEL_HUB", hub.origin() + origin_suffix} {}

  // Runs `prepare` with standard error captured into `log`; its result.
  template <typename Prepare>
  auto capture_log(Prepare&& prepare) {
    ::testing::internal::CaptureStderr();
    auto result = std::forward<Prepare>(prepare)();
    log = ::testing::internal::GetCapturedStderr();
    return result;
  }

  // Model directories that cannot be made, each with its error: a file in the way, a NUL in the name.
  std::vector<std::pair<std::filesystem::path, std::string>> unusable_model_dirs() {
    write_text(root.path() / "file", "");
    return {{root.path() / "file" / "models", "io: Not a directory"},
            {(root.path() / "m").string() + std::string(1, '\0') + "x", "io: Invalid argument"}};
  }

  TestHttpServer hub;
  ScopedEnv hub_env;
  TempDir root;
  std::filesystem::path models = root.path() / "a" / "models";
  ModelFetchOptions options;
  std::vector<std::string> steps;
  std::string log;
};

}  // namespace quillon::test
