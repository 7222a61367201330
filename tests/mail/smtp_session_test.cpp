// Tests of the SMTP dialogue: against a scripted server on loopback (a
// thread in this process) for the dialogue's shape and the server's
// refusals, and against an in-memory transport for faults of the
// connection itself.
#include "mail/smtp_session.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "text/cp1251.h"
#include "mail/base64.h"
#include "mail/mail.h"
#include "tests/support/scripted_smtp_server.h"

namespace tvn::mail {
namespace {

using std::chrono::milliseconds;
using tvn::testing::ScriptedSmtpServer;

// With no domain name given, the greeting names the connection's own
// address.
constexpr std::string_view kNoDomain = "";
// The square brackets are the address-literal form SMTP uses when the client has no usable name.
// The scripted server is on loopback, so the connection's own address is 127.0.0.1.
constexpr std::string_view kEhlo = "EHLO [127.0.0.1]";
// The expected header form of the subject that both fixtures' Send pass to SendMailWith.
// WireMessage puts it into the expected message, so changing the subject in a Send means changing
// this word too.
const std::string kSubjectWord =
    "=?windows-1251?B?0fLg8vPxIPHo7fXw7u3o5+D26Ogg9+Dx7uIu?=";

// The expectation is an EXPECT because gtest's ASSERT macros need a function returning void. A
// failed conversion marks the test as failed and prints the text, but the caller carries on with
// whatever bytes came out.
std::string Cp1251(std::string_view utf8) {
  std::string bytes;
  EXPECT_TRUE(text::Utf8ToCp1251(utf8, bytes)) << utf8;
  return bytes;
}

// The encoder writes into a fixed buffer, which the return statement turns into a string up to its
// terminating NUL. The input is passed with its length, so it may hold NUL bytes, as the AUTH
// PLAIN message does.
std::string Base64(std::string_view bytes) {
  char out[kBase64Room];
  EXPECT_TRUE(base64_encode(bytes.data(), bytes.size(), out, sizeof out));
  return out;
}

// The report as the report step makes it: windows-1251, LF line ends.
std::string ReportBody() {
  // Escapes and line ends are ASCII and pass through the conversion as they are, while each
  // Cyrillic letter becomes one byte. The last line has no line end, so the CR LF after it in the
  // expected message comes from WireMessage.
  return Cp1251(
      "[00:1A:2B:3C:4D:5E] \"Зал\" - ОШИБКА! Нет связи!\n"
      "[00:1A:2B:3C:4D:5F] \"Hall\" - ОШИБКА! Неверный пароль\n"
      "\nПри синхронизации 05.03.2014 07:08:09");
}

// The message as it must arrive between DATA and the end of data, before
// any un-stuffing, with its Date and Message-ID fields written as
// "Date: *" and "Message-ID: *" (see Unstamped): the header, the empty line
// that ends it, an empty first body line, the body with CR LF, CR LF and
// an empty line.
std::string WireMessage(std::string_view from, std::string_view to,
                        std::string_view body_crlf) {
  // The three CR LF after "8bit" end that field, end the header and form the empty first body
  // line. The sender is used for both From and Reply-To. The final "." line is not part of the
  // result, so a comparison with raw sent bytes must add it.
  return "From: " + std::string(from) + "\r\nTo: " + std::string(to) +
         "\r\nReply-To: " + std::string(from) + "\r\nSubject: " + kSubjectWord +
         "\r\nDate: *\r\nMessage-ID: *\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=windows-1251\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\n\r\n" +
         std::string(body_crlf) + "\r\n\r\n";
}

// `message` with the values of its Date and Message-ID fields replaced by
// "*" once they are checked: a date of RFC 5322 with its zone, an id whose
// right part is `id_right`.
std::string Unstamped(const std::string& message, std::string_view id_right) {
  // The pattern is the same for each call and so is compiled once. The CR LF in front ties the
  // match to the start of a header line; it works because Date is not the first field of the
  // message.
  static const std::regex kDate(
      "\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] "
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) 2[0-9]{3} "
      "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [-+][0-9]{4}\r\n");
  const std::regex id("\r\nMessage-ID: <[0-9]{14}\\.[0-9a-f]{16}@" +
                      std::regex_replace(std::string(id_right),
                                         std::regex("[.\\[\\]]"), "\\$&") +
                      ">\r\n");
  // Nothing is reported here when a field is malformed: the pattern then does not match, the field
  // keeps its real value, and the caller's comparison with WireMessage fails. Replacing the first
  // match only keeps similar text further down from being altered.
  std::string out = std::regex_replace(message, kDate, "\r\nDate: *\r\n",
                                       std::regex_constants::format_first_only);
  return std::regex_replace(out, id, "\r\nMessage-ID: *\r\n",
                            std::regex_constants::format_first_only);
}

// A CR goes in front of each LF without a look at what precedes it, so the input must have plain
// LF line ends: "a\r\n" would come out as "a\r\r\n".
std::string WithCrLf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A server's text as the result text shows it: LF line ends.
std::string WithLf(std::string_view text) {
  // Each pass erases the CR of the first pair left and searches again until no pair remains. A CR
  // that is not followed by LF stays.
  std::string out(text);
  for (std::size_t at; (at = out.find("\r\n")) != std::string::npos;) {
    out.erase(at, 1);
  }
  return out;
}

// What the client says to the scripted server's default replies, with
// the fixture's settings, up to DATA.
std::vector<std::string> CommandsUpToData() {
  // The order and the count matter, because the refusal cases take prefixes of this list: 5
  // entries end with MAIL FROM, 6 with RCPT TO, 7 with DATA. BODY=8BITMIME is there because the
  // default EHLO reply lists 8BITMIME; cases with another EHLO reply expect the line without it.
  return {std::string(kEhlo),
          "AUTH LOGIN",
          Base64("clock"),
          Base64("pw"),
          "MAIL FROM:<clock@example.test> BODY=8BITMIME",
          "RCPT TO:<admin@example.test>",
          "DATA"};
}

// Runs real dialogues over a loopback socket. A test starts the scripted server, calls Send with
// its port, and calls Join before it reads what the server recorded, since the server fills those
// records from its own thread.
class ScriptedDialogue : public ::testing::Test {
 protected:
  // The port comes from the running server, so failure texts that name the port differ from run to
  // run. TLS and the time limits keep their defaults; the tests that need others change the
  // returned copy.
  SmtpSettings Settings(int port) const {
    SmtpSettings settings;
    settings.server = "127.0.0.1";
    settings.port = port;
    settings.login = "clock";
    settings.password = "pw";
    settings.from = "clock@example.test";
    settings.to = "admin@example.test";
    return settings;
  }

  // Runs one complete dialogue on a new native transport. Warnings are cleared first, so a test
  // that loops over cases sees only those of its latest Send. The callback is handed a view, and
  // emplace_back makes an owned string of it that can be inspected after the call.
  MailOutcome Send(const SmtpSettings& settings, std::string_view body,
                   std::string_view host_domain = kNoDomain) {
    warnings_.clear();
    const std::unique_ptr<SmtpTransport> transport = MakeNativeSmtpTransport();
    return SendMailWith(
        *transport, settings, host_domain, Cp1251("Статус синхронизации часов."),
        body, [this](std::string_view text) { warnings_.emplace_back(text); });
  }

  // The warnings of the latest Send, in the order they were given.
  std::vector<std::string> warnings_;
};

// Covers the full successful dialogue: the commands, the message on the wire, the collected
// replies and the warning.
TEST_F(ScriptedDialogue, WaitsForTheGreetingThenPairsOneReplyWithEachCommand) {
  ScriptedSmtpServer::Script script;
  // A second of silence gives a client that speaks too early the time to be caught by
  // talked_before_greeting. The two-line greeting catches one that takes "220-" for a complete
  // reply: it would then read each later reply one command too late.
  script.greeting_delay = milliseconds(1000);
  script.greeting = "220-scripted.test first line\r\n220 second line\r\n";
  ScriptedSmtpServer server(script);
  const MailOutcome outcome = Send(Settings(server.port()), ReportBody());
  server.Join();

  EXPECT_FALSE(server.talked_before_greeting);
  EXPECT_EQ(outcome.failure, "");
  std::vector<std::string> expected_commands = CommandsUpToData();
  expected_commands.push_back("QUIT");
  EXPECT_EQ(server.commands, expected_commands);
  ASSERT_EQ(server.messages.size(), 1u);
  EXPECT_EQ(Unstamped(server.messages[0], "[127.0.0.1]"),
            WireMessage("clock@example.test", "admin@example.test",
                        WithCrLf(ReportBody())));
  // The result text is each reply of the server in order, continuation lines and the reply to QUIT
  // included, with nothing of the client's own commands in between.
  EXPECT_EQ(outcome.result_text,
            "220-scripted.test first line\n220 second line\n"
            "250-scripted.test greets you\n250-AUTH LOGIN PLAIN\n"
            "250 8BITMIME\n334 VXNlcm5hbWU6\n334 UGFzc3dvcmQ6\n"
            "235 2.7.0 Authentication successful\n250 2.1.0 Ok\n"
            "250 2.1.5 Ok\n354 End data with <CR><LF>.<CR><LF>\n"
            "250 2.0.0 Ok: queued as 1\n221 2.0.0 Bye\n");
  ASSERT_EQ(warnings_.size(), 1u);  // the password went out without TLS
  EXPECT_NE(warnings_[0].find("without TLS"), std::string::npos);
}

// A refusal at any of the listed steps must leave a one-line reason and, while the connection
// still stands, end the dialogue with QUIT instead of the next command.
TEST_F(ScriptedDialogue, RefusalsStopTheDialogueAndSayWhatFailed) {
  const std::vector<std::string> up_to_data = CommandsUpToData();
  // Builds the expected commands as the first `count` lines of the normal dialogue plus `then`.
  // first(5, {"QUIT"}) gives EHLO, AUTH LOGIN, the login, the password, MAIL FROM and QUIT.
  auto first = [&](std::size_t count, std::vector<std::string> then) {
    std::vector<std::string> lines(up_to_data.begin(),
                                   up_to_data.begin() + count);
    lines.insert(lines.end(), then.begin(), then.end());
    return lines;
  };
  // An empty greeting keeps the script's default, and an empty reply drops the connection. A 354
  // outside DATA is neither success nor refusal, hence "unexpected". HELO is tried after a 502 to
  // EHLO but not after a 501. The message rejected at the end of data still counts as 1, because
  // the server had received it whole before it refused. After a dropped connection no QUIT is
  // expected, as nobody is left to read it.
  const struct {
    const char* what;
    std::string greeting;
    std::map<std::string, std::string> replies;
    std::string failure;
    std::vector<std::string> commands;
    std::size_t messages;
  } cases[] = {
      {"greeting refused",
       "554 5.3.2 no service here\r\n",
       {},
       "mail not sent: the server refused the connection: 554 5.3.2 no "
       "service here",
       {"QUIT"},
       0},
      {"354 as the greeting",
       "354 go ahead\r\n",
       {},
       "mail not sent: unexpected greeting: 354 go ahead",
       {"QUIT"},
       0},
      {"EHLO unknown, HELO refused",
       "",
       {{"EHLO", "502 5.5.2 what?\r\n"}, {"HELO", "550 5.7.1 go away\r\n"}},
       "mail not sent: the server refused HELO [127.0.0.1]: 550 5.7.1 go away",
       {std::string(kEhlo), "HELO [127.0.0.1]", "QUIT"},
       0},
      {"EHLO's argument refused: no HELO after a 501",
       "",
       {{"EHLO", "501 Syntactically invalid EHLO argument(s)\r\n"}},
       "mail not sent: the server refused EHLO [127.0.0.1]: 501 "
       "Syntactically invalid EHLO argument(s)",
       {std::string(kEhlo), "QUIT"},
       0},
      {"sender refused",
       "",
       {{"MAIL", "553 5.7.1 sender rejected\r\n"}},
       "mail not sent: the server refused MAIL FROM: 553 5.7.1 sender "
       "rejected",
       first(5, {"QUIT"}),
       0},
      {"recipient refused, multi-line",
       "",
       {{"RCPT",
         "550-5.1.1 <admin@example.test>: no such user\r\n"
         "550 5.1.1 see the directory\r\n"}},
       "mail not sent: the server refused RCPT TO: 550-5.1.1 "
       "<admin@example.test>: no such user",
       first(6, {"QUIT"}),
       0},
      {"DATA refused",
       "",
       {{"DATA", "451 4.3.0 try again later\r\n"}},
       "mail not sent: the server refused DATA: 451 4.3.0 try again later",
       first(7, {"QUIT"}),
       0},
      {"message rejected at the end",
       "",
       {{"END-OF-DATA", "554 5.7.1 message content rejected\r\n"}},
       "mail not sent: the server rejected the message at the end of data: "
       "554 5.7.1 message content rejected",
       first(7, {"QUIT"}),
       1},
      {"354 to MAIL FROM",
       "",
       {{"MAIL", "354 what?\r\n"}},
       "mail not sent: unexpected reply to MAIL FROM: 354 what?",
       first(5, {"QUIT"}),
       0},
      {"connection dropped instead of a reply",
       "",
       {{"RCPT", ""}},
       "closed the connection before answering RCPT TO",
       first(6, {}),
       0},
  };
  for (const auto& c : cases) {
    ScriptedSmtpServer::Script script;
    if (!c.greeting.empty()) script.greeting = c.greeting;
    script.replies = c.replies;
    ScriptedSmtpServer server(script);
    const MailOutcome outcome = Send(Settings(server.port()), ReportBody());
    server.Join();
    // A substring search, because the dropped-connection case lists only the fixed part of its
    // text.
    EXPECT_NE(outcome.failure.find(c.failure), std::string::npos)
        << c.what << ": " << outcome.failure;
    // The refused recipient's reply has two lines, and only the first may go into the failure.
    EXPECT_EQ(outcome.failure.find('\n'), std::string::npos) << c.what;
    EXPECT_EQ(server.commands, c.commands) << c.what;
    EXPECT_EQ(server.messages.size(), c.messages) << c.what;
    // The greeting must be in the result text even when it is itself the refusal. Where a case
    // sets none, the comparison uses the script's default.
    EXPECT_TRUE(outcome.result_text.starts_with(WithLf(script.greeting)))
        << c.what;
  }
}

// Several recipients: one RCPT TO each; the mail goes when at least one
// is accepted, and each refused one is named in a warning; when every one
// is refused, the failure names them all.
TEST_F(ScriptedDialogue, EveryRecipientIsNamedAndRefusalsAreReported) {
  const std::string kA = "a@example.test", kB = "b@example.test";
  // These strings serve twice: as the commands expected on the wire and, for the second, as a key
  // of the script's replies that picks out one recipient.
  const std::string rcpt_a = "RCPT TO:<" + kA + ">";
  const std::string rcpt_b = "RCPT TO:<" + kB + ">";
  // In the last case both "RCPT" and the full line for b have a reply. The expected failure shows
  // the full line winning: a gets the general 550 and b its own 450. With nobody accepted there is
  // no warning, since the failure already names both.
  const struct {
    const char* what;
    std::map<std::string, std::string> replies;
    std::size_t messages;
    std::string failure;
    std::vector<std::string> warnings;
  } cases[] = {
      {"both accepted", {}, 1, "", {}},
      {"one refused: sent to the other, with a warning",
       {{rcpt_b, "550 5.1.1 <b@example.test>: no such user\r\n"}},
       1,
       "",
       {"the server refused the recipient b@example.test: 550 5.1.1 "
        "<b@example.test>: no such user; the report goes to the others only"}},
      {"every one refused",
       {{"RCPT", "550 5.7.1 relay not permitted\r\n"},
        {rcpt_b, "450 4.2.0 mailbox busy\r\n"}},
       0,
       "mail not sent: the server refused every recipient: a@example.test: "
       "550 5.7.1 relay not permitted; b@example.test: 450 4.2.0 mailbox busy",
       {}},
  };
  for (const auto& c : cases) {
    ScriptedSmtpServer::Script script;
    script.replies = c.replies;
    ScriptedSmtpServer server(script);
    SmtpSettings settings = Settings(server.port());
    // Without credentials there is no AUTH exchange, so the commands are EHLO, MAIL FROM, then the
    // two recipients at indexes 2 and 3. It also keeps the warning about a password sent without
    // TLS out of the exact comparison of warnings.
    settings.login = settings.password = "";
    // The setting holds all recipients in one string separated by commas. The client has to split
    // it for RCPT TO, while the To field shows the list whole.
    settings.to = kA + ", " + kB;
    const MailOutcome outcome = Send(settings, ReportBody());
    server.Join();
    EXPECT_EQ(outcome.failure, c.failure) << c.what;
    EXPECT_EQ(warnings_, c.warnings) << c.what;
    // Stops the test before the indexing below could run past the end of a dialogue that broke off
    // early.
    ASSERT_GE(server.commands.size(), 4u) << c.what;
    EXPECT_EQ(server.commands[2], rcpt_a) << c.what;
    EXPECT_EQ(server.commands[3], rcpt_b) << c.what;
    ASSERT_EQ(server.messages.size(), c.messages) << c.what;
    if (c.messages == 1) {
      // The To field names both addresses even when b was refused: the header does not depend on
      // who was accepted.
      EXPECT_EQ(Unstamped(server.messages[0], "[127.0.0.1]"),
                WireMessage("clock@example.test", kA + ", " + kB,
                            WithCrLf(ReportBody())))
          << c.what;
    } else {
      EXPECT_EQ(server.commands.back(), "QUIT") << c.what;
    }
  }
}

// The server accepts the connection and says nothing, so the time limit alone can end Send.
TEST_F(ScriptedDialogue, SilentServerEndsTheRunAtTheTimeLimit) {
  ScriptedSmtpServer::Script script;
  script.silent = true;
  ScriptedSmtpServer server(script);
  SmtpSettings settings = Settings(server.port());
  // Short, to keep the test quick, and not a whole number of seconds, so the failure has to show
  // the fraction: 300 ms reads "0.3 s".
  settings.reply_timeout = milliseconds(300);
  const MailOutcome outcome = Send(settings, ReportBody());
  server.Join();
  EXPECT_EQ(outcome.result_text, "");
  EXPECT_NE(outcome.failure.find("no greeting from 127.0.0.1:"),
            std::string::npos)
      << outcome.failure;
  EXPECT_NE(outcome.failure.find("within 0.3 s"), std::string::npos);
  EXPECT_EQ(server.transcript, "");  // never talked before the greeting
}

TEST_F(ScriptedDialogue, RefusedConnectionIsReported) {
  // A bound socket that does not listen refuses connections.
  const int bound = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The address is zeroed, so its port is 0 and bind lets the kernel choose a free one.
  // getsockname then reads back which port that was, in network byte order.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(getsockname(bound, reinterpret_cast<sockaddr*>(&address), &size),
            0);
  const int port = ntohs(address.sin_port);

  const MailOutcome outcome = Send(Settings(port), ReportBody());
  // The socket is closed only after Send. While it is bound the port stays taken, so no other
  // process can start listening there and accept the connection.
  close(bound);
  EXPECT_EQ(outcome.result_text, "");
  EXPECT_EQ(outcome.failure, "mail not sent: cannot connect to 127.0.0.1:" +
                                 std::to_string(port) + ": Connection refused");
}

// Checks which mechanism is chosen from the EHLO reply, what is sent for it, and which warning
// goes with it.
TEST_F(ScriptedDialogue, LogsInOnlyWithCredentialsAndWhenTheServerOffersAuth) {
  const std::string rejected =
      "535 5.7.8 Authentication credentials invalid\r\n";
  // Cases whose EHLO reply lists 8BITMIME append BODY=8BITMIME to this line; those that replace
  // the reply without listing it expect the line bare.
  const std::string mail_from = "MAIL FROM:<clock@example.test>";
  // AUTH PLAIN sends NUL, login, NUL, password; the length 9 (1 + 5 + 1 + 2) is given because a
  // plain C string would end at the first NUL. The "without TLS" warning belongs to the password
  // going out: a login refused at AUTH LOGIN itself has none, a wrong password has one. When no
  // AUTH is offered, or none that the client knows, the mail is still tried without a login.
  const struct {
    const char* what;
    std::string login, password;
    std::map<std::string, std::string> replies;
    std::vector<std::string> auth_lines;  // what follows EHLO
    std::string failure;
    std::vector<std::string> warnings;  // a word each warning holds
  } cases[] = {
      {"no credentials: no AUTH at all",
       "",
       "",
       {},
       {mail_from + " BODY=8BITMIME"},
       "",
       {}},
      {"LOGIN preferred",
       "clock",
       "pw",
       {},
       {"AUTH LOGIN", Base64("clock"), Base64("pw"), mail_from + " BODY=8BITMIME"},
       "",
       {"without TLS"}},
      {"PLAIN where LOGIN is not offered",
       "clock",
       "pw",
       {{"EHLO", "250-scripted.test\r\n250 AUTH CRAM-MD5 PLAIN\r\n"},
        {"AUTH", "235 2.7.0 ok\r\n"}},
       {"AUTH PLAIN " + Base64(std::string("\0clock\0pw", 9)), mail_from},
       "",
       {"without TLS"}},
      {"the old AUTH= form is understood",
       "clock",
       "pw",
       {{"EHLO", "250-scripted.test\r\n250 AUTH=LOGIN\r\n"}},
       {"AUTH LOGIN", Base64("clock"), Base64("pw"), mail_from},
       "",
       {"without TLS"}},
      {"credentials, no AUTH offered: the server decides, with a warning",
       "clock",
       "pw",
       {{"EHLO", "250-scripted.test\r\n250 8BITMIME\r\n"}},
       {mail_from + " BODY=8BITMIME", "RCPT TO:<admin@example.test>"},
       "",
       {"offered no AUTH"}},
      {"credentials, only mechanisms this program lacks",
       "clock",
       "pw",
       {{"EHLO", "250-scripted.test\r\n250 AUTH CRAM-MD5\r\n"}},
       {mail_from},
       "",
       {"neither AUTH LOGIN nor AUTH PLAIN"}},
      {"wrong password",
       "clock",
       "pw",
       {{"AUTH-PASSWORD", rejected}},
       {"AUTH LOGIN", Base64("clock"), Base64("pw"), "QUIT"},
       "mail not sent: the server refused the login at the password: 535 "
       "5.7.8 Authentication credentials invalid",
       {"without TLS"}},
      {"AUTH offered, then refused",
       "clock",
       "pw",
       {{"AUTH", "504 5.5.4 mechanism not available\r\n"}},
       {"AUTH LOGIN", "QUIT"},
       "mail not sent: the server refused the login at AUTH LOGIN: 504 5.5.4 "
       "mechanism not available",
       {}},
  };
  for (const auto& c : cases) {
    ScriptedSmtpServer::Script script;
    script.replies = c.replies;
    ScriptedSmtpServer server(script);
    SmtpSettings settings = Settings(server.port());
    settings.login = c.login;
    settings.password = c.password;
    const MailOutcome outcome = Send(settings, ReportBody());
    server.Join();
    EXPECT_EQ(outcome.failure, c.failure) << c.what;
    // The 1 is for EHLO. The check keeps the iterators below inside the vector; commands after the
    // listed ones are not compared.
    ASSERT_GE(server.commands.size(), 1 + c.auth_lines.size()) << c.what;
    EXPECT_EQ(std::vector<std::string>(
                  server.commands.begin() + 1,
                  server.commands.begin() + 1 + c.auth_lines.size()),
              c.auth_lines)
        << c.what;
    // An exact count, so that an extra warning fails the case as well; equal sizes also make the
    // indexing in the loop valid.
    ASSERT_EQ(warnings_.size(), c.warnings.size()) << c.what;
    for (std::size_t i = 0; i < c.warnings.size(); ++i) {
      EXPECT_NE(warnings_[i].find(c.warnings[i]), std::string::npos)
          << c.what << ": " << warnings_[i];
    }
    // The encoded password is the form that went over the wire, and neither text shown to the user
    // may hold it.
    for (const std::string& text : {outcome.failure, outcome.result_text}) {
      EXPECT_EQ(text.find(Base64("pw")), std::string::npos) << c.what;
    }
  }
}

// The greeting's name and the right part of the Message-ID must agree. A dotted name is used, less
// a trailing dot. A single label, a text with spaces and "localhost" do not identify the host to
// others, so the connection's address stands in for them.
TEST_F(ScriptedDialogue, GreetsWithAFullyQualifiedNameOrTheAddressLiteral) {
  const struct {
    std::string_view domain;
    std::string ehlo;
    std::string id_right;
  } cases[] = {
      {"clock-pc.example.test", "EHLO clock-pc.example.test",
       "clock-pc.example.test"},
      {"clock-pc.example.test.", "EHLO clock-pc.example.test",
       "clock-pc.example.test"},
      {"clock-pc", std::string(kEhlo), "[127.0.0.1]"},
      {"SIMPLE MAIL SENDER", std::string(kEhlo), "[127.0.0.1]"},
      {"localhost", std::string(kEhlo), "[127.0.0.1]"},
  };
  for (const auto& c : cases) {
    ScriptedSmtpServer server({});
    SmtpSettings settings = Settings(server.port());
    // With no login, the dialogue is only what this test needs: the greeting and a message that
    // carries an id.
    settings.login.clear();
    settings.password.clear();
    const MailOutcome outcome = Send(settings, ReportBody(), c.domain);
    server.Join();
    EXPECT_EQ(outcome.failure, "") << c.domain;
    // Guards the access to the first command, which is the greeting under test.
    ASSERT_FALSE(server.commands.empty()) << c.domain;
    EXPECT_EQ(server.commands[0], c.ehlo) << c.domain;
    ASSERT_EQ(server.messages.size(), 1u) << c.domain;
    EXPECT_EQ(Unstamped(server.messages[0], c.id_right),
              WireMessage("clock@example.test", "admin@example.test",
                          WithCrLf(ReportBody())))
        << c.domain;
  }
}

// Credentials are set here, yet neither expected dialogue has an AUTH or MAIL FROM line: when TLS
// was asked for and cannot be had, the client quits before it sends the login or the report in the
// clear. The default EHLO reply offers no STARTTLS, which makes the first case.
TEST_F(ScriptedDialogue, StartTlsIsRequiredNeverSkipped) {
  const struct {
    const char* what;
    std::map<std::string, std::string> replies;
    std::string failure;
    std::vector<std::string> commands;
  } cases[] = {
      {"not offered",
       {},
       "mail not sent: the server does not offer STARTTLS",
       {std::string(kEhlo), "QUIT"}},
      {"offered, then refused",
       {{"EHLO", "250-scripted.test\r\n250 STARTTLS\r\n"},
        {"STARTTLS", "454 4.7.0 TLS not available\r\n"}},
       "mail not sent: the server refused STARTTLS: 454 4.7.0 TLS not "
       "available",
       {std::string(kEhlo), "STARTTLS", "QUIT"}},
  };
  for (const auto& c : cases) {
    ScriptedSmtpServer::Script script;
    script.replies = c.replies;
    ScriptedSmtpServer server(script);
    SmtpSettings settings = Settings(server.port());
    settings.tls = SmtpTls::kStartTls;
    const MailOutcome outcome = Send(settings, ReportBody());
    server.Join();
    EXPECT_EQ(outcome.failure, c.failure) << c.what;
    EXPECT_EQ(server.commands, c.commands) << c.what;
    // No password went out, so there is nothing to warn about.
    EXPECT_TRUE(warnings_.empty()) << c.what;
  }
}

// What a server says is printed: it must not be able to steer the
// terminal (C0 and C1 controls, UTF-8 or raw), its line ends reach the
// console as LF alone, and a password it echoes at AUTH must not show.
TEST_F(ScriptedDialogue, ServerTextIsPrintedWithoutControlsOrPassword) {
  ScriptedSmtpServer::Script script;
  // ESC "[2J" is a terminal's sequence for clearing the screen. Replacing the ESC by "?" leaves
  // harmless letters, "220 ready?[2J".
  script.greeting = "220 ready\x1b[2J\r\n";
  // The reply echoes the password in plain form on one line and encoded on the next, each followed
  // by a control sequence. The literal is split before "0m" because a hex escape takes in all hex
  // digits that follow: "\x9b0" would be a single, too large character.
  script.replies["AUTH-PASSWORD"] =
      "535-5.7.8 bad password s3cret-pw\xc2\x9b" "0m\r\n535 5.7.8 i.e. " +
      Base64("s3cret-pw") + "\x1b]0;title\x07\r\n";
  // A CR on its own could move the cursor back and let later text overwrite the line. The reply
  // also has the C1 control 9B both as the UTF-8 pair C2 9B and as a raw byte.
  script.replies["QUIT"] = "221 bye\rmail sent\x07\xc2\x9b" "1m\x9b" "2J\r\n";
  ScriptedSmtpServer server(script);
  SmtpSettings settings = Settings(server.port());
  settings.password = "s3cret-pw";
  const MailOutcome outcome = Send(settings, ReportBody());
  server.Join();
  for (const std::string& text : {outcome.result_text, outcome.failure}) {
    EXPECT_EQ(text.find("s3cret-pw"), std::string::npos) << text;
    EXPECT_EQ(text.find(Base64("s3cret-pw")), std::string::npos) << text;
    // BEL, ESC, CR and the raw 9B byte must be gone from both texts. The exact comparisons below
    // then show what took their place.
    for (const char control : {'\x1b', '\x07', '\r', '\x9b'}) {
      EXPECT_EQ(text.find(control), std::string::npos) << text;
    }
  }
  EXPECT_TRUE(outcome.result_text.starts_with("220 ready?[2J\n"))
      << outcome.result_text;
  // Masking and control replacement both apply, on both lines of the reply. The two bytes of the
  // UTF-8 control give one "?", not two.
  EXPECT_NE(outcome.result_text.find(
                "535-5.7.8 bad password <hidden>?0m\n535 5.7.8 i.e. "
                "<hidden>?]0;title?\n"),
            std::string::npos)
      << outcome.result_text;
  EXPECT_TRUE(outcome.result_text.ends_with("221 bye?mail sent??1m?2J\n"))
      << outcome.result_text;
  EXPECT_EQ(outcome.failure,
            "mail not sent: the server refused the login at the password: "
            "535-5.7.8 bad password <hidden>?0m");
}

// Only the AUTH exchange's replies are masked, and there only what they
// echo of the login: the password's letters elsewhere are the server's own
// words, and hiding them there would give the password away.
TEST_F(ScriptedDialogue, OnlyWhatTheAuthRepliesEchoOfTheLoginIsHidden) {
  // The length 16 is 1 + 5 + 1 + 9, spelled out because the text starts with a NUL and holds
  // another.
  const std::string plain_pair = std::string("\0clock\0s3cret-pw", 16);
  // The cases mark both sides of the rule. "mail" stays readable in the greeting and in the reply
  // to MAIL, which are outside the AUTH exchange. Inside it, "the" is hidden as a whole word, but
  // "ok" within "token" is left alone. The login and the encoded forms are hidden just like the
  // plain password.
  const struct {
    const char* what;
    std::string password;
    std::string greeting;
    std::map<std::string, std::string> replies;
    std::vector<std::string> shown;  // in the result text
    std::string failure;
  } cases[] = {
      {"the password as words of the greeting and of MAIL's reply",
       "mail",
       "220 mail.example.test ESMTP welcome to mail\r\n",
       {{"MAIL", "250 2.1.0 mail from ok\r\n"}},
       {"220 mail.example.test ESMTP welcome to mail\n",
        "250 2.1.0 mail from ok\n"},
       ""},
      {"the plain password echoed by the password's reply",
       "s3cret-pw",
       "",
       {{"AUTH-PASSWORD", "535 5.7.8 password 's3cret-pw' rejected\r\n"}},
       {"535 5.7.8 password '<hidden>' rejected\n"},
       "mail not sent: the server refused the login at the password: 535 "
       "5.7.8 password '<hidden>' rejected"},
      {"the encoded password, and a password that is a word of ours",
       "the",
       "",
       {{"AUTH-PASSWORD", "535 the code " + Base64("the") + " is wrong\r\n"}},
       {"535 <hidden> code <hidden> is wrong\n"},
       "mail not sent: the server refused the login at the password: 535 "
       "<hidden> code <hidden> is wrong"},
      {"the login, plain and encoded, echoed by the login's reply",
       "s3cret-pw",
       "",
       {{"AUTH-NAME", "334 UGFzc3dvcmQ6 clock=" + Base64("clock") + "\r\n"}},
       {"334 UGFzc3dvcmQ6 <hidden>=<hidden>\n"},
       ""},
      {"AUTH PLAIN's encoded message echoed",
       "s3cret-pw",
       "",
       {{"EHLO", "250-scripted.test\r\n250 AUTH PLAIN\r\n"},
        {"AUTH", "535 5.7.8 bad " + Base64(plain_pair) + "\r\n"}},
       {"535 5.7.8 bad <hidden>\n"},
       "mail not sent: the server refused the login at AUTH PLAIN: 535 "
       "5.7.8 bad <hidden>"},
      {"a short password inside the words of an AUTH reply",
       "ok",
       "",
       {{"AUTH-PASSWORD", "235 2.7.0 token taken\r\n"}},
       {"235 2.7.0 token taken\n"},
       ""},
  };
  for (const auto& c : cases) {
    ScriptedSmtpServer::Script script;
    if (!c.greeting.empty()) script.greeting = c.greeting;
    script.replies = c.replies;
    ScriptedSmtpServer server(script);
    SmtpSettings settings = Settings(server.port());
    settings.password = c.password;
    const MailOutcome outcome = Send(settings, ReportBody());
    server.Join();
    EXPECT_EQ(outcome.failure, c.failure) << c.what;
    // Each piece is looked for on its own, so a case lists only the lines that matter to it.
    for (const std::string& shown : c.shown) {
      EXPECT_NE(outcome.result_text.find(shown), std::string::npos)
          << c.what << ": " << shown << " in\n"
          << outcome.result_text;
    }
  }
}

// Names come from the network: a name may start with "." or hold CR LF and
// a whole dialogue.  None of it may end the message or become a command,
// and a body of many kilobytes goes out whole.
TEST_F(ScriptedDialogue, BodyGoesOutWholeAndCannotInjectCommands) {
  std::string body;
  body += "[00:00:00:00:00:01] \".hidden\" - x\n";
  // The LF inside the name puts ".hidden" at the start of a line, where the dot has to be doubled.
  // In the entry before it the dot is in mid-line and must stay single.
  body += "[00:00:00:00:00:03] \"x\n.hidden\" - x\n";
  // Sent as it is, the CR LF "." CR LF in this name would end the message, and the server would
  // read the RCPT TO after it as a command.
  body +=
      "[00:00:00:00:00:02] \"a\r\n.\r\nRCPT TO:<spy@evil.test>\r\nDATA\" - x\n";
  body += ".\n";
  // Adds entries until the body reaches 20000 bytes, so that it is long enough to show a message
  // cut short.
  for (int i = 0; body.size() < 20000; ++i) {
    body += "[00:00:00:00:01:" + std::to_string(i % 100) + "] \"" +
            Cp1251("Часы") + std::to_string(i) + "\" - " +
            Cp1251("ОШИБКА! Нет связи!") + "\n";
  }
  // A last line without a line end. Its arrival shows that the tail of the body was sent.
  body += "end";
  ScriptedSmtpServer server({});
  SmtpSettings settings = Settings(server.port());
  settings.from = "clock@example.test\r\nBcc: spy@evil.test";
  const MailOutcome outcome = Send(settings, body);
  server.Join();
  EXPECT_EQ(outcome.failure, "");

  const std::vector<std::string> expected_commands = {
      std::string(kEhlo),
      "AUTH LOGIN",
      Base64("clock"),
      Base64("pw"),
      "MAIL FROM:<clock@example.testBcc: spy@evil.test> BODY=8BITMIME",
      "RCPT TO:<admin@example.test>",
      "DATA",
      "QUIT"};
  // One RCPT TO and one DATA: the ones written in the body did not become commands.
  EXPECT_EQ(server.commands, expected_commands);
  ASSERT_EQ(server.messages.size(), 1u);
  const std::string& wire = server.messages[0];
  EXPECT_EQ(wire.find("\r\nBcc:"), std::string::npos);
  // What a reader sees once the server has taken the stuffed dots off.
  std::string unstuffed;
  // Splits the message at CR LF and takes one leading dot off each line, as an SMTP receiver does:
  // "..hidden" becomes ".hidden" and ".." becomes ".".
  std::size_t start = 0;
  for (std::size_t end; (end = wire.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    std::string line = wire.substr(start, end - start);
    if (line.starts_with(".")) line.erase(0, 1);
    unstuffed += line + "\r\n";
  }
  // Rebuilds the body with each line end as CR LF, whichever form it had: CR LF, LF alone or CR
  // alone.
  std::string expected_body;
  for (std::size_t i = 0; i < body.size(); ++i) {
    // Skips the CR of a pair, so that CR LF counts as one line end and not two.
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
    if (body[i] == '\n' || body[i] == '\r') {
      expected_body += "\r\n";
    } else {
      expected_body += body[i];
    }
  }
  EXPECT_EQ(Unstamped(unstuffed, "[127.0.0.1]"),
            WireMessage("clock@example.testBcc: spy@evil.test",
                                   "admin@example.test", expected_body));
  // The comparison above sees the text with the stuffing removed. These two look at the raw bytes,
  // to prove that the dots were doubled and that the RCPT TO line stayed text inside the message.
  EXPECT_NE(wire.find("\r\n..hidden"), std::string::npos);
  EXPECT_NE(wire.find("\r\n..\r\nRCPT TO:<spy@evil.test>\r\n"),
            std::string::npos);
}

// An in-memory connection: hands out `incoming` a few bytes per receive
// and records what is sent; each operation can be made to fail.
class FakeTransport : public SmtpTransport {
 public:
  // The attempt is counted before its outcome is known, so a failed connect counts as well. A
  // count of 0 therefore means that the client gave up before trying.
  TransportStatus Connect(const std::string&, uint16_t, SmtpDeadline) override {
    ++connects;
    return connect_status;
  }
  TransportStatus StartTls(const std::string&, const std::string&,
                           SmtpDeadline) override {
    // TLS is in use only after a successful handshake, so UsesTls stays false when the test makes
    // the handshake fail.
    tls = tls_status.ok();
    return tls_status;
  }
  bool UsesTls() const override { return tls; }
  // Differs from loopback on purpose: the address in EHLO and in the Message-ID can then only have
  // come from the transport.
  std::string LocalAddress() const override { return "192.0.2.10"; }
  // The text is looked for within the data of one call, so it must not be split between two sends.
  // The failing call records none of its data, while earlier calls stay in `sent`.
  TransportStatus SendAll(std::string_view data, SmtpDeadline) override {
    if (!fail_sending.empty() && data.find(fail_sending) != data.npos) {
      return {TransportError::kClosed, "connection closed"};
    }
    sent.append(data);
    return {};
  }
  TransportStatus Receive(char* buffer, std::size_t capacity,
                          std::size_t& received, SmtpDeadline) override {
    // Hands out the smallest of the chunk size, the caller's room and what is left. Once nothing
    // is left the result is a timeout, so a client that waits for more replies than were prepared
    // gets an error instead of hanging.
    received = std::min({chunk, capacity, incoming.size() - delivered});
    if (received == 0) return {TransportError::kTimedOut, "timed out"};
    std::copy_n(incoming.data() + delivered, received, buffer);
    delivered += received;
    return {};
  }
  void Close() override { ++closes; }

  std::string incoming;
  // Offset of the next byte of `incoming` to hand out; it does not exceed the size of `incoming`.
  std::size_t delivered = 0;
  // One byte per receive unless a test raises it, which is the hardest split for code that puts
  // lines together.
  std::size_t chunk = 1;
  std::string sent;
  // Empty means that sending works; otherwise the send that contains this text reports a closed
  // connection.
  std::string fail_sending;
  TransportStatus connect_status;
  TransportStatus tls_status;
  bool tls = false;
  int connects = 0;
  int closes = 0;
};

// Runs the same dialogue with no socket and no thread. Tests prepare fake_ and settings_, call
// Send, and then read from fake_ what was sent and how often it was opened and closed.
class FakeDialogue : public ::testing::Test {
 protected:
  FakeDialogue() {
    settings_.server = "mail.example.test";
    settings_.port = 25;
    settings_.login = "clock";
    settings_.password = "pw";
    settings_.from = "clock@example.test";
    settings_.to = "admin@example.test";
  }
  // Warnings are dropped here; the tests of the scripted server cover them.
  MailOutcome Send() {
    return SendMailWith(fake_, settings_, kNoDomain,
                        Cp1251("Статус синхронизации часов."), ReportBody(),
                        [](std::string_view) {});
  }
  SmtpSettings settings_;
  FakeTransport fake_;
};

// One reply for each step, in order: greeting, EHLO, AUTH LOGIN, login, password, MAIL FROM, RCPT
// TO, DATA, end of data, QUIT. The EHLO reply does not list 8BITMIME, so MAIL FROM is expected
// without BODY. A change in the number of steps would shift all later replies.
const std::string kAllReplies =
    "220-mail.example.test\r\n220 ready\r\n"
    "250-mail.example.test\r\n250 AUTH LOGIN\r\n"
    "334 VXNlcm5hbWU6\r\n334 UGFzc3dvcmQ6\r\n235 ok\r\n250 ok\r\n250 ok\r\n"
    "354 go\r\n250 queued\r\n221 bye\r\n";

// All replies are available from the start, so only the client's own parsing keeps it from reading
// ahead or mistaking a part of a line for a reply.
TEST_F(FakeDialogue, RepliesArrivingByteByByteAreStillPairedWithCommands) {
  fake_.incoming = kAllReplies;
  const MailOutcome outcome = Send();
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.result_text, WithLf(kAllReplies));
  // Compares all bytes sent as one stream, including the "." line that ends the data. Unstamped
  // works on it unchanged, as it looks only for the two header fields.
  EXPECT_EQ(Unstamped(fake_.sent, "[192.0.2.10]"),
            "EHLO [192.0.2.10]\r\nAUTH LOGIN\r\n" + Base64("clock") +
                "\r\n" + Base64("pw") +
                "\r\nMAIL FROM:<clock@example.test>\r\n"
                "RCPT TO:<admin@example.test>\r\nDATA\r\n" +
                WireMessage("clock@example.test", "admin@example.test",
                            WithCrLf(ReportBody())) +
                ".\r\nQUIT\r\n");
  // Exactly one close: the connection is neither left open nor closed twice.
  EXPECT_EQ(fake_.closes, 1);
}

TEST_F(FakeDialogue, ResultTextStaysWithinItsRoom) {
  // A greeting of 10000 bytes in many lines, then the normal dialogue.
  std::string greeting;
  // Each line is 4 + 94 + 2 = 100 bytes, so the loop ends after 100 lines at exactly 10000 bytes.
  // All of them are continuation lines.
  while (greeting.size() < 10000)
    greeting += "220-" + std::string(94, 'g') + "\r\n";
  // Starting at "220 ready" supplies the last line the long greeting needs and leaves out the
  // continuation line in front of it.
  fake_.incoming = greeting + kAllReplies.substr(kAllReplies.find("220 ready"));
  fake_.chunk = kReceiveRoom;
  const MailOutcome outcome = Send();
  EXPECT_EQ(outcome.failure, "");
  // The text is cut one byte short of the room and keeps its beginning. The empty failure above
  // shows that running out of room does not stop the dialogue: later replies are still read and
  // acted on.
  EXPECT_EQ(outcome.result_text.size(), kResultTextRoom - 1);
  EXPECT_EQ(outcome.result_text,
            WithLf(fake_.incoming).substr(0, kResultTextRoom - 1));
}

TEST_F(FakeDialogue, ConnectionFaultsEndTheDialogueWithAReason) {
  // Missing settings are found before a connection is tried, hence 0 connects. Port 65536 does not
  // fit in 16 bits and wraps to 0, so it is reported as no port. In the last case the text to fail
  // on is in the message header, so the connection is lost after DATA was accepted.
  const struct {
    const char* what;
    std::string server;
    int port;
    SmtpTls tls;
    TransportStatus connect_status, tls_status;
    std::string fail_sending;
    std::string failure;
    int connects;
  } cases[] = {
      {"no server",
       "",
       25,
       SmtpTls::kNone,
       {},
       {},
       "",
       "mail not sent: no server in the SMTP settings",
       0},
      {"no port",
       "mail.example.test",
       0,
       SmtpTls::kNone,
       {},
       {},
       "",
       "mail not sent: no port in the SMTP settings",
       0},
      {"port 65536 is port 0",
       "mail.example.test",
       65536,
       SmtpTls::kNone,
       {},
       {},
       "",
       "mail not sent: no port in the SMTP settings",
       0},
      {"name does not resolve",
       "mail.example.test",
       25,
       SmtpTls::kNone,
       {TransportError::kResolve, "Name or service not known"},
       {},
       "",
       "mail not sent: cannot resolve the server name \"mail.example.test\": "
       "Name or service not known",
       1},
      {"connect times out",
       "mail.example.test",
       25,
       SmtpTls::kNone,
       {TransportError::kTimedOut, "timed out"},
       {},
       "",
       "mail not sent: cannot connect to mail.example.test:25 within 10 s",
       1},
      {"implicit TLS with an untrusted certificate",
       "mail.example.test",
       465,
       SmtpTls::kImplicit,
       {},
       {TransportError::kTls, "certificate not trusted: self-signed"},
       "",
       "mail not sent: TLS with mail.example.test:465 failed: certificate not "
       "trusted: self-signed",
       1},
      {"connection lost while the message goes out",
       "mail.example.test",
       25,
       SmtpTls::kNone,
       {},
       {},
       "Subject:",
       "mail not sent: mail.example.test:25 closed the connection while the "
       "message was being sent",
       1},
  };
  for (const auto& c : cases) {
    // A new transport for each case resets the counters, the recorded bytes and the read offset.
    // The full set of replies is loaded again, so that a failure comes from the case's own fault
    // and not from a lack of replies.
    fake_ = FakeTransport{};
    fake_.incoming = kAllReplies;
    fake_.connect_status = c.connect_status;
    fake_.tls_status = c.tls_status;
    fake_.fail_sending = c.fail_sending;
    settings_.server = c.server;
    settings_.port = c.port;
    settings_.tls = c.tls;
    const MailOutcome outcome = Send();
    EXPECT_EQ(outcome.failure, c.failure) << c.what;
    EXPECT_EQ(fake_.connects, c.connects) << c.what;
    // Cases without a send fault must end before the dialogue begins: no EHLO goes out and the
    // waiting greeting is not read.
    if (c.fail_sending.empty()) {
      EXPECT_EQ(fake_.sent, "") << c.what;
      EXPECT_EQ(outcome.result_text, "") << c.what;
    } else {
      // Once the connection is lost the client must not go on to say QUIT.
      EXPECT_FALSE(fake_.sent.ends_with("QUIT\r\n")) << c.what;
    }
  }
}

}  // namespace
}  // namespace tvn::mail
