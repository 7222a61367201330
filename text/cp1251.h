// cp1251.h - conversion of clock names between windows-1251 bytes and
// Unicode text (UTF-8).  Names travel and are stored as windows-1251; the
// console and the window show them in Unicode.  Pure functions, any thread.
#ifndef TVN_TEXT_CP1251_H
#define TVN_TEXT_CP1251_H

#include <string>
#include <string_view>

namespace tvn::text {

// Every byte has a meaning; the one unassigned byte (0x98) becomes U+FFFD.
std::string Cp1251ToUtf8(std::string_view cp1251);

// False when `utf8` is not valid UTF-8 or holds a character windows-1251
// cannot represent; `out` is then unspecified.
bool Utf8ToCp1251(std::string_view utf8, std::string& out);

}  // namespace tvn::text

#endif  // TVN_TEXT_CP1251_H
