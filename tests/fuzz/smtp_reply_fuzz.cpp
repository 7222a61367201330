// smtp_reply_fuzz.cpp - any bytes as everything an SMTP server says during
// one report mail.
//
// A scripted transport hands the input over in pieces whose size the first
// byte picks; after the input it times out, as a silent server would.  The
// second byte picks plain SMTP or STARTTLS and whether a login is set.
// Checks beyond "no crash": the dialogue ends, the reply text stays within
// its room, the password shows in what is reported no more often than the
// server itself said it (what the AUTH replies echo is hidden, the server's
// other words are shown as they are), no control character shows but LF,
// and the mail is never reported accepted unless the message was sent to
// its end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mail/mail.h"
#include "mail/smtp_platform.h"
#include "mail/smtp_session.h"
#include "text/forms.h"

namespace {

using tvn::mail::SmtpDeadline;
using tvn::mail::TransportError;
using tvn::mail::TransportStatus;

class ScriptedServer final : public tvn::mail::SmtpTransport {
 public:
  ScriptedServer(std::string_view said, std::size_t piece)
      : said_(said), piece_(piece) {}

  TransportStatus Connect(const std::string&, uint16_t, SmtpDeadline) override {
    return {};
  }
  TransportStatus StartTls(const std::string&, const std::string&,
                           SmtpDeadline) override {
    tls_ = true;
    return {};
  }
  bool UsesTls() const override { return tls_; }
  std::string LocalAddress() const override { return "192.0.2.10"; }
  TransportStatus SendAll(std::string_view data, SmtpDeadline) override {
    sent.append(data);
    return {};
  }
  TransportStatus Receive(char* buffer, std::size_t capacity,
                          std::size_t& received, SmtpDeadline) override {
    received = std::min({piece_, capacity, said_.size()});
    if (received == 0) return {TransportError::kTimedOut, "timed out"};
    std::copy_n(said_.data(), received, buffer);
    said_.remove_prefix(received);
    return {};
  }
  void Close() override {}

  std::string sent;

 private:
  std::string_view said_;
  const std::size_t piece_;
  bool tls_ = false;
};

constexpr std::string_view kPassword = "Secr3tPw";
constexpr std::string_view kPasswordBase64 = "U2VjcjN0UHc=";

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::size_t CountOf(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != text.npos; ++at) {
    ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return -1;
  const std::size_t piece = data[0] == 0 ? 512 : data[0];
  tvn::mail::SmtpSettings settings;
  settings.server = "mail.example.test";
  settings.port = 25;
  settings.from = "clocks@example.test";
  settings.to = "admin@example.test";
  settings.tls = (data[1] & 1) != 0 ? tvn::mail::SmtpTls::kStartTls
                                    : tvn::mail::SmtpTls::kNone;
  if ((data[1] & 2) != 0) {
    settings.login = "clocks";
    settings.password = kPassword;
  }
  const std::string_view said(reinterpret_cast<const char*>(data) + 2,
                              size - 2);
  ScriptedServer server(said, piece);
  const tvn::mail::MailOutcome outcome = tvn::mail::SendMailWith(
      server, settings, "clock-pc.example.test", "Report",
      "Clock Hall failed\n.\n..leading dots\n", [](std::string_view) {});

  if (outcome.result_text.size() >= tvn::mail::kResultTextRoom) __builtin_trap();
  // The password (when set) and its encoded form show in the reply text,
  // and in the failure line that quotes a reply, no more often than the
  // server said them: nothing of the client's own leaks into what is
  // printed.  No control character but the reply text's LF line ends.
  for (const std::string& text : {outcome.result_text, outcome.failure}) {
    if (!settings.password.empty() &&
        (CountOf(text, kPassword) > CountOf(said, kPassword) ||
         CountOf(text, kPasswordBase64) > CountOf(said, kPasswordBase64)))
      __builtin_trap();
  }
  const std::string printed = outcome.result_text + outcome.failure;
  for (std::string_view rest = printed; !rest.empty();) {
    const tvn::text::LeadingCharacter character =
        tvn::text::FirstCharacter(rest);
    if (character.control && rest.front() != '\n') __builtin_trap();
    rest.remove_prefix(character.length);
  }
  if (outcome.failure.empty() && !Contains(server.sent, "\r\n.\r\n"))
    __builtin_trap();
  return 0;
}
