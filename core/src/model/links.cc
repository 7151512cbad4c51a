#include "model/links.h"

#include "model/words.h"

namespace quillon {

bool is_accepted_link(std::string_view address) {
  if (address.empty() || address.size() > 2048) return false;
  if (!address.starts_with("http://") && !address.starts_with("https://") && !address.starts_with("mailto:")) {
    return false;
  }
  // One word means no white space anywhere inside.
  const auto words = split_words(address);
  return words.size() == 1 && words.front().size() == address.size();
}

}  // namespace quillon
