/*
 * Converts block kinds to and from JSON through one table in the kinds' numeric order: writing
 * indexes it by kind, and reading casts the index of the matched tag back to a kind.
 */
#include "records/block_kind_json.h"

#include <iterator>

#include "records/json_record.h"

namespace quillon {
namespace {

constexpr VariantForm kBlockKinds[] = {
    {"quote"}, {"list"},    {"verbatim"}, {"numbered"}, {"check"},  {"code"},
    {"heading", Shape::Newtype}, {"divider"}, {"bold"},  {"italic"}, {"strike"}};
static_assert(std::size(kBlockKinds) == BlockKind::kMaxNumber + 1);

}  // namespace

std::string_view block_kind_name(BlockKind::Kind kind) { return kBlockKinds[kind].tag; }

void write_block_kind_json(JsonWriter& out, const BlockKind& block) {
  if (write_union_tag(out, kBlockKinds[block.kind])) out.unsigned_value(block.level).end_object();
}

void read_json(JsonReader& in, BlockKind& block) {
  std::uint8_t level = 0;
  // The level stays 0 unless the callback reads one, and read_u8 refuses anything outside 0 to
  // 255.
  const std::size_t number = read_union_tag(in, kBlockKinds, [&](std::size_t) { level = in.read_u8(); });
  block = BlockKind(static_cast<BlockKind::Kind>(number), level);
}

}  // namespace quillon
