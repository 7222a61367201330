// smtp_session.h - one SMTP dialogue that delivers the report mail: the
// `smtp_session` record, `smtp_send_line` and `smtp_session_run`.
//
// The dialogue reads the server's greeting before it says anything, then
// one complete reply (multi-line replies included) after every command,
// each within the session's time limit, acts on the extensions the server
// names in its EHLO reply, and stops at the first reply that refuses the
// mail.  What it hands back for printing holds no control bytes, and the
// replies of the AUTH exchange are shown without what they echo of the
// login or password (plain or encoded).  Used on the console tool's main
// thread, one session at a time.
#ifndef TVN_MAIL_SMTP_SESSION_H
#define TVN_MAIL_SMTP_SESSION_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mail.h"
#include "mail/smtp_platform.h"

namespace tvn::mail {

// Room of `result_text`, its terminating NUL included; later replies are
// cut to what still fits.
inline constexpr std::size_t kResultTextRoom = 8192;
// Bytes taken from the connection per receive.
inline constexpr std::size_t kReceiveRoom = 512;
// A reply that grows past this without ending is a broken server.
inline constexpr std::size_t kReplyLimit = 64 * 1024;

// Content selectors.
inline constexpr int32_t kCharsetWindows1251 = 0;
inline constexpr int32_t kCharsetKoi8r = 1;
inline constexpr int32_t kContentHtml = 0;
inline constexpr int32_t kContentPlain = 1;

// What the server offers in its reply to EHLO (nothing after HELO).
struct ServerExtensions {
  bool starttls = false;
  bool auth = false;  // AUTH with any mechanisms
  bool auth_login = false;
  bool auth_plain = false;
  bool eight_bit_mime = false;
};

// Reads the keywords of a complete EHLO reply (its first line is the
// greeting, each further line one keyword with its parameters).
ServerExtensions ParseEhloReply(std::string_view reply);

// A form of the login or password that a server may echo in its AUTH
// replies; a plain form counts only where it stands as a word of its own.
struct AuthEcho {
  std::string text;
  bool whole_word = false;
};

// One dialogue.  The text fields refer to texts the caller owns, which must
// outlive the run; the session copies none of them.  The connection's
// protection and time limits are read from `settings` as they stand.
struct smtp_session {
  smtp_session(SmtpTransport& transport, const SmtpSettings& smtp_settings)
      : sock(&transport),
        server(smtp_settings.server),
        port(smtp_settings.port),
        login(smtp_settings.login),
        password(smtp_settings.password),
        from(smtp_settings.from),
        to(smtp_settings.to),
        settings(smtp_settings) {}

  SmtpTransport* sock;  // the connection to the server
  // While set, one reply is read after each line that is sent.  Cleared by
  // the "354" reply to DATA while the message goes out, set again for the
  // end of data.
  bool read_replies = false;
  std::string_view server;
  int port;  // the low 16 bits are used
  // The host's domain name as the system gives it; the run greets with it
  // when it is a fully qualified domain, else with the address literal of
  // the connection's local address, and puts the result in `helo_name`.
  std::string_view host_domain;
  std::string helo_name;
  std::string_view login;
  std::string_view password;
  std::string_view from;
  std::string_view to;
  std::string_view subject;
  std::string_view body;  // LF line ends; any size
  // Everything read from the server, in arrival order, at most
  // kResultTextRoom - 1 bytes; NUL bytes arrive as blanks.
  std::string result_text;
  int32_t charset =
      kCharsetWindows1251;              // 0 windows-1251, 1 KOI8-R, else UTF-8
  int32_t content_type = kContentHtml;  // 0 text/html, else text/plain

  const SmtpSettings& settings;  // TLS, CA file and time limits
  const MailWarningSink* warn = nullptr;  // none: warnings are dropped

  // Filled by the run: one English line when the mail was not accepted.
  std::string failure;

  // Working state of the run.
  std::string pending;           // received bytes past the last complete reply
  std::string last_reply;        // the last complete reply, CR LF kept
  std::string_view step;         // what the line being sent is, for messages
  bool connection_lost = false;  // a send or receive failed: say no more
  std::string greeting_line;     // "EHLO name" or "HELO name" as sent
  ServerExtensions extensions;   // from the last EHLO reply
  // Set while the AUTH exchange runs: its replies are kept and shown
  // without `auth_echoes`, what a server may echo of the login.
  bool in_auth = false;
  std::vector<AuthEcho> auth_echoes;  // wiped at the end
};

// Sends `text` followed by CR LF.  While `read_replies` is set, then reads
// one complete reply within the reply time limit and appends it to
// `result_text`; a reply that begins with "354" clears `read_replies`.
// Returns the reply's code, 0 when no reply was to be read, or -1 when the
// connection failed (the session's `failure` then says how).
int smtp_send_line(std::string_view text, smtp_session& session);

// Runs the whole dialogue on `session.sock`: connect, greeting, EHLO (HELO
// when the server knows no EHLO), STARTTLS and EHLO again when asked for,
// AUTH when credentials are set and the server offers it, MAIL FROM, RCPT
// TO, DATA, the message, the end of data, QUIT; closes the connection.  Afterwards `result_text` holds what
// the server sent and `failure` is empty exactly when the server accepted
// the message.
void smtp_session_run(smtp_session& session);

// SendMail over the given transport (the native one in SendMail itself),
// with the host's domain name given (SendMail asks the system).
MailOutcome SendMailWith(SmtpTransport& transport, const SmtpSettings& settings,
                         std::string_view host_domain, std::string_view subject,
                         std::string_view body, const MailWarningSink& warn);

}  // namespace tvn::mail

#endif  // TVN_MAIL_SMTP_SESSION_H
