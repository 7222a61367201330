// The text forms every program shares: MAC and IPv4 text, printf into a
// string, the characters of outside text.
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

// A C1 control is one in any form a terminal may take it in; the bytes of
// well-formed UTF-8 characters around it are letters, never controls.
TEST(TextForms, FirstCharacterFindsC0AndC1Controls) {
  const struct {
    std::string text;
    std::size_t length;
    bool control;
  } cases[] = {
      {"a", 1, false},
      {"\x1b[2J", 1, true},
      {"\x7f", 1, true},
      {std::string("\0x", 2), 1, true},
      {"\xc2\x9b" "2J", 2, true},      // CSI in UTF-8
      {"\xc2\x80", 2, true},           // the first C1
      {"\xc2\xa0", 2, false},          // no-break space, not a control
      {"\xd0\x9f", 2, false},          // Cyrillic capital Pe: 9F inside
      {"\xe2\x82\xac", 3, false},      // the euro sign
      {"\xf0\x9f\x98\x80", 4, false},  // an emoji
      {"\x9b" "2J", 1, true},          // a raw CSI byte
      {"\x85", 1, true},               // raw NEL
      {"\xa0", 1, false},              // raw, but no control
      {"\xc2", 1, false},              // a cut sequence: its lead only
      {"\xc0\x9b", 1, false},          // over-long: the lead alone...
      {"\xe0\x80\x9b", 1, false},      // ...and its 9B on its own turn
      {"\xed\xa0\x80", 1, false},      // a surrogate is no character
  };
  for (const auto& c : cases) {
    const LeadingCharacter character = FirstCharacter(c.text);
    EXPECT_EQ(character.length, c.length) << ::testing::PrintToString(c.text);
    EXPECT_EQ(character.control, c.control)
        << ::testing::PrintToString(c.text);
  }
  EXPECT_EQ(FirstCharacter("").length, 0u);
  EXPECT_TRUE(FirstCharacter(std::string_view("\xc0\x9b").substr(1)).control);
}

}  // namespace
