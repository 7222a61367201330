// forms.h - the text forms every program shares: a MAC and an IPv4 address
// as the clocks' users read them, printf into a std::string, the blanks of
// formatted input, and the control bytes and characters of outside text.
//
// Pure functions, any thread.
#ifndef TVN_TEXT_FORMS_H
#define TVN_TEXT_FORMS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tvn::text {

// "%02X:%02X:%02X:%02X:%02X:%02X"
std::string MacToStr(const uint8_t mac[6]);
// "%d.%d.%d.%d", the first byte first.
std::string IpToStr(const uint8_t ip[4]);

// printf-style formatting into a std::string, for the programs' fixed
// formats.
std::string Format(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// The blanks that scanf skips and that end a value: space, tab, LF, VT, FF
// and CR (isspace in the C locale, whatever the program's locale).
inline bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// The control bytes: below 0x20, and DEL.  Shown as '?' wherever text from
// outside reaches a terminal, the result log or the mail, since they could
// steer a terminal (escape sequences) or end a line.
inline bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// `text` with every control byte (IsControl) shown as '?', for text from
// outside (a clock's name) on its way to a terminal, a log or a message.
std::string ControlBytesShown(std::string_view text);

// The character that begins `text`, for text that may be UTF-8 or any
// ISO 8859 charset, such as a server's replies (not for windows-1251, whose
// letters use the bytes 0x80 to 0x9F): a well-formed UTF-8 character whole,
// otherwise one byte.  A control is a control byte (IsControl), a C1
// control written in UTF-8 (C2 80 to C2 9F), or a byte 0x80 to 0x9F that is
// not part of a well-formed UTF-8 character, which a terminal in an 8-bit
// mode takes as a C1 control (0x9B begins an escape sequence there).
struct LeadingCharacter {
  std::size_t length = 0;  // 0 only for empty text
  bool control = false;
};
LeadingCharacter FirstCharacter(std::string_view text);

}  // namespace tvn::text

#endif  // TVN_TEXT_FORMS_H
