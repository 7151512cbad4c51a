// Run lists for the renderer tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fold/doc_view.h"
#include "syntax/types.h"

namespace quillon {
namespace {

using K = BlockKind;

inline DocRun run(std::string text, std::uint32_t paragraph = 0, std::uint32_t line = 0,
                  std::vector<BlockKind> marks = {}, std::uint64_t utterance = 1,
                  std::optional<std::string> link = std::nullopt) {
  DocRun r;
  r.text = std::move(text);
  r.marks = std::move(marks);
  r.link = std::move(link);
  r.utterance_id = utterance;
  r.paragraph = paragraph;
  r.line = line;
  return r;
}

// Fold output for a divider: no text and the one mark.
inline DocRun divider(std::uint32_t paragraph, std::uint32_t line = 0) {
  return run("", paragraph, line, {K::Divider});
}

inline std::vector<const DocRun*> refs(const std::vector<DocRun>& runs) {
  std::vector<const DocRun*> out;
  for (const DocRun& r : runs) out.push_back(&r);
  return out;
}

}  // namespace
}  // namespace quillon
