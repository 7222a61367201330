// terminal_text.h - windows-1251 names made printable on a terminal.
//
// The console tool prints clock names in its terminal's character set
// (for a UTF-8 locale: UTF-8; for a Cyrillic OEM terminal: its code page).
// Pure function, any thread.
#ifndef TVN_TEXT_TERMINAL_TEXT_H
#define TVN_TEXT_TERMINAL_TEXT_H

#include <string>
#include <string_view>

namespace tvn::text {

// Converts `cp1251` into the character set named `charset` (an iconv name
// such as "UTF-8", "CP866" or "ASCII", for example from
// nl_langinfo(CODESET)).  A byte without a counterpart there becomes '?',
// and so does every control byte (0x00..0x1F, 0x7F), which could otherwise
// steer the terminal; when the character set is unknown, printable ASCII
// is kept and every other byte becomes '?'.
std::string Cp1251ToTerminal(std::string_view cp1251, const char* charset);

}  // namespace tvn::text

#endif  // TVN_TEXT_TERMINAL_TEXT_H
