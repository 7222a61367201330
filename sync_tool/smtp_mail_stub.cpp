// smtp_mail_stub.cpp - stand-in for the SMTP sender until it is built: the
// settings file is only opened, and no mail is sent.
#include <fstream>

#include "mail.h"

namespace tvn::sync {

bool ReadSmtpSettings(const std::string& path, SmtpSettings& settings) {
  settings = SmtpSettings{};
  return std::ifstream(path, std::ios::binary).is_open();
}

MailOutcome SendMail(const SmtpSettings&, std::string_view, std::string_view,
                     std::string_view) {
  return {"", "mail not sent: this build has no SMTP sender"};
}

}  // namespace tvn::sync
