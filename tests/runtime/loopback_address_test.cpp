/*
 * Pins down which URLs count as clear text to the own machine: in this table only lower-case http
 * and ws with a literal loopback address pass, with an optional numeric port and path.
 */
#include <gtest/gtest.h>

#include "runtime/loopback_address.hpp"

namespace parlavo {
namespace {

TEST(LoopbackAddress, OnlyLoopbackLiteralsInTheClear) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.0.0.1:8080/releases/x?y#z", true},
      {"http://127.1.2.3/", true},
      {"ws://127.0.0.1:5/v1/stream", true},
      {"http://[::1]:99", true},
      {"http://127.0.0.1/a@b", true},
      // Names resolve to whatever the resolver says.
      {"http://localhost:99", false},
      {"http://127.0.0.1.example.org", false},
      {"http://127.0.0.1@example.org", false},
      {"http://user@127.0.0.1", false},
      {"http://127.0.0.256", false},
      {"http://127.0.0", false},
      {"http://127..0.1", false},
      {"http://0127.0.0.1", false},
      {"http://128.0.0.1", false},
      {"http://0.0.0.0:8080", false},
      {"http://[::2]", false},
      {"http://127.0.0.1:", false},
      {"http://127.0.0.1:80x", false},
      {"http://127.0.0.1\\@example.org", false},
      {"https://127.0.0.1", false},
      {"HTTP://127.0.0.1", false},
      {"ftp://127.0.0.1", false},
      {"127.0.0.1", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_clear_text(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace parlavo
