// smtp_message.h - the text forms of the report message on the wire: safe
// single-line values for commands and header lines, the greeting's name, the
// Date and Message-ID fields, the encoded subject, the body with CR LF line
// ends and dot-stuffing, and the server's words made fit for a terminal.
// Pure functions, any thread.
#ifndef TVN_MAIL_SMTP_MESSAGE_H
#define TVN_MAIL_SMTP_MESSAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/smtp_platform.h"

namespace tvn::mail {

// The MIME name of a charset selector: 0 windows-1251, 1 KOI8-R, any other
// value UTF-8.
std::string_view CharsetName(int32_t charset);

// `text` without CR, LF and NUL bytes, so that a value from a file or from
// the network cannot end a command or header line early.
std::string SingleLine(std::string_view text);

// The addresses of a recipient list ("a@x, b@y"), separated by commas,
// semicolons or blanks, in order; empty parts are skipped.
std::vector<std::string_view> SplitRecipients(std::string_view list);

// Longest line of the message, without its CR LF (RFC 5322, 2.1.1).
inline constexpr std::size_t kMaxLineLength = 998;

// True when `name` is a fully qualified domain name as RFC 5321 writes one:
// at least two labels of letters, digits and inner hyphens, each of 1 to 63
// characters, 255 at most in all, the last one not all digits.  A final
// dot is allowed.
bool IsFullyQualifiedDomain(std::string_view name);

// What follows EHLO or HELO (RFC 5321, 4.1.1.1): `domain` when it is a
// fully qualified domain name (without a final dot), otherwise the address
// literal of `local_address` ("[192.0.2.10]", "[IPv6:2001:db8::1]").
std::string GreetingName(std::string_view domain,
                         std::string_view local_address);

// The local time, broken down, with its offset from UTC.
struct LocalTimeParts {
  int year = 2000;
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int weekday = 6;  // 0 Sunday .. 6 Saturday
  int hour = 0;
  int minute = 0;
  int second = 0;
  int utc_offset_minutes = 0;  // east of UTC positive
};

// The Date field's value (RFC 5322, 3.3): "Wed, 05 Mar 2014 07:08:09 +0300".
std::string FormatMessageDate(const LocalTimeParts& time);

// A Message-ID value "<YYYYMMDDhhmmss.RANDOM@RIGHT>", RIGHT being the
// greeting's name (a domain or an address literal).
std::string FormatMessageId(const LocalTimeParts& time, uint64_t random,
                            std::string_view right);

// `text` with every control character (text::FirstCharacter: control
// bytes and C1 controls) shown as one "?", except line ends when
// `keep_line_ends` is set, which are then LF alone (a CR LF pair becomes
// LF, a lone CR a "?"): what a server sent, fit to be printed on a
// terminal or a journal, where it could otherwise move the cursor, clear
// the screen or overwrite a line.
std::string PrintableText(std::string_view text, bool keep_line_ends);

// A header field's value: printable ASCII stays as it is; anything else
// becomes RFC 2047 "B" encoded words in `charset`, folded with CR LF and a
// blank so that no line of the field passes 76 characters (with the field
// name "Subject: " in front).  Multi-byte UTF-8 characters are never split
// between words.  Line breaks in `text` end up encoded, never raw.
std::string EncodeHeaderText(std::string_view text, int32_t charset);

// The body as it goes out between DATA and the end of data: every line end
// (LF, CR LF or a lone CR) becomes CR LF, and every line that begins with
// "." gets a second one (RFC 5321, 4.5.2), so that no text of the body can
// end the message.  A line that would pass kMaxLineLength bytes on the wire
// is broken into lines that do not.  Adds no line end of its own at the end.
std::string PrepareBody(std::string_view body);

}  // namespace tvn::mail

#endif  // TVN_MAIL_SMTP_MESSAGE_H
