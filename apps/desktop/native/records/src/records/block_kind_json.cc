#include "records/block_kind_json.h"

#include <iterator>

namespace quillon {
namespace {

constexpr std::string_view kBlockKindNames[] = {"quote",   "list",    "verbatim", "numbered", "check",  "code",
                                                "heading", "divider", "bold",     "italic",   "strike"};
static_assert(std::size(kBlockKindNames) == BlockKind::kMaxNumber + 1);

}  // namespace

std::string_view block_kind_name(BlockKind::Kind kind) { return kBlockKindNames[kind]; }

void write_block_kind_json(JsonWriter& out, const BlockKind& block) {
  if (block.kind == BlockKind::Heading) {
    out.begin_object().key(block_kind_name(block.kind)).unsigned_value(block.level).end_object();
  } else {
    out.string_value(block_kind_name(block.kind));
  }
}

}  // namespace quillon
