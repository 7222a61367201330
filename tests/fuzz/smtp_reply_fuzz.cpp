// smtp_reply_fuzz.cpp - any bytes as everything an SMTP server says during
// one report mail.
//
// A scripted transport hands the input over in pieces whose size the first
// byte picks; after the input it times out, as a silent server would.  The
// second byte picks plain SMTP or STARTTLS and whether a login is set.
// Checks beyond "no crash": the dialogue ends, the reply text stays within
// its room, the password never shows in what is reported, and the mail is
// never reported accepted unless the message was sent to its end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mail/mail.h"
#include "mail/smtp_platform.h"
#include "mail/smtp_session.h"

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
  // Whatever the server says, even the password itself, what is printed
  // holds neither it (when it is set) nor its encoded form, nor any
  // control byte but the line ends of the reply text.
  const std::string printed = outcome.result_text + outcome.failure;
  if (!settings.password.empty() &&
      (Contains(printed, kPassword) || Contains(printed, kPasswordBase64)))
    __builtin_trap();
  for (std::size_t i = 0; i < printed.size(); ++i) {
    const auto c = static_cast<unsigned char>(printed[i]);
    const bool line_end =
        c == '\n' || (c == '\r' && i + 1 < printed.size() && printed[i + 1] == '\n');
    if ((c < 0x20 || c == 0x7F) && !line_end) __builtin_trap();
  }
  if (outcome.failure.empty() && !Contains(server.sent, "\r\n.\r\n"))
    __builtin_trap();
  return 0;
}
