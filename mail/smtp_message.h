// smtp_message.h - the text forms of the report message on the wire: safe
// single-line values for commands and header lines, the encoded subject,
// and the body with CR LF line ends and dot-stuffing.
// Pure functions, any thread.
#ifndef TVN_MAIL_SMTP_MESSAGE_H
#define TVN_MAIL_SMTP_MESSAGE_H

#include <cstdint>
#include <string>
#include <string_view>

namespace tvn::mail {

// The MIME name of a charset selector: 0 windows-1251, 1 KOI8-R, any other
// value UTF-8.
std::string_view CharsetName(int32_t charset);

// `text` without CR, LF and NUL bytes, so that a value from a file or from
// the network cannot end a command or header line early.
std::string SingleLine(std::string_view text);

// A header field's value: printable ASCII stays as it is; anything else
// becomes RFC 2047 "B" encoded words in `charset`, folded with CR LF and a
// blank so that no line of the field passes 76 characters (with the field
// name "Subject: " in front).  Multi-byte UTF-8 characters are never split
// between words.  Line breaks in `text` end up encoded, never raw.
std::string EncodeHeaderText(std::string_view text, int32_t charset);

// The body as it goes out between DATA and the end of data: every line end
// (LF, CR LF or a lone CR) becomes CR LF, and every line that begins with
// "." gets a second one (RFC 5321, 4.5.2), so that no text of the body can
// end the message.  Adds no line end of its own at the end.
std::string PrepareBody(std::string_view body);

}  // namespace tvn::mail

#endif  // TVN_MAIL_SMTP_MESSAGE_H
