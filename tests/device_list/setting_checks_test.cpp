// setting_checks_test.cpp - typed addresses, masks and names: what reads,
// and the problem named for what does not.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device_list/setting_checks.h"
#include "text/forms.h"

namespace tvn::device_list {
namespace {

using P = SettingProblem;

// Both tests run a table of typed texts through the checks and compare the SettingProblem
// returned. The output buffer is filled with a marker beforehand, so a refused text can be seen to
// leave the caller's value unchanged.
TEST(SettingChecks, AddressesAndMasks) {
  struct Case {
    bool mask;
    const char* text;
    P problem;
  };
  const Case cases[] = {
      {false, "192.168.10.23", P::kNone},
      {false, " 10.0.0.1\t", P::kNone},
      {false, "192.168.10.23/24", P::kNotAnAddress},
      {false, "192.168.10.256", P::kNotAnAddress},
      {false, "1.2.3", P::kNotAnAddress},
      {false, "1.2.3.4.5", P::kNotAnAddress},
      {false, "+1.2.3.4", P::kNotAnAddress},
      {false, "0001.2.3.4", P::kNotAnAddress},
      {false, "", P::kNotAnAddress},
      {true, "255.255.254.0", P::kNone},
      {true, "0.0.0.0", P::kNone},
      {true, "255.0.255.0", P::kMaskNotContiguous},
      {true, "255.255.255.1", P::kMaskNotContiguous},
      {true, "255.255.255", P::kNotAnAddress},
  };
  for (const Case& c : cases) {
    uint8_t read[4] = {9, 9, 9, 9};
    const P problem = c.mask ? CheckMaskText(c.text, read)
                             : CheckAddressText(c.text, read);
    EXPECT_EQ(problem, c.problem) << c.text;
    if (problem != P::kNone) {
      EXPECT_EQ(text::IpToStr(read), "9.9.9.9") << c.text << ": left alone";
    }
  }
}

TEST(SettingChecks, NamesTheClockCanHold) {
  // The table keeps c_str() of this string, so it must outlive the cases and stay unmodified. With
  // one more letter, 32 bytes, the name is too long.
  const std::string longest(31, 'A');
  struct Case {
    std::string utf8;
    P problem;
    const char* bytes;  // the windows-1251 field when read
  };
  const Case cases[] = {
      {"Холл", P::kNone, "\xD5\xEE\xEB\xEB"},
      {longest, P::kNone, longest.c_str()},
      {"ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ", P::kNone,  // 31 letters, 62 UTF-8 bytes
       "\xC6\xC6\xC6\xC6\xC6\xC6\xC6\xC6\xC6\xC6\xC6\xC6\xC6\xC6\xC6\xC6"
       "\xC6\xC6\xC6\xC6\xC6\xC6\xC6\xC6\xC6\xC6\xC6\xC6\xC6\xC6\xC6"},
      {longest + "A", P::kNameTooLong, nullptr},
      {"", P::kNameEmpty, nullptr},
      {"Вокзал; север", P::kNameForbiddenByte, nullptr},
      {"Hall\tB", P::kNameForbiddenByte, nullptr},
      {"Hall\x7F", P::kNameForbiddenByte, nullptr},
      {"時計", P::kNameNotCp1251, nullptr},
      {"\xFF\xFE", P::kNameNotCp1251, nullptr},
  };
  for (const Case& c : cases) {
    char name[wire::kNameField];
    // With '#' everywhere, the later check at kMaxNameLength shows that a short name such as the
    // four-byte first case also has a zero at the field's end, not just after its last letter.
    std::memset(name, '#', sizeof name);
    EXPECT_EQ(CheckNameText(c.utf8, name), c.problem) << c.utf8;
    if (c.bytes != nullptr) {
      EXPECT_STREQ(name, c.bytes) << c.utf8;
      EXPECT_EQ(name[wire::kMaxNameLength], '\0') << c.utf8;
    } else {
      EXPECT_EQ(name[0], '#') << c.utf8 << ": left alone";
    }
  }
}

}  // namespace
}  // namespace tvn::device_list
