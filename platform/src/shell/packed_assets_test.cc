/*
 * Round-trips files through the brotli encoder and unpack_assets, then hands unpack_assets records
 * that disagree with their streams. Each test compresses its own input, so it needs no generated
 * table. The table entries are views, so the strings holding the compressed bytes have to stay
 * alive until the call returns.
 */
#include "shell/packed_assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon::platform {
namespace {

std::string compress(const std::string& text) {
  // The encoder takes `size` as the room available and sets it to the bytes written, hence the
  // worst-case buffer first and the cut to length afterwards.
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                    text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(UnpackAssets, GivesBackEveryFileExactly) {
  const std::string page = "<!doctype html><title>Quillon</title>";
  std::string binary(70000, '\0');
  // Each step adds 138 modulo 251 (0, 138, 25, ...), so the data runs through every value from 0
  // to 250, NUL and non-ASCII bytes included.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 7919) % 251);
  const std::string packed_page = compress(page), packed_binary = compress(binary), packed_empty = compress("");
  const std::vector<PackedAsset> table = {
      {"index.html", "text/html; charset=utf-8", packed_page, page.size()},
      {"assets/a.png", "image/png", packed_binary, binary.size()},
      {"assets/empty.css", "text/css; charset=utf-8", packed_empty, 0},
  };
  Result<AssetMap> assets = unpack_assets(table);
  ASSERT_TRUE(assets) << assets.error();
  ASSERT_EQ(assets->size(), 3u);
  EXPECT_EQ(assets->at("index.html").body, page);
  EXPECT_EQ(assets->at("index.html").mime_type, "text/html; charset=utf-8");
  EXPECT_EQ(assets->at("assets/a.png").body, binary);
  EXPECT_EQ(assets->at("assets/empty.css").body, "");
}

TEST(UnpackAssets, RefusesAFileThatDoesNotMatchItsRecord) {
  const std::string text = "body { color: red }";
  const std::string packed = compress(text);
  struct Case {
    const char* what;
    std::string brotli;
    std::size_t size;
  };
  // The text is 19 bytes long. Recorded as 20, it decodes without error but the count differs.
  // Recorded as 18, the spare byte makes the buffer 19, so decoding again succeeds and only the
  // count comparison refuses it. The last two cases fail in the decoder itself.
  const Case cases[] = {
      {"recorded size too large", packed, text.size() + 1},
      {"recorded size too small", packed, text.size() - 1},
      {"stream cut short", packed.substr(0, packed.size() / 2), text.size()},
      {"not brotli", "plain text", text.size()},
  };
  for (const Case& c : cases) {
    const std::vector<PackedAsset> table = {{"assets/x.css", "text/css", c.brotli, c.size}};
    Result<AssetMap> assets = unpack_assets(table);
    ASSERT_FALSE(assets) << c.what;
    EXPECT_EQ(assets.error(), "the embedded file assets/x.css is damaged") << c.what;
  }
}

}  // namespace
}  // namespace quillon::platform
