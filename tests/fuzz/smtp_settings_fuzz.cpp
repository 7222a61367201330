// smtp_settings_fuzz.cpp - any bytes as the SMTP settings file.
//
// The input is put into an in-memory file and read through its /proc path.
// Checks beyond "no crash": every text setting fits its room, the port fits
// 16 bits, and no warning repeats a password value from the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mail.h"
#include "mail/smtp_message.h"

namespace {

int g_file = -1;
std::string g_path;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// Values of the file's "password=" lines that are long enough to be told
// apart from a warning's own words.
std::vector<std::string> LongPasswordValues(std::string_view text) {
  std::vector<std::string> values;
  constexpr std::string_view kKey = "password=";
  for (std::size_t at = text.find(kKey); at != text.npos;
       at = text.find(kKey, at + 1)) {
    std::size_t begin = at + kKey.size();
    while (begin < text.size() && IsBlank(text[begin])) ++begin;
    std::size_t end = begin;
    while (end < text.size() && !IsBlank(text[end]) && text[end] != '\0') ++end;
    if (end - begin >= 24) values.emplace_back(text.substr(begin, end - begin));
  }
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_file = memfd_create("smtp_settings", 0);
  if (g_file < 0) __builtin_trap();
  g_path = "/proc/self/fd/" + std::to_string(g_file);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (ftruncate(g_file, 0) != 0 ||
      pwrite(g_file, data, size, 0) != static_cast<ssize_t>(size))
    __builtin_trap();

  std::vector<std::string> warnings;
  tvn::mail::SmtpSettings settings;
  if (!tvn::mail::ReadSmtpSettings(
          g_path, settings,
          [&warnings](std::string_view text) { warnings.emplace_back(text); }))
    __builtin_trap();

  if (settings.server.size() > 127 || settings.login.size() > 63 ||
      settings.password.size() > 63 || settings.from.size() > 127 ||
      settings.port < 0 || settings.port > 65535)
    __builtin_trap();
  const std::vector<std::string_view> recipients =
      tvn::mail::SplitRecipients(settings.to);
  if (recipients.size() > tvn::mail::kMaxRecipients) __builtin_trap();
  for (const std::string_view recipient : recipients) {
    if (recipient.size() > tvn::mail::kAddressRoom) __builtin_trap();
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& value : LongPasswordValues(text)) {
    for (const std::string& warning : warnings) {
      if (warning.find(value) != std::string::npos) __builtin_trap();
    }
  }
  return 0;
}
