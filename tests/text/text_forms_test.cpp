// The text forms every program shares: MAC and IPv4 text, printf into a
// string.
#include "text/forms.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tvn::text;

TEST(TextForms, MacAndIpPrint) {
  const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  const uint8_t all_ones[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(MacToStr(mac), "00:1A:2B:3C:4D:5E");
  EXPECT_EQ(MacToStr(all_ones), "FF:FF:FF:FF:FF:FF");
  const uint8_t ip[4] = {192, 168, 1, 20};
  const uint8_t extremes[4] = {0, 255, 0, 255};
  EXPECT_EQ(IpToStr(ip), "192.168.1.20");
  EXPECT_EQ(IpToStr(extremes), "0.255.0.255");
}

// Texts of up to 255 bytes take the stack buffer, longer ones a second
// pass: both must give every byte, zero bytes of %c included.
TEST(TextForms, FormatKeepsEveryByteShortOrLong) {
  const std::string long_name(300, 'x');
  EXPECT_EQ(Format("update %d / %d (%d)... ", 7, 50000, 0),
            "update 7 / 50000 (0)... ");
  EXPECT_EQ(Format("%s", std::string(255, 'y').c_str()), std::string(255, 'y'));
  EXPECT_EQ(Format("[%s]", long_name.c_str()), "[" + long_name + "]");
  EXPECT_EQ(Format("a%cb", 0), std::string("a\0b", 3));
}

}  // namespace
