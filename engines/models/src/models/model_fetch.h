// Where model files come from and how one file is brought in: downloaded into a ".part" file beside
// its place, checked against the digest pinned for it (or pinned, for the first copy), and only then
// renamed into place. A failed transfer or check leaves neither the file nor a new pin.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "models/model_error.h"
#include "models/model_lock.h"
#include "models/model_progress.h"
#include "net/http_client.h"

namespace quillon {

inline constexpr const char* kPublicModelHub = "https://huggingface.co";

// The hub's origin: `QUILLON_MODEL_HUB` from the process environment when it is set and not empty,
// else the public model hub; without a trailing "/". Never read from a file: a planted file must not
// choose where models come from.
std::string model_hub_origin();

// The limits of a model download: a 4 GiB ceiling for a body of unknown length, no limit on the whole
// transfer (hundreds of megabytes on a slow line), and the client's connect and stall time-outs.
HttpLimits model_download_limits();

struct ModelFetchOptions {
  std::optional<std::string> hub;  // unset: model_hub_origin()
  HttpLimits limits = model_download_limits();
  HttpPolicy policy;
};

struct FileFetch {
  std::string url;
  std::filesystem::path target;  // where the verified file ends up
  std::string name;              // carried by Download and ChecksumMismatch errors
  std::string progress_file;     // the file name of the progress steps
  std::string lock_key;          // the file's entry in the lock
  std::filesystem::path lock_path;
  bool log_megabytes = false;  // a "  … {} MB" line about every 32 MiB
};

// The temporary file of `target`: its extension replaced by "part" (ggml-base.en.bin: ggml-base.en.part).
std::filesystem::path part_path(const std::filesystem::path& target);

// Downloads fetch.url into part_path(fetch.target), 64 KiB to a progress step, then verifies it like
// verify_file and renames it into place. Errors: Download (a refused URL, a transport failure, an
// error status, a body not of its announced length, a stall), Io, ChecksumMismatch. On any failure
// the .part file is removed.
ModelStatus fetch_file(const FileFetch& fetch, LockFile& lock, const ModelProgressCallback& progress,
                       const ModelFetchOptions& options);

// A stage step, then the file's digest checked against lock[key] or, with no entry, pinned there and
// the lock saved. A mismatch removes the file and is a ChecksumMismatch(name, pinned, found).
ModelStatus verify_file(const std::filesystem::path& path, const std::string& name, const std::string& progress_file,
                        const std::string& lock_key, LockFile& lock, const std::filesystem::path& lock_path,
                        const ModelProgressCallback& progress);

}  // namespace quillon
