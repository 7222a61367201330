// config_window_field_reading_test.cpp - the window's fields read as
// addresses, masks and gateways, with the reason a text does not read.
#include <gtest/gtest.h>

#include <string>

#include "config_window/field_reading.h"
#include "text/forms.h"

namespace tvn::window {
namespace {

TEST(FieldReadingTest, AddressesAndMasksReadAsTheyAre) {
  enum Field { kAddress, kMask };
  struct Case {
    Field field;
    const char* text;
    const char* read;  // nullptr: refused
  };
  const Case cases[] = {
      {kAddress, "192.168.10.23", "192.168.10.23"},
      {kAddress, " 10.0.0.1 ", "10.0.0.1"},
      {kAddress, "0.0.0.0", "0.0.0.0"},
      {kAddress, "192.168.10.23/24", nullptr},
      {kAddress, "192.168.10.256", nullptr},
      {kAddress, "192.168.10", nullptr},
      {kAddress, "192.168.10.1.5", nullptr},
      {kAddress, "1.2.3.4x", nullptr},
      {kAddress, "-1.2.3.4", nullptr},
      {kAddress, "", nullptr},
      {kMask, "255.255.255.0", "255.255.255.0"},
      {kMask, "255.255.255.252", "255.255.255.252"},
      {kMask, "255.255.255.255", "255.255.255.255"},
      {kMask, "255.128.0.0", "255.128.0.0"},
      {kMask, "0.0.0.0", "0.0.0.0"},
      {kMask, "192.168.10.1", nullptr},
      {kMask, "255.0.255.0", nullptr},
      {kMask, "255.255.255.1", nullptr},
      {kMask, "0.255.255.255", nullptr},
      {kMask, "255.255.255.0/24", nullptr},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    uint8_t read[4] = {9, 9, 9, 9};
    const QString text = QString::fromLatin1(c.text);
    const FieldReading reading =
        c.field == kAddress ? ReadAddressText(text, read) : ReadMaskText(text, read);
    EXPECT_EQ(reading.ok(), c.read != nullptr) << "case " << i << ": " << c.text;
    // A reading has a reason exactly when it was refused, so callers may test either one.
    EXPECT_EQ(reading.problem.isEmpty(), reading.ok()) << "case " << i;
    EXPECT_EQ(text::IpToStr(read), c.read != nullptr ? c.read : "9.9.9.9")
        << "case " << i << ": a refused text leaves the value alone";
  }
}

TEST(FieldReadingTest, AGatewayOutsideTheSubnetIsNamed) {
  struct Case {
    uint8_t ip[4];
    uint8_t mask[4];
    uint8_t gateway[4];
    const char* warning;  // empty: none
  };
  const Case cases[] = {
      {{192, 168, 10, 23}, {255, 255, 255, 0}, {192, 168, 10, 1}, ""},
      {{192, 168, 10, 23}, {255, 255, 255, 0}, {0, 0, 0, 0}, ""},  // none
      {{192, 168, 10, 23}, {0, 0, 0, 0}, {10, 0, 0, 1}, ""},
      {{192, 168, 10, 23}, {255, 255, 255, 0}, {192, 168, 11, 1},
       "шлюз вне подсети часов 192.168.10.0/24 - отправлен как есть"},
      {{10, 1, 2, 3}, {255, 255, 255, 252}, {10, 1, 2, 5},
       "шлюз вне подсети часов 10.1.2.0/30 - отправлен как есть"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(GatewayWarning(c.ip, c.mask, c.gateway).toStdString(),
              std::string(c.warning))
        << "case " << i;
  }
}

TEST(FieldReadingTest, EveryRefusedNameSaysWhy) {
  // In turn: no name, the separator of config.csv, a line break, characters windows-1251 does not
  // have, and a name too long for the field.
  const char* const names[] = {"", "Вокзал; север", "Hall\nB",
                               "時計", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"};
  for (const char* name : names) {
    char bytes[wire::kNameField];
    const FieldReading reading = ReadNameText(QString::fromUtf8(name), bytes);
    EXPECT_FALSE(reading.ok()) << name;
    EXPECT_FALSE(reading.problem.isEmpty()) << name;
  }
  char bytes[wire::kNameField];
  EXPECT_TRUE(ReadNameText(QStringLiteral("Холл"), bytes).ok());
  // An accepted name is stored in windows-1251, one byte a letter, with a closing zero.
  EXPECT_STREQ(bytes, "\xD5\xEE\xEB\xEB");
}

}  // namespace
}  // namespace tvn::window
