#include "shell/packed_assets.h"

#include <brotli/decode.h>

#include <string>

namespace quillon::platform {

Result<AssetMap> unpack_assets(std::span<const PackedAsset> packed) {
  AssetMap out;
  for (const PackedAsset& file : packed) {
    std::string body(file.size, '\0');
    std::size_t written = body.size();
    // One spare byte would be written by a stream longer than recorded: that counts as damage too.
    body.push_back('\0');
    std::size_t capacity = body.size();
    const BrotliDecoderResult result =
        BrotliDecoderDecompress(file.brotli.size(), reinterpret_cast<const std::uint8_t*>(file.brotli.data()),
                                &capacity, reinterpret_cast<std::uint8_t*>(body.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || capacity != written)
      return make_error("the embedded file " + std::string(file.path) + " is damaged");
    body.resize(written);
    out.insert_or_assign(std::string(file.path), Asset{std::string(file.mime_type), std::move(body)});
  }
  return out;
}

}  // namespace quillon::platform
