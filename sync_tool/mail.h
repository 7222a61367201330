// mail.h - the SMTP settings file and the sending of the report mail.
//
// Called on the console tool's main thread: the settings reader while the
// command line is handled, the sender once from the report step.
#ifndef TVN_SYNC_TOOL_MAIL_H
#define TVN_SYNC_TOOL_MAIL_H

#include <string>
#include <string_view>

namespace tvn::sync {

enum class SmtpTls { kNone, kStartTls, kImplicit };

struct SmtpSettings {
  std::string server;
  int port = 0;
  std::string login;
  std::string password;
  std::string from;
  std::string to;
  SmtpTls tls = SmtpTls::kNone;
  std::string ca_file;  // empty: the system's trust store
};

// Puts the defaults in place, then reads the settings file at `path`.
// False when the file cannot be opened (the defaults then stay).
bool ReadSmtpSettings(const std::string& path, SmtpSettings& settings);

struct MailOutcome {
  std::string result_text;  // everything the server sent, in order
  std::string failure;      // one English line when the mail was not accepted
};

// Runs the SMTP dialogue for one message (plain text, windows-1251).
MailOutcome SendMail(const SmtpSettings& settings, std::string_view helo_name,
                     std::string_view subject, std::string_view body);

}  // namespace tvn::sync

#endif  // TVN_SYNC_TOOL_MAIL_H
