#include "model/links.h"

#include <gtest/gtest.h>

#include <string>

namespace quillon {
namespace {

TEST(Links, OnlyWebAndMailAddressesPass) {
  struct Case { std::string address; bool accepted; };
  for (const Case& c : {
           Case{"https://example.org/a?b=c&d", true}, Case{"http://", true}, Case{"mailto:a@example.org", true},
           Case{"", false}, Case{"javascript:alert(1)", false}, Case{"data:text/html,<b>x</b>", false},
           Case{"HTTPS://example.org", false}, Case{" https://example.org", false},
           Case{"https://a.example b", false}, Case{"https://a.example\u00a0b", false},
           Case{"https://" + std::string(2040, 'a'), true}, Case{"https://" + std::string(2041, 'a'), false},
       }) {
    EXPECT_EQ(is_accepted_link(c.address), c.accepted) << c.address;
  }
}

}  // namespace
}  // namespace quillon
