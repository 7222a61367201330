// forms.cpp - MAC and IPv4 text, printf into a std::string, the characters
// of a server's text.
#include "text/forms.h"

#include <cstdarg>
#include <cstdio>

namespace tvn::text {

std::string MacToStr(const uint8_t mac[6]) {
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0],
                mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

std::string IpToStr(const uint8_t ip[4]) {
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
  return text;
}

std::string Format(const char* format, ...) {
  char small[256];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(small, sizeof small, format, arguments);
  va_end(arguments);
  if (length < 0) return {};
  if (static_cast<std::size_t>(length) < sizeof small)
    return {small, static_cast<std::size_t>(length)};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  va_start(arguments, format);
  std::vsnprintf(text.data(), text.size(), format, arguments);
  va_end(arguments);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

namespace {

// The length of the well-formed UTF-8 character that begins `text`, 0 when
// none does (a stray continuation byte, an over-long or cut sequence, a
// surrogate or a value past U+10FFFF).
std::size_t Utf8CharacterLength(std::string_view text) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80;  // the second byte's range, after the lead
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no over-long forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

LeadingCharacter FirstCharacter(std::string_view text) {
  if (text.empty()) return {};
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = Utf8CharacterLength(text);
  if (length == 0) return {1, lead >= 0x80 && lead <= 0x9F};
  const bool c1 = length == 2 && lead == 0xC2 &&
                  static_cast<unsigned char>(text[1]) <= 0x9F;
  return {length, c1 || (length == 1 && IsControl(text[0]))};
}

std::string ControlBytesShown(std::string_view text) {
  std::string shown(text);
  for (char& byte : shown)
    if (IsControl(byte)) byte = '?';
  return shown;
}

}  // namespace tvn::text
