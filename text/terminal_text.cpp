// terminal_text.cpp - windows-1251 to a terminal's character set via iconv.
#include "text/terminal_text.h"

#include <iconv.h>

#include "text/forms.h"

namespace tvn::text {
namespace {

constexpr char kUnprintable = '?';

std::string AsciiOnly(std::string_view cp1251) {
  std::string out(cp1251);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80 || IsControl(c)) {
      c = kUnprintable;
    }
  }
  return out;
}

// One byte at a time, so that an unconvertible byte costs only itself.
// Names are at most 31 bytes, so the cost of single-byte calls is nil.
std::string Convert(iconv_t cd, std::string_view cp1251) {
  std::string out;
  for (const char byte : cp1251) {
    if (IsControl(byte)) {
      out.push_back(kUnprintable);
      continue;
    }
    char in_byte = byte;
    char buffer[16];
    char* in = &in_byte;
    std::size_t in_left = 1;
    char* put = buffer;
    std::size_t put_left = sizeof buffer;
    if (iconv(cd, &in, &in_left, &put, &put_left) == static_cast<size_t>(-1)) {
      iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset any shift state
      out.push_back(kUnprintable);
      continue;
    }
    out.append(buffer, static_cast<std::size_t>(put - buffer));
  }
  // Close a stateful output encoding's shift sequence.
  char buffer[16];
  char* put = buffer;
  std::size_t put_left = sizeof buffer;
  if (iconv(cd, nullptr, nullptr, &put, &put_left) != static_cast<size_t>(-1)) {
    out.append(buffer, static_cast<std::size_t>(put - buffer));
  }
  return out;
}

}  // namespace

std::string Cp1251ToTerminal(std::string_view cp1251, const char* charset) {
  if (charset == nullptr) return AsciiOnly(cp1251);
  const iconv_t cd = iconv_open(charset, "CP1251");
  if (cd == reinterpret_cast<iconv_t>(-1)) return AsciiOnly(cp1251);
  std::string out = Convert(cd, cp1251);
  iconv_close(cd);
  return out;
}

}  // namespace tvn::text
