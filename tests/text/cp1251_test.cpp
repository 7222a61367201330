// windows-1251 names: the byte table against the C library's converter,
// strict UTF-8 in the other direction, and names made fit for a terminal.
#include "text/cp1251.h"

#include <iconv.h>

#include <gtest/gtest.h>

#include <string>

#include "text/terminal_text.h"

namespace {

using namespace tvn::text;
using namespace std::string_literals;

// One windows-1251 byte in UTF-8 as the C library converts it; empty when
// the converter knows no character for it.
std::string ReferenceUtf8(char byte) {
  const iconv_t cd = iconv_open("UTF-8", "CP1251");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "no converter";
  char* in = &byte;
  std::size_t in_left = 1;
  char out[8];
  char* put = out;
  std::size_t put_left = sizeof out;
  const std::size_t result = iconv(cd, &in, &in_left, &put, &put_left);
  iconv_close(cd);
  if (result == static_cast<std::size_t>(-1)) return "";
  return std::string(out, static_cast<std::size_t>(put - out));
}

TEST(Cp1251, EveryByteMatchesTheSystemConverter) {
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    std::string expected = ReferenceUtf8(byte[0]);
    if (expected.empty()) expected = "\xEF\xBF\xBD";  // unassigned: U+FFFD
    EXPECT_EQ(Cp1251ToUtf8(byte), expected) << "byte " << b;
  }
  EXPECT_EQ(Cp1251ToUtf8("\xD7\xE0\xF1\xFB \xB9" "1"), "Часы №1");
}

TEST(Cp1251, EveryAssignedByteComesBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    if (b != 0x98) all.push_back(static_cast<char>(b));
  }
  std::string back;
  ASSERT_TRUE(Utf8ToCp1251(Cp1251ToUtf8(all), back));
  EXPECT_EQ(back, all);
}

TEST(Cp1251, Utf8ThatCannotBecomeANameIsRefused) {
  struct Case {
    const char* what;
    std::string utf8;
  };
  const Case cases[] = {
      {"lone continuation byte", "a\x80"},
      {"cut two-byte sequence", "\xD0"},
      {"cut three-byte sequence", "\xE2\x84"},
      {"overlong slash", "\xC0\xAF"},
      {"overlong three-byte", "\xE0\x80\xAF"},
      {"surrogate", "\xED\xA0\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
      {"invalid lead byte", "\xFF"},
      {"continuation missing", "\xD0\x41"},
      {"CJK character", "\xE6\x97\xA5"},
      {"emoji", "\xF0\x9F\x95\x90"},
      {"replacement character", "\xEF\xBF\xBD"},
      {"Latin letter with accent", "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_FALSE(Utf8ToCp1251("ok " + c.utf8, out)) << c.what;
  }
  std::string out = "stale";
  ASSERT_TRUE(Utf8ToCp1251("", out));
  EXPECT_EQ(out, "");
  ASSERT_TRUE(Utf8ToCp1251("Зал\0№2"s, out));
  EXPECT_EQ(out, "\xC7\xE0\xEB\0\xB9" "2"s);
}

TEST(TerminalText, NamesConvertToTheTerminalsCharacterSet) {
  struct Case {
    const char* charset;
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"UTF-8", "\xD7\xE0\xF1\xFB 1", "Часы 1"},
      {"UTF-8", "a\x98z", "a?z"},
      {"CP866", "\xD7\xE0\xF1\xFB 1", "\x97\xA0\xE1\xEB 1"},
      {"CP866", "\x80\xA9", "??"},  // no Ђ or © in that code page
      {"ASCII", "Hall \xD7", "Hall ?"},
      {"no-such-charset", "Hall \xD7\xE0", "Hall ??"},
      // Control bytes would reach the terminal as escape sequences.
      {"UTF-8", "\x1B[2J\x07\t\x7F\xC0", "?[2J???\xD0\x90"},
      {"no-such-charset", "\x1B]0;x\x07", "?]0;x?"},
      {"UTF-8", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp1251ToTerminal(c.name, c.charset), c.expected) << c.charset;
  }
}

}  // namespace
