// The front end's files as the program carries them: each compressed with brotli, unpacked once into
// the asset map the scheme serves. The packing tool (tools/asset-pack) writes the table.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "shell/shell.h"
#include "util/result.h"

namespace quillon::platform {

struct PackedAsset {
  std::string_view path;       // as requested, without the leading "/": "index.html", "assets/x.js"
  std::string_view mime_type;  // with its charset for text
  std::string_view brotli;     // the compressed bytes
  std::size_t size = 0;        // the file's own size
};

// Every file decompressed. Error: "the embedded file {path} is damaged" when a file does not
// decompress to exactly its recorded size.
Result<AssetMap> unpack_assets(std::span<const PackedAsset> packed);

}  // namespace quillon::platform
