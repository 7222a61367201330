// text_forms.cpp - text forms of the simulator's values.
#include "clock_sim/text_forms.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "text/forms.h"

namespace tvn::clock_sim {
namespace {

// Takes either letter case; -1 marks a character that is no hex digit, so callers test for a
// negative result before using it.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits `text` at `separator` into exactly `count` parts.
bool Split(std::string_view text, char separator, std::string_view* parts,
           int count) {
  for (int i = 0; i < count; ++i) {
    // The last part takes all that is left, so it needs no separator behind it.
    const std::size_t end =
        i + 1 < count ? text.find(separator) : std::string_view::npos;
    if (i + 1 < count && end == std::string_view::npos) return false;
    parts[i] = text.substr(0, end);
    if (i + 1 < count) text.remove_prefix(end + 1);
  }
  // A separator left in the last part means too many parts: "1.2.3.4.5" split into four ends with
  // "4.5" and fails here.
  return parts[count - 1].find(separator) == std::string_view::npos;
}

}  // namespace

std::string FormatMac(const ethtablo_mac& mac) {
  return text::MacToStr(mac.bytes);
}

// The fixed length, 6 pairs and 5 separators, is checked first, so every index in the loop is in
// range. Bytes are stored as they are read, so a failure further on leaves `mac` partly changed.
bool ParseMac(std::string_view text, ethtablo_mac& mac) {
  if (text.size() != 17) return false;
  for (int i = 0; i < 6; ++i) {
    const int high = HexDigit(text[3 * i]);
    const int low = HexDigit(text[3 * i + 1]);
    if (high < 0 || low < 0) return false;
    // The sixth pair has nothing behind it. Each separator is checked by itself, so one address
    // may mix ':' and '-'.
    if (i < 5 && text[3 * i + 2] != ':' && text[3 * i + 2] != '-')
      return false;
    mac.bytes[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

std::string FormatIp(wire::Ip4 ip) {
  uint8_t b[4];
  // Copying the bytes in memory order keeps the first number first whatever the byte order of the
  // machine.
  std::memcpy(b, &ip, 4);
  return text::IpToStr(b);
}

bool ParseIp(std::string_view text, wire::Ip4& ip) {
  std::string_view parts[4];
  if (!Split(text, '.', parts, 4)) return false;
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) {
    uint64_t number;
    // The length limit refuses zero-padded forms such as "0001", which ParseUnsigned alone would
    // read as 1. Up to three digits, leading zeros are still decimal: "010" is 10.
    if (parts[i].size() > 3 || !ParseUnsigned(parts[i], 255, number))
      return false;
    b[i] = static_cast<uint8_t>(number);
  }
  std::memcpy(&ip, b, 4);
  return true;
}

// Works without an overflow check, so `max_digits` must be at most 8, the number of digits 32 bits
// hold. The prefix does not count towards it: "0x1F" has two digits and gives 1 * 16 + 15 = 31.
bool ParseHex(std::string_view text, int max_digits, uint32_t& value) {
  // The prefix is dropped only when something follows it; a bare "0x" stays whole and fails at the
  // 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  if (text.empty() || text.size() > static_cast<std::size_t>(max_digits))
    return false;
  uint32_t result = 0;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return false;
    result = result * 16 + static_cast<uint32_t>(digit);
  }
  value = result;
  return true;
}

bool ParseUnsigned(std::string_view text, uint64_t max, uint64_t& value) {
  if (text.empty()) return false;
  uint64_t result = 0;
  // For an unsigned type from_chars takes no sign and no leading blank, and reports a number
  // beyond 64 bits as an error.
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), result);
  // It also stops quietly at the first character that is no digit, so "12a" is caught only by
  // comparing `end` with the end of the text.
  if (error != std::errc() || end != text.data() + text.size() || result > max)
    return false;
  value = result;
  return true;
}

// The part before the dot must be there, so ".5" fails; "3" passes because substr with npos takes
// the whole text.
bool ParseDecimal(std::string_view text, double& value) {
  const std::size_t dot = text.find('.');
  uint64_t whole = 0;
  if (!ParseUnsigned(text.substr(0, dot), UINT32_MAX, whole)) return false;
  double fraction = 0;
  if (dot != std::string_view::npos) {
    const std::string_view digits = text.substr(dot + 1);
    // A dot needs 1 to 9 digits after it: "3." fails.
    if (digits.empty() || digits.size() > 9) return false;
    double scale = 1;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      // Each digit weighs a tenth of the one before: "0.25" adds 2 * 0.1 and then 5 * 0.01. A
      // second dot is no digit and ends the parse.
      scale /= 10;
      fraction += (c - '0') * scale;
    }
  }
  value = static_cast<double>(whole) + fraction;
  return true;
}

std::string FormatVersion(uint16_t version) {
  return std::to_string(version >> 8) + "." + std::to_string(version & 0xFF);
}

bool ParseVersion(std::string_view text, uint16_t& version) {
  std::string_view parts[2];
  uint64_t major, minor;
  if (!Split(text, '.', parts, 2) || !ParseUnsigned(parts[0], 255, major) ||
      !ParseUnsigned(parts[1], 255, minor))
    return false;
  // Both parts are at most 255, so neither spills into the other's byte: "2.10" becomes 2 * 256 +
  // 10 = 522.
  version = static_cast<uint16_t>(major << 8 | minor);
  return true;
}

std::string FormatDeviceDate(uint16_t days) {
  const wire::CalendarDate date = wire::CalendarFromDeviceDate(days);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month,
                date.day);
  return text;
}

bool ParseDeviceDate(std::string_view text, uint16_t& days) {
  std::string_view parts[3];
  uint64_t year, month, day;
  // The year needs four digits, while month and day may be written without a leading zero, as in
  // "2013-2-5".
  if (!Split(text, '-', parts, 3) || parts[0].size() != 4 ||
      !ParseUnsigned(parts[0], 9999, year) ||
      !ParseUnsigned(parts[1], 12, month) || !ParseUnsigned(parts[2], 31, day))
    return false;
  // ParseUnsigned has checked the upper limits only; the lower ones must hold before the calendar
  // conversion is asked.
  if (year < 2000 || month < 1 || day < 1) return false;
  const uint32_t count = wire::DeviceDateFromCalendar(
      static_cast<int>(year), static_cast<int>(month), static_cast<int>(day));
  // Checked before the narrowing below, where a count of 65536 would wrap to day 0 and come out as
  // 2000-01-01.
  if (count > UINT16_MAX) return false;
  // Reject days a month does not have (2013-02-30) by decoding back.
  const wire::CalendarDate back =
      wire::CalendarFromDeviceDate(static_cast<uint16_t>(count));
  if (back.year != static_cast<int>(year) ||
      back.month != static_cast<int>(month) ||
      back.day != static_cast<int>(day))
    return false;
  days = static_cast<uint16_t>(count);
  return true;
}

std::string FormatDeviceTime(uint32_t seconds) {
  // 90061 seconds are 1 day and 3661 seconds, shown as "2000-01-02 01:01:01".
  const uint32_t days = seconds / 86400;
  const uint32_t in_day = seconds % 86400;
  char text[32];
  // Day counts beyond 16 bits (after 2179) are shown as the raw count.
  if (days > UINT16_MAX) {
    std::snprintf(text, sizeof text, "day%u %02u:%02u:%02u", days,
                  in_day / 3600, in_day / 60 % 60, in_day % 60);
    return text;
  }
  // The temporary string behind c_str() lives until the end of this statement, long enough for
  // snprintf to copy it.
  std::snprintf(text, sizeof text, "%s %02u:%02u:%02u",
                FormatDeviceDate(static_cast<uint16_t>(days)).c_str(),
                in_day / 3600, in_day / 60 % 60, in_day % 60);
  return text;
}

// `field_size` bounds the scan, so a name that fills its field needs no closing zero.
std::string QuoteName(const char* name, std::size_t field_size) {
  std::string out = "\"";
  for (std::size_t i = 0; i < field_size && name[i] != 0; ++i) {
    // As a signed char a byte from 0x80 up would be negative and print as more than two hex
    // digits.
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
    } else {
      // Room for the backslash, the 'x', two digits and the closing zero.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    }
  }
  out += '"';
  return out;
}

// On failure `bytes` holds what was decoded before the bad escape. An escaped \x00 puts a zero
// byte into the string, so its size, not a zero, tells where it ends.
bool UnescapeName(std::string_view text, std::string& bytes) {
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
      continue;
    }
    if (i + 1 >= text.size()) return false;
    const char kind = text[++i];
    if (kind == '\\' || kind == '"') {
      // `i` stands on the 'x' here, so both digits must lie within the text at i + 1 and i + 2.
      bytes += kind;
    } else if (kind == 'x' && i + 2 < text.size() &&
               HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      bytes += static_cast<char>(HexDigit(text[i + 1]) * 16 +
                                 HexDigit(text[i + 2]));
      // Steps over the two digits; the loop's own increment then leaves the escape.
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// Returns a view into the caller's text, empty when there is nothing but blanks. A line feed is
// not a blank here.
std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace tvn::clock_sim
