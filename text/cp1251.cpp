// cp1251.cpp - the windows-1251 table and the UTF-8 conversions.
#include "text/cp1251.h"

#include <cstdint>

namespace tvn::text {
namespace {

// Also the table's entry for byte 0x98, so a plain search of the table would find it there;
// EncodeByte therefore refuses it first.
constexpr char32_t kUnassigned = 0xFFFD;

// Unicode code points of the bytes 0x80..0xFF; 0x00..0x7F are ASCII.
constexpr char16_t kHighHalf[128] = {
    // 0x80
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    // 0x90 (0x98 is unassigned)
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    // 0xA0
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    // 0xB0
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    // 0xC0..0xFF: А..я in alphabetical order
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// Picks the shortest form by range: 0x0410 gives D0 90, and 0x20AC gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {  // the table holds nothing beyond the basic plane
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes one code point at `pos` and advances past it.  Rejects overlong
// forms, surrogates, code points above U+10FFFF and cut sequences.
bool NextCodePoint(std::string_view utf8, std::size_t& pos, char32_t& c) {
  const auto byte = [&](std::size_t i) {
    return static_cast<uint8_t>(utf8[i]);
  };
  // Read without a bounds check, so the caller must keep `pos` below the size.
  const uint8_t lead = byte(pos);
  std::size_t length;
  char32_t min;
  if (lead < 0x80) {
    c = lead;
    ++pos;
    // C0 and C1 are left out of the leads below, because they could only begin overlong forms of
    // ASCII.
    return true;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, c = lead & 0x07;
  } else {
    return false;
  }
  // Must come before the loop, which reads the continuation bytes unchecked. Subtracting keeps the
  // comparison free of overflow, as `pos` is below the size.
  if (utf8.size() - pos < length) return false;
  for (std::size_t i = 1; i < length; ++i) {
    const uint8_t next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return false;
    c = (c << 6) | (next & 0x3F);
  }
  // The lead alone does not settle these cases: E0 80 80 decodes to 0, below its minimum of 0x800,
  // and F4 90 80 80 decodes to 0x110000.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  // `pos` moves only on success, whereas `c` may already hold a partial value after a failure.
  pos += length;
  return true;
}

bool EncodeByte(char32_t c, char& byte) {
  if (c < 0x80) {
    byte = static_cast<char>(c);
    return true;
  }
  // Without this, U+FFFD in the input would be encoded as 0x98.
  if (c == kUnassigned) return false;
  for (int i = 0; i < 128; ++i) {
    if (kHighHalf[i] == c) {
      // The index is the byte's distance from 0x80: 0x0410 stands at index 64 and gives 0xC0.
      byte = static_cast<char>(0x80 + i);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string Cp1251ToUtf8(std::string_view cp1251) {
  std::string out;
  // Two bytes suit Cyrillic letters; characters that need three, such as U+20AC, may make the
  // string grow further.
  out.reserve(cp1251.size() * 2);
  for (const char byte : cp1251) {
    // Where char is signed, a high byte would be negative and index outside the table.
    const auto b = static_cast<uint8_t>(byte);
    AppendUtf8(out, b < 0x80 ? char32_t{b} : char32_t{kHighHalf[b - 0x80]});
  }
  return out;
}

bool Utf8ToCp1251(std::string_view utf8, std::string& out) {
  // Emptied before any reading, so `utf8` must not be a view of `out` itself.
  out.clear();
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t c;
    char byte;
    // The order matters: `c` is set only once NextCodePoint has succeeded, and EncodeByte reads
    // it.
    if (!NextCodePoint(utf8, pos, c) || !EncodeByte(c, byte)) return false;
    out.push_back(byte);
  }
  return true;
}

}  // namespace tvn::text
