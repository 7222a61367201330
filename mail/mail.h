// mail.h - the report mail library's interface: the SMTP settings file and
// the sending of one message.
//
// Called on the console tool's main thread: the settings reader while the
// command line is handled, the sender once from the report step.  The
// reader lives in smtp_settings.cpp, the sender in smtp_session.cpp.
#ifndef TVN_MAIL_MAIL_H
#define TVN_MAIL_MAIL_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tvn::files {
class FileSystem;
}

namespace tvn::mail {

// How the connection to the server is protected.
enum class SmtpTls {
  kNone,      // plain SMTP ("tls=none", also when the key is absent)
  kStartTls,  // plain connect, EHLO, STARTTLS, then the dialogue ("starttls")
  kImplicit,  // TLS from the first byte, usually port 465 ("smtps")
};

// Room of each text setting, without a terminating NUL.
inline constexpr std::size_t kServerRoom = 127;
inline constexpr std::size_t kLoginRoom = 63;
inline constexpr std::size_t kPasswordRoom = 63;
inline constexpr std::size_t kAddressRoom = 127;  // each address
// Recipients of one mail at most (every server takes at least 100).
inline constexpr std::size_t kMaxRecipients = 100;

struct SmtpSettings {
  std::string server;    // host name or dotted IPv4 address, <= 127 bytes
  int port = 0;          // 0..65535; 0 (no "port=" line) cannot connect
  std::string login;     // AUTH LOGIN name, <= 63 bytes
  std::string password;  // AUTH LOGIN password, <= 63 bytes
  std::string from;      // sender address, <= 127 bytes
  // The recipients as the To field shows them, separated by ", "
  // ("a@example.com, b@example.com"), each <= 127 bytes; the sender
  // takes commas, semicolons and blanks as separators.
  std::string to;
  SmtpTls tls = SmtpTls::kNone;
  std::string ca_file;  // PEM file of trusted CAs; empty: the system's store

  // Time limits; not read from the file.  Connecting (with resolution's
  // result in hand) and any TLS handshake must finish within
  // `connect_timeout`; every complete server reply must arrive within
  // `reply_timeout`, the reply to the end of the message within
  // `data_end_timeout` (servers scan the message before they answer).
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds reply_timeout{30'000};
  std::chrono::milliseconds data_end_timeout{120'000};
};

// Receives one English warning line (without line end) for the console.
// The password or its encoded form is never part of it.
using MailWarningSink = std::function<void(std::string_view)>;

// The default sink: "warning: <text>\n" on standard error.
void PrintMailWarning(std::string_view text);

// Puts the defaults in place (forgetting an earlier password), then reads
// the settings file at `path`.  False when the file cannot be opened (the
// defaults then stay).  Warns through `warn` about refused lines (a line
// longer than 1023 bytes, a value longer than its room, an unknown "tls="
// value) and about a file that sets a password while other users may read
// or change it.  Once a password is read, the process keeps its memory out
// of core dumps.  A build without TLS (Windows) refuses "tls=starttls" and
// "tls=smtps" with a warning and returns false, so no mail is sent.
bool ReadSmtpSettings(const std::string& path, SmtpSettings& settings,
                      const MailWarningSink& warn = PrintMailWarning);
// The same through `fs` (the console tool notes why a file was unreadable).
bool ReadSmtpSettings(files::FileSystem& fs, const std::string& path,
                      SmtpSettings& settings, const MailWarningSink& warn);

struct MailOutcome {
  std::string result_text;  // everything the server sent, in order
  std::string failure;      // one English line when the mail was not accepted
};

// Runs the SMTP dialogue for one message (plain text, windows-1251, 8bit):
// greets with the host's fully qualified domain name or the address
// literal of the connection, logs in only when a login or password is set
// and the server offers AUTH, names every recipient of `to` in a RCPT TO
// of its own, adds Date and Message-ID, sends the subject as an encoded
// word and the body with CR LF line ends and dot-stuffing.  The message
// goes when the server accepts at least one recipient.  Warns through
// `warn` before a password goes out on a connection without TLS, when a
// login is set but the server offers no AUTH, and about each recipient the
// server refused while it accepted another.  The texts
// returned hold no control bytes (but LF line ends), and the server's
// replies to AUTH are shown without what they echo of the login or the
// password, plain or encoded.
// Returns within the settings' time limits (name resolution aside, which
// the system bounds).
MailOutcome SendMail(const SmtpSettings& settings, std::string_view subject,
                     std::string_view body,
                     const MailWarningSink& warn = PrintMailWarning);

// Overwrites the password in `settings` and empties it: call it once the
// mail is sent or no longer wanted.
void ForgetPassword(SmtpSettings& settings);

}  // namespace tvn::mail

#endif  // TVN_MAIL_MAIL_H
