// terminal_text_win32.cpp - windows-1251 to a console's code page with the
// system's own converters (MultiByteToWideChar, WideCharToMultiByte).
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "text/forms.h"
#include "text/terminal_text.h"

namespace tvn::text {
namespace {

constexpr char kUnprintable = '?';
constexpr UINT kCp1251 = 1251;

// "CP866", "cp1251", "UTF-8": the code page number, 0 when not one.
UINT CodePageOf(const char* charset) {
  if (_stricmp(charset, "UTF-8") == 0 || _stricmp(charset, "UTF8") == 0)
    return CP_UTF8;
  if (_strnicmp(charset, "CP", 2) != 0) return 0;
  char* end = nullptr;
  const unsigned long number = std::strtoul(charset + 2, &end, 10);
  if (end == charset + 2 || *end != 0 || number == 0 || number > 65535)
    return 0;
  return static_cast<UINT>(number);
}

std::string AsciiOnly(std::string_view cp1251) {
  std::string out(cp1251);
  for (char& c : out)
    if (static_cast<unsigned char>(c) >= 0x80 || IsControl(c)) c = kUnprintable;
  return out;
}

// One letter: windows-1251 byte to UTF-16 to the target code page; a letter
// the target lacks (the system would put a look-alike or its default
// character) becomes '?'.
void AppendLetter(std::string& out, char byte, UINT code_page) {
  wchar_t wide = 0;
  if (MultiByteToWideChar(kCp1251, MB_ERR_INVALID_CHARS, &byte, 1, &wide, 1) !=
      1) {
    out.push_back(kUnprintable);
    return;
  }
  char buffer[8];
  BOOL used_default = FALSE;
  const bool utf8 = code_page == CP_UTF8;
  const int written = WideCharToMultiByte(
      code_page, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, &wide, 1, buffer,
      sizeof buffer, nullptr, utf8 ? nullptr : &used_default);
  if (written <= 0 || used_default) {
    out.push_back(kUnprintable);
    return;
  }
  out.append(buffer, static_cast<std::size_t>(written));
}

}  // namespace

std::string Cp1251ToTerminal(std::string_view cp1251, const char* charset) {
  const UINT code_page = charset == nullptr ? 0 : CodePageOf(charset);
  if (code_page == 0 || !IsValidCodePage(code_page)) return AsciiOnly(cp1251);
  std::string out;
  for (const char byte : cp1251) {
    if (IsControl(byte)) {
      out.push_back(kUnprintable);
    } else if (static_cast<unsigned char>(byte) < 0x80) {
      out.push_back(byte);
    } else {
      AppendLetter(out, byte, code_page);
    }
  }
  return out;
}

}  // namespace tvn::text
