// Which link addresses the program writes as links. An address comes from the clipboard or from a
// language model's reply, so only plain web and mail addresses pass: a "javascript:" or "data:"
// address must never become a live link in another application's document.
#pragma once

#include <string_view>

namespace quillon {

// Not empty, at most 2048 bytes, no Unicode white space, and beginning with "http://", "https://"
// or "mailto:" (compared exactly; callers trim surrounding white space first where they accept it).
bool is_accepted_link(std::string_view address);

}  // namespace quillon
