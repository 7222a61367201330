// smtp_session.cpp - the SMTP dialogue of the report mail, see
// smtp_session.h, and SendMail of mail.h.
#include "mail/smtp_session.h"

#include <cstdio>
#include <ctime>
#include <random>

#include "local_clock/wall_clock.h"
#include "mail/base64.h"
#include "mail/secret_memory.h"
#include "mail/smtp_message.h"

namespace tvn::mail {
namespace {

constexpr std::string_view kGreeting = "the greeting";
constexpr std::string_view kHidden = "<hidden>";

SmtpDeadline DeadlineAfter(std::chrono::milliseconds limit) {
  return SmtpClock::now() + limit;
}

std::string Endpoint(const smtp_session& s) {
  return std::string(SingleLine(s.server)) + ":" +
         std::to_string(static_cast<uint16_t>(s.port));
}

std::string Seconds(std::chrono::milliseconds limit) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", limit.count() / 1000.0);
  return text;
}

// Whether `text` holds `form` where it stands as a word of its own: the
// bytes around it are not letters or digits.
bool IsWordAt(std::string_view text, std::size_t at, std::size_t size) {
  const auto alphanumeric = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9');
  };
  return (at == 0 || !alphanumeric(text[at - 1])) &&
         (at + size == text.size() || !alphanumeric(text[at + size]));
}

// `text` with what the AUTH exchange may echo replaced by "<hidden>": the
// encoded forms wherever they stand, the plain login and password where
// they stand as words (a short password must not eat the server's words).
std::string WithoutAuthEchoes(const smtp_session& s, std::string_view text) {
  std::string clean(text);
  for (const AuthEcho& echo : s.auth_echoes) {
    const std::string& form = echo.text;
    if (form.empty()) continue;
    for (std::size_t at = 0;
         (at = clean.find(form, at)) != std::string::npos;) {
      if (echo.whole_word && !IsWordAt(clean, at, form.size())) {
        ++at;
        continue;
      }
      clean.replace(at, form.size(), kHidden);
      at += kHidden.size();
    }
  }
  return clean;
}

// A reply as it may be kept and shown: inside the AUTH exchange without
// what the server echoes of the login.
std::string ReplyAsKept(const smtp_session& s, std::string_view reply) {
  return s.in_auth ? WithoutAuthEchoes(s, reply) : std::string(reply);
}

// The first line of the last reply, fit for a one-line message.
std::string ReplyForMessage(const smtp_session& s) {
  std::string_view first(s.last_reply);
  first = first.substr(0, first.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  // Other control bytes, NUL among them, show as "?" as in the reply text.
  std::string line = ReplyAsKept(s, PrintableText(first, false));
  constexpr std::size_t kShown = 200;
  if (line.size() > kShown) line.resize(kShown);
  return line;
}

// Records the first failure of the run; later ones follow from it.
void Fail(smtp_session& s, const std::string& what) {
  if (s.failure.empty()) {
    s.failure = "mail not sent: " + PrintableText(what, false);
  }
}

// Records a failed send (`sending`) or receive of the current step.
void FailConnection(smtp_session& s, const TransportStatus& status,
                    std::chrono::milliseconds limit, bool sending) {
  s.connection_lost = true;
  const std::string where = Endpoint(s);
  const bool greeting = s.step == kGreeting;
  const std::string step(s.step);
  switch (status.error) {
    case TransportError::kTimedOut:
      if (sending) {
        Fail(s, "could not send " + step + " to " + where + " within " +
                    Seconds(limit));
      } else if (greeting) {
        Fail(s, "no greeting from " + where + " within " + Seconds(limit));
      } else {
        Fail(s, "no reply to " + step + " from " + where + " within " +
                    Seconds(limit));
      }
      return;
    case TransportError::kClosed:
      Fail(s, where + " closed the connection " +
                  (sending    ? "while " + step + " was being sent"
                   : greeting ? std::string("before its greeting")
                              : "before answering " + step));
      return;
    case TransportError::kNone:
    case TransportError::kResolve:
    case TransportError::kConnect:
    case TransportError::kTls:
    case TransportError::kIo:
      break;
  }
  Fail(s, "the connection to " + where + " failed at " + step + ": " +
              status.detail);
}

// Appends a complete reply (or what came of one) to `result_text`, fit for
// printing, within the room.
void AppendResult(smtp_session& s, std::string_view received) {
  const std::size_t room = kResultTextRoom - 1 - s.result_text.size();
  // Masked once more as printed: a control byte shown as "?" could make
  // the text equal to a password that holds a "?".
  s.result_text +=
      ReplyAsKept(s, PrintableText(ReplyAsKept(s, received), true))
          .substr(0, room);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads one complete reply: lines "ddd-text" continue it, the first line
// that does not ends it.  Returns its code (0 for a line without one), or
// -1 when the connection failed first.
int ReadReply(smtp_session& s, std::chrono::milliseconds limit) {
  const SmtpDeadline deadline = DeadlineAfter(limit);
  for (;;) {
    std::size_t line_start = 0;
    for (std::size_t end;
         (end = s.pending.find('\n', line_start)) != std::string::npos;) {
      const std::string_view line(s.pending.data() + line_start,
                                  end - line_start);
      line_start = end + 1;
      const bool coded = line.size() >= 3 && IsDigit(line[0]) &&
                         IsDigit(line[1]) && IsDigit(line[2]);
      if (coded && line.size() > 3 && line[3] == '-') continue;
      const int code =
          coded ? (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0')
                : 0;
      s.last_reply = ReplyAsKept(s, s.pending.substr(0, line_start));
      s.pending.erase(0, line_start);
      AppendResult(s, s.last_reply);
      return code;
    }
    if (s.pending.size() > kReplyLimit) {
      AppendResult(s, s.pending);
      s.pending.clear();
      s.connection_lost = true;
      Fail(s,
           Endpoint(s) + " sent an over-long reply to " + std::string(s.step));
      return -1;
    }
    char buffer[kReceiveRoom];
    std::size_t received = 0;
    const TransportStatus status =
        s.sock->Receive(buffer, sizeof buffer, received, deadline);
    if (!status.ok()) {
      AppendResult(s, s.pending);  // a partial reply is still worth showing
      s.pending.clear();
      FailConnection(s, status, limit, false);
      return -1;
    }
    s.pending.append(buffer, received);
  }
}

int SendLine(smtp_session& s, std::string_view text,
             std::chrono::milliseconds limit) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text).append("\r\n");
  const TransportStatus sent =
      s.sock->SendAll(line, DeadlineAfter(s.settings.reply_timeout));
  Wipe(line.data(), line.size());  // it may hold the encoded password
  if (!sent.ok()) {
    FailConnection(s, sent, s.settings.reply_timeout, true);
    return -1;
  }
  if (!s.read_replies) return 0;
  const int code = ReadReply(s, limit);
  if (code == 354) s.read_replies = false;
  return code;
}

// Sends one command and reads its reply.
int Command(smtp_session& s, std::string_view step, std::string_view text) {
  s.step = step;
  return smtp_send_line(text, s);
}

bool Positive(int code) { return code >= 200 && code < 300; }

// Records a reply other than the one `step` needs.  Returns false so that
// the caller can stop with it.
bool Refused(smtp_session& s, int code, std::string_view step) {
  if (code < 0) return false;  // the connection failure is recorded already
  const std::string reply = ReplyForMessage(s);
  if (step == kGreeting) {
    Fail(s, code >= 400 ? "the server refused the connection: " + reply
                        : "unexpected greeting: " + reply);
  } else if (code >= 400) {
    Fail(s, "the server refused " + std::string(step) + ": " + reply);
  } else {
    Fail(s, "unexpected reply to " + std::string(step) + ": " + reply);
  }
  return false;
}

// Ends the dialogue politely while the connection still works; its outcome
// changes nothing.
void Quit(smtp_session& s) {
  if (s.connection_lost) return;
  const std::string failure = s.failure;
  s.read_replies = true;
  Command(s, "QUIT", "QUIT");
  s.failure = failure;
}

// EHLO, or HELO when the server does not know EHLO (500, 502); any other
// refusal ends the mail with a line that names the argument refused.
bool Greet(smtp_session& s) {
  s.extensions = {};
  s.greeting_line = "EHLO " + s.helo_name;
  int code = Command(s, s.greeting_line, s.greeting_line);
  if (Positive(code)) {
    s.extensions = ParseEhloReply(s.last_reply);
    return true;
  }
  if (code == 500 || code == 502) {
    s.greeting_line = "HELO " + s.helo_name;
    code = Command(s, s.greeting_line, s.greeting_line);
  }
  return Positive(code) || Refused(s, code, s.step);
}

// EHLO, STARTTLS and the handshake.  A refusal ends the dialogue with QUIT;
// a failed handshake leaves nothing to say on the connection.
bool StartTlsOnConnection(smtp_session& s) {
  if (!Greet(s)) {
    Quit(s);
    return false;
  }
  if (!s.extensions.starttls) {
    Fail(s, "the server does not offer STARTTLS");
    Quit(s);
    return false;
  }
  const int code = Command(s, "STARTTLS", "STARTTLS");
  if (code != 220) {
    Refused(s, code, "STARTTLS");
    Quit(s);
    return false;
  }
  // Bytes that came before the handshake were not protected by it; taking
  // them as replies later would let a man in the middle inject them.
  if (!s.pending.empty()) {
    Fail(s, Endpoint(s) + " sent data after its STARTTLS reply");
    return false;
  }
  const TransportStatus started =
      s.sock->StartTls(std::string(s.server), std::string(s.settings.ca_file),
                       DeadlineAfter(s.settings.connect_timeout));
  if (!started.ok()) {
    Fail(s, "TLS with " + Endpoint(s) + " failed: " + started.detail);
    return false;
  }
  return true;
}

void WarnIfPlainText(smtp_session& s) {
  if (!s.password.empty() && !s.sock->UsesTls() && s.warn != nullptr &&
      *s.warn) {
    (*s.warn)(
        "the SMTP password is about to be sent on a connection "
        "without TLS (set tls=starttls or tls=smtps in the SMTP "
        "settings)");
  }
}

// Logs in when a login or a password is set and the server offers AUTH:
// LOGIN when offered, else PLAIN.  Without credentials nothing is sent.
// With credentials but no usable AUTH on this connection the mail goes on
// (a relay may trust the sender's network) after a warning, and MAIL FROM
// decides.
bool LogIn(smtp_session& s, const char* login64, const char* password64,
           const char* plain64) {
  if (s.login.empty() && s.password.empty()) return true;
  const ServerExtensions& offered = s.extensions;
  if (!offered.auth_login && !offered.auth_plain) {
    if (s.warn != nullptr && *s.warn) {
      (*s.warn)(offered.auth
                    ? "the server offers neither AUTH LOGIN nor AUTH PLAIN, "
                      "so the SMTP login was not used"
                    : "the server offered no AUTH, so the SMTP login was not "
                      "used");
    }
    return true;
  }
  int code;
  if (offered.auth_login) {
    code = Command(s, "AUTH LOGIN", "AUTH LOGIN");
    if (code == 334) code = Command(s, "the login name", login64);
    if (code == 334) {
      WarnIfPlainText(s);
      code = Command(s, "the password", password64);
    }
  } else {
    WarnIfPlainText(s);
    code = Command(s, "AUTH PLAIN", std::string("AUTH PLAIN ") + plain64);
  }
  if (code < 0) return false;
  if (Positive(code)) return true;
  if (code >= 400) {
    Fail(s, "the server refused the login at " + std::string(s.step) + ": " +
                ReplyForMessage(s));
    return false;
  }
  return Refused(s, code, s.step);
}

// LogIn with the AUTH exchange's replies masked, its failure included.
bool Authenticate(smtp_session& s, const char* login64,
                  const char* password64, const char* plain64) {
  s.in_auth = true;
  const bool logged_in = LogIn(s, login64, password64, plain64);
  s.in_auth = false;
  return logged_in;
}

// The PC's local time now, for the Date and Message-ID fields.
LocalTimeParts LocalTimeNow() {
  local_clock::WallClock& clock = local_clock::SystemWallClock();
  const int64_t seconds = clock.Now().seconds;
  const std::tm local = clock.LocalCalendar(seconds);
  LocalTimeParts parts;
  parts.year = local.tm_year + 1900;
  parts.month = local.tm_mon + 1;
  parts.day = local.tm_mday;
  parts.weekday = local.tm_wday;
  parts.hour = local.tm_hour;
  parts.minute = local.tm_min;
  parts.second = local.tm_sec;
  parts.utc_offset_minutes = local_clock::UtcOffsetMinutes(local, seconds);
  return parts;
}

void SendMessage(smtp_session& s) {
  s.step = "the message";
  const LocalTimeParts now = LocalTimeNow();
  std::random_device random_source;
  const uint64_t random =
      (uint64_t{random_source()} << 32) | uint64_t{random_source()};
  const std::string from = SingleLine(s.from);
  const std::string content_type =
      std::string(s.content_type == kContentHtml
                      ? "Content-Type: text/html; "
                      : "Content-Type: text/plain; ") +
      "charset=" + std::string(CharsetName(s.charset));
  const std::string lines[] = {
      "From: " + from,
      "To: " + SingleLine(s.to),
      "Reply-To: " + from,
      "Subject: " + EncodeHeaderText(s.subject, s.charset),
      "Date: " + FormatMessageDate(now),
      "Message-ID: " + FormatMessageId(now, random, s.helo_name),
      "MIME-Version: 1.0",
      content_type,
      "Content-Transfer-Encoding: 8bit",
      "",  // ends the header
      "",  // an empty first line of the body
      PrepareBody(s.body),
      "",
  };
  for (const std::string& line : lines) {
    if (smtp_send_line(line, s) < 0) return;
  }
  s.read_replies = true;
  s.step = "the end of data";
  const int code = SendLine(s, ".", s.settings.data_end_timeout);
  if (code < 0 || Positive(code)) return;
  const std::string reply = ReplyForMessage(s);
  Fail(s, code >= 400
              ? "the server rejected the message at the end of data: " + reply
              : "unexpected reply at the end of data: " + reply);
}

// One RCPT TO for each recipient (an empty list names the empty address,
// which the server refuses).  The mail goes on when at least one is
// accepted, with a warning for each refused one; when none is, the failure
// names them all.  False when the dialogue is over.
bool NameRecipients(smtp_session& s) {
  std::vector<std::string_view> recipients = SplitRecipients(s.to);
  if (recipients.empty()) recipients.emplace_back();
  std::vector<std::string> refusals;  // "address: reply"
  int last_code = 0;
  for (const std::string_view recipient : recipients) {
    const std::string address = SingleLine(recipient);
    last_code = Command(s, "RCPT TO", "RCPT TO:<" + address + ">");
    if (last_code < 0) return false;
    if (last_code == 354) {  // a broken server: its next replies are lost
      Refused(s, last_code, "RCPT TO");
      Quit(s);
      return false;
    }
    if (!Positive(last_code)) {
      refusals.push_back(address + ": " + ReplyForMessage(s));
    }
  }
  if (refusals.size() < recipients.size()) {
    if (s.warn != nullptr && *s.warn) {
      for (const std::string& refusal : refusals) {
        (*s.warn)("the server refused the recipient " +
                  PrintableText(refusal, false) +
                  "; the report goes to the others only");
      }
    }
    return true;
  }
  if (recipients.size() == 1) {
    Refused(s, last_code, "RCPT TO");
  } else {
    std::string all;
    for (const std::string& refusal : refusals) {
      all += (all.empty() ? "" : "; ") + refusal;
    }
    Fail(s, "the server refused every recipient: " + all);
  }
  Quit(s);
  return false;
}

// Everything after the connection is up, until QUIT.
void RunDialogue(smtp_session& s, const char* login64, const char* password64,
                 const char* plain64) {
  s.step = kGreeting;
  const int greeting = ReadReply(s, s.settings.reply_timeout);
  if (greeting < 0) return;
  if (!Positive(greeting)) {
    Refused(s, greeting, kGreeting);
    return Quit(s);
  }
  if (s.settings.tls == SmtpTls::kStartTls && !StartTlsOnConnection(s)) return;
  if (!Greet(s) || !Authenticate(s, login64, password64, plain64)) {
    return Quit(s);
  }

  const std::string mail_from =
      "MAIL FROM:<" + SingleLine(s.from) + ">" +
      (s.extensions.eight_bit_mime ? " BODY=8BITMIME" : "");
  const int code = Command(s, "MAIL FROM", mail_from);
  if (code < 0) return;
  if (!Positive(code)) {
    Refused(s, code, "MAIL FROM");
    return Quit(s);
  }
  if (!NameRecipients(s)) return;
  const int data = Command(s, "DATA", "DATA");
  if (data < 0) return;
  if (data != 354) {
    Refused(s, data, "DATA");
    return Quit(s);
  }
  SendMessage(s);
  Quit(s);
}

}  // namespace

int smtp_send_line(std::string_view text, smtp_session& session) {
  return SendLine(session, text, session.settings.reply_timeout);
}

void smtp_session_run(smtp_session& s) {
  s.result_text.clear();
  s.failure.clear();
  s.pending.clear();
  s.last_reply.clear();
  s.connection_lost = false;
  s.in_auth = false;
  s.read_replies = true;
  s.extensions = {};

  if (s.sock == nullptr) return Fail(s, "no connection available");
  if (s.server.empty()) return Fail(s, "no server in the SMTP settings");
  if (static_cast<uint16_t>(s.port) == 0) {
    return Fail(s, "no port in the SMTP settings");
  }
  // AUTH PLAIN's message: NUL, login, NUL, password.
  char plain[1 + kLoginRoom + 1 + kPasswordRoom];
  char login64[kBase64Room];
  char password64[kBase64Room];
  char plain64[kBase64Room];
  const bool fits = s.login.size() <= kLoginRoom &&
                    s.password.size() <= kPasswordRoom;
  const std::size_t plain_size = 2 + s.login.size() + s.password.size();
  if (fits) {
    plain[0] = '\0';
    s.login.copy(plain + 1, s.login.size());
    plain[1 + s.login.size()] = '\0';
    s.password.copy(plain + 2 + s.login.size(), s.password.size());
  }
  const bool encoded =
      fits &&
      base64_encode(s.login.data(), s.login.size(), login64, sizeof login64) &&
      base64_encode(s.password.data(), s.password.size(), password64,
                    sizeof password64) &&
      base64_encode(plain, plain_size, plain64, sizeof plain64);
  Wipe(plain, sizeof plain);
  if (!encoded) {
    Wipe(login64, sizeof login64);
    Wipe(password64, sizeof password64);
    Wipe(plain64, sizeof plain64);
    return Fail(s, "the SMTP login or password is too long");
  }
  // What a server may echo of the login in its AUTH replies; printable
  // forms too, since replies are masked again once made printable.
  s.auth_echoes = {{password64, false},
                   {plain64, false},
                   {login64, false},
                   {std::string(s.password), true},
                   {PrintableText(s.password, false), true},
                   {std::string(s.login), true},
                   {PrintableText(s.login, false), true}};

  s.step = "connecting";
  const std::string server(s.server);
  TransportStatus status = s.sock->Connect(
      server, static_cast<uint16_t>(s.port), DeadlineAfter(s.settings.connect_timeout));
  if (status.error == TransportError::kResolve) {
    Fail(s, "cannot resolve the server name \"" + SingleLine(s.server) +
                "\": " + status.detail);
  } else if (status.error == TransportError::kTimedOut) {
    Fail(s, "cannot connect to " + Endpoint(s) + " within " +
                Seconds(s.settings.connect_timeout));
  } else if (!status.ok()) {
    Fail(s, "cannot connect to " + Endpoint(s) + ": " + status.detail);
  } else if (s.settings.tls == SmtpTls::kImplicit) {
    status = s.sock->StartTls(server, std::string(s.settings.ca_file),
                              DeadlineAfter(s.settings.connect_timeout));
    if (!status.ok()) {
      Fail(s, "TLS with " + Endpoint(s) + " failed: " + status.detail);
    }
  }
  if (status.ok()) {
    s.helo_name = GreetingName(s.host_domain, s.sock->LocalAddress());
    RunDialogue(s, login64, password64, plain64);
  }
  s.sock->Close();
  Wipe(login64, sizeof login64);
  Wipe(password64, sizeof password64);
  Wipe(plain64, sizeof plain64);
  for (AuthEcho& echo : s.auth_echoes) Wipe(echo.text);
  s.auth_echoes.clear();
}

MailOutcome SendMailWith(SmtpTransport& transport, const SmtpSettings& settings,
                         std::string_view host_domain, std::string_view subject,
                         std::string_view body, const MailWarningSink& warn) {
  smtp_session session(transport, settings);
  session.host_domain = host_domain;
  session.subject = subject;
  session.body = body;
  session.charset = kCharsetWindows1251;
  session.content_type = kContentPlain;
  session.warn = &warn;
  smtp_session_run(session);
  return {std::move(session.result_text), std::move(session.failure)};
}

MailOutcome SendMail(const SmtpSettings& settings, std::string_view subject,
                     std::string_view body, const MailWarningSink& warn) {
  const std::unique_ptr<SmtpTransport> transport = MakeNativeSmtpTransport();
  return SendMailWith(*transport, settings, HostDomainName(), subject, body,
                      warn);
}

void ForgetPassword(SmtpSettings& settings) {
  Wipe(settings.password);
  settings.password.clear();
}

ServerExtensions ParseEhloReply(std::string_view reply) {
  ServerExtensions offered;
  bool first = true;
  while (!reply.empty()) {
    std::size_t end = reply.find('\n');
    if (end == std::string_view::npos) end = reply.size();
    std::string_view line = reply.substr(0, end);
    reply.remove_prefix(std::min(reply.size(), end + 1));
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (first) {  // the server's name and greeting
      first = false;
      continue;
    }
    line.remove_prefix(std::min<std::size_t>(line.size(), 4));  // "250-"
    std::string upper(line);
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c == '\t') c = ' ';
    }
    std::string_view words(upper);
    const std::string_view keyword = words.substr(0, words.find(' '));
    if (keyword == "STARTTLS") offered.starttls = true;
    if (keyword == "8BITMIME") offered.eight_bit_mime = true;
    // "AUTH=LOGIN" is the form of servers older than the standard.
    if (keyword == "AUTH" || keyword.starts_with("AUTH=")) {
      offered.auth = true;
      words.remove_prefix(std::min<std::size_t>(words.size(), 5));  // "AUTH "
      while (!words.empty()) {
        const std::size_t space = words.find(' ');
        const std::string_view mechanism = words.substr(0, space);
        if (mechanism == "LOGIN") offered.auth_login = true;
        if (mechanism == "PLAIN") offered.auth_plain = true;
        words.remove_prefix(space == std::string_view::npos ? words.size()
                                                            : space + 1);
      }
    }
  }
  return offered;
}

}  // namespace tvn::mail
