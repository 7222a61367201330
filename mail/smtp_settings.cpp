// smtp_settings.cpp - the SMTP settings file reader and the default warning
// sink of mail.h.  Called on the console tool's main thread.
//
// The file is cut into lines like the device list file (text::LineCutter):
// LF ends a line, CR is dropped, a last line without LF counts; a line
// longer than 1023 bytes is refused whole (a cut value would only fail
// later, less clearly).  Each line is tested against every key; a key must begin the line (case
// counts) and its value runs from the first non-blank byte to the next
// blank (a warning names words after it).  A key without a value changes
// nothing; the last line of a key wins, but for "to=", whose lines each add
// recipients.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"
#include "mail/mail.h"
#include "mail/smtp_message.h"
#include "mail/secret_memory.h"
#include "mail/smtp_platform.h"
#include "text/forms.h"
#include "text/line_cutter.h"

namespace tvn::mail {
namespace {

constexpr std::size_t kChunkSize = 16384;
// A settings file is a few hundred bytes; more is not a settings file.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;
constexpr std::size_t kLineCapacity = 1023;


// The blanks that end a value, as formatted input knows them.
using text::IsBlank;

std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

// The value after `key` when `line` begins with it and a non-blank byte
// follows; an empty view otherwise.  `rest` is set to what follows the
// value, blanks skipped.
std::string_view WordAfter(std::string_view line, std::string_view key,
                           std::string_view* rest = nullptr) {
  if (!line.starts_with(key)) return {};
  std::string_view value = SkipBlanks(line.substr(key.size()));
  std::size_t end = 0;
  while (end < value.size() && !IsBlank(value[end])) ++end;
  if (rest != nullptr) *rest = SkipBlanks(value.substr(end));
  return value.substr(0, end);
}

// The rest of `line` after `key`, blanks trimmed at both ends; empty when
// `line` does not begin with `key`.
std::string_view RestAfter(std::string_view line, std::string_view key) {
  if (!line.starts_with(key)) return {};
  std::string_view value = SkipBlanks(line.substr(key.size()));
  while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
  return value;
}

bool SameAddress(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

class SettingsParser {
 public:
  SettingsParser(SmtpSettings& settings, const MailWarningSink& warn)
      : settings_(settings), warn_(warn) {}

  // A line longer than its room, refused whole.
  void OverlongLine() {
    ++line_number_;
    if (!warn_) return;
    warn_("SMTP settings, line " + std::to_string(line_number_) +
          ": longer than " + std::to_string(kLineCapacity) +
          " bytes; line ignored");
  }

  void Line(std::string_view line) {
    ++line_number_;
    // A NUL ends the text of a line, as it would for formatted input.
    line = line.substr(0, line.find('\0'));
    Text(line, "server=", kServerRoom, settings_.server);
    Port(line);
    Text(line, "login=", kLoginRoom, settings_.login);
    Text(line, "password=", kPasswordRoom, settings_.password);
    Text(line, "from=", kAddressRoom, settings_.from);
    Recipients(line);
    Tls(line);
    CaFile(line);
  }

 private:
  void Warn(std::string_view key, std::string_view what) {
    if (!warn_) return;
    warn_("SMTP settings, line " + std::to_string(line_number_) + ": " +
          std::string(key) + " " + std::string(what));
  }

  // Over-long values are refused, not cut: a cut password or address would
  // only fail later with a less helpful message.  The value itself is never
  // repeated, as it may be the password.  Words after the value cannot be
  // part of it: they are named in a warning and left out, as before.
  void Text(std::string_view line, std::string_view key, std::size_t room,
            std::string& setting) {
    std::string_view rest;
    const std::string_view value = WordAfter(line, key, &rest);
    if (value.empty()) return;
    if (!rest.empty()) {
      Warn(key, "value ends at its first blank; the words after it are "
                "ignored (values hold no blanks)");
    }
    if (value.size() > room) {
      Warn(key, "value is longer than " + std::to_string(room) +
                    " bytes; line ignored");
      return;
    }
    setting.assign(value);
  }

  // One or more recipients, separated by commas, semicolons or blanks;
  // every "to=" line adds its own.  A line that holds a display name or
  // angle brackets ("Admin <a@example.com>"), or an address longer than its
  // room, is refused whole: mailing a part of it would go to an address the
  // administrator never wrote.  An address already listed is not added
  // again.
  void Recipients(std::string_view line) {
    constexpr std::string_view kKey = "to=";
    const std::string_view value = RestAfter(line, kKey);
    if (value.empty()) return;
    if (value.find_first_of("<>\"()") != std::string_view::npos) {
      Warn(kKey, "takes bare addresses separated by commas "
                 "(a@example.com, b@example.com), without names or <>; "
                 "line ignored");
      return;
    }
    const std::vector<std::string_view> addresses = SplitRecipients(value);
    for (const std::string_view address : addresses) {
      if (address.size() > kAddressRoom) {
        Warn(kKey, "address is longer than " + std::to_string(kAddressRoom) +
                       " bytes; line ignored");
        return;
      }
    }
    for (const std::string_view address : addresses) {
      if (std::any_of(recipients_.begin(), recipients_.end(),
                      [&](const std::string& listed) {
                        return SameAddress(listed, address);
                      })) {
        continue;
      }
      if (recipients_.size() == kMaxRecipients) {
        Warn(kKey, "more than " + std::to_string(kMaxRecipients) +
                       " recipients; the rest are ignored");
        break;
      }
      recipients_.emplace_back(address);
    }
    settings_.to.clear();
    for (const std::string& recipient : recipients_) {
      if (!settings_.to.empty()) settings_.to += ", ";
      settings_.to += recipient;
    }
  }

  // A decimal integer with an optional sign; text after the digits is
  // ignored and the low 16 bits are kept.
  void Port(std::string_view line) {
    constexpr std::string_view kKey = "port=";
    if (!line.starts_with(kKey)) return;
    std::string_view rest = SkipBlanks(line.substr(kKey.size()));
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
      negative = rest.front() == '-';
      rest.remove_prefix(1);
    }
    int64_t value = 0;
    std::size_t digits = 0;
    for (; digits < rest.size() &&
           std::isdigit(static_cast<unsigned char>(rest[digits]));
         ++digits) {
      value = value * 10 + (rest[digits] - '0');
      if (value > std::numeric_limits<int32_t>::max()) {
        Warn(kKey, "value is out of range; line ignored");
        return;
      }
    }
    if (digits == 0) return;
    if (negative) value = -value;
    settings_.port = static_cast<uint16_t>(value);
  }

  void Tls(std::string_view line) {
    constexpr std::string_view kKey = "tls=";
    const std::string_view value = WordAfter(line, kKey);
    if (value.empty()) return;
    std::string lower(value);
    for (char& c : lower)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "none") {
      settings_.tls = SmtpTls::kNone;
    } else if (lower == "starttls") {
      settings_.tls = SmtpTls::kStartTls;
    } else if (lower == "smtps") {
      settings_.tls = SmtpTls::kImplicit;
    } else {
      Warn(kKey, "takes none, starttls or smtps; line ignored");
    }
  }

  // A path may hold blanks: the value is the rest of the line, trimmed.
  void CaFile(std::string_view line) {
    constexpr std::string_view kKey = "ca_file=";
    if (!line.starts_with(kKey)) return;
    std::string_view value = SkipBlanks(line.substr(kKey.size()));
    while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
    if (!value.empty()) settings_.ca_file.assign(value);
  }

  SmtpSettings& settings_;
  const MailWarningSink& warn_;
  int line_number_ = 0;
  std::vector<std::string> recipients_;
};

}  // namespace

void PrintMailWarning(std::string_view text) {
  std::fprintf(stderr, "warning: %.*s\n", static_cast<int>(text.size()),
               text.data());
}

namespace {

void WarnAboutExposure(const std::string& path, const MailWarningSink& warn) {
  const files::FileExposure exposure = files::ExamineExposure(path);
  const std::string file = "the SMTP settings file \"" + path + "\"";
  if (exposure.readable_by_others) {
    warn(file +
         " holds a password and other users may read it; make it private "
         "(chmod 600)");
  }
  if (exposure.writable_by_others) {
    warn(file +
         " holds a password and other users may change it (and send the "
         "password elsewhere); make it private (chmod 600)");
  } else if (exposure.folder_writable_by_others) {
    warn(file +
         " holds a password and lies in a folder that every user may write "
         "to, so another user may replace it (and send the password "
         "elsewhere); move it to a private folder");
  }
}

}  // namespace

bool ReadSmtpSettings(const std::string& path, SmtpSettings& settings,
                      const MailWarningSink& warn) {
  return ReadSmtpSettings(files::NativeFileSystem(), path, settings, warn);
}

bool ReadSmtpSettings(files::FileSystem& fs, const std::string& path,
                      SmtpSettings& settings, const MailWarningSink& warn) {
  ForgetPassword(settings);
  settings = SmtpSettings{};
  // Only a regular file, opened without waiting: a FIFO or a device would
  // hold the run for ever.  Read unbuffered: the bytes land in `chunk`
  // only, which is wiped after.
  std::string refusal;
  const files::FileHandle file = fs.OpenForReading(path, refusal);
  if (file == files::kNoFile) {
    if (warn && !refusal.empty()) warn(refusal);
    return false;
  }
  KeepSecretsOutOfDumps();  // the file may hold a password

  SettingsParser parser(settings, warn);
  bool too_large = false;
  // Each line is wiped once read; the cutter's buffer, reserved whole for
  // the line's capacity, never moves.
  text::LineCutter lines(kLineCapacity, [&](std::string& line, bool cut) {
    if (too_large) {
      // Nothing of the file is used; the cut last line says nothing either.
    } else if (cut) {
      parser.OverlongLine();
    } else {
      parser.Line(line);
    }
    Wipe(line);
  });
  char chunk[kChunkSize];
  std::size_t total = 0;
  for (;;) {
    const long got = fs.Read(file, chunk, sizeof chunk);
    if (got <= 0) break;  // end of file or a failed read
    total += static_cast<std::size_t>(got);
    if (total > kMaxFileBytes) {
      too_large = true;
      break;
    }
    lines.Feed(chunk, static_cast<std::size_t>(got));
  }
  lines.Finish();
  Wipe(chunk, sizeof chunk);
  fs.Close(file);
  if (too_large) {
    ForgetPassword(settings);
    settings = SmtpSettings{};
    if (warn) {
      warn("the SMTP settings file \"" + path + "\" is larger than " +
           std::to_string(kMaxFileBytes) + " bytes; it is not used");
    }
    return false;
  }

  if (warn && !settings.password.empty()) WarnAboutExposure(path, warn);
  if (settings.tls != SmtpTls::kNone && !NativeTransportHasTls()) {
    // Refused now, before the clocks are set, rather than after the run.
    if (warn)
      warn("tls=starttls and tls=smtps need TLS, which this build lacks; "
           "no report mail will be sent");
    ForgetPassword(settings);
    return false;
  }
  return true;
}

}  // namespace tvn::mail
