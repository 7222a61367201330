// passwords.cpp - the password sources in their order.
#include "tvnctl/passwords.h"

#include "files/file_system.h"
#include "files/noting_file_system.h"
#include "protocol/wire.h"
#include "text/forms.h"
#include "tvnctl/input_file.h"

namespace tvn::ctl {
namespace {

// Collects the passwords for the clocks: one common password and any number tied to a single MAC.
// The common one comes from the password file, else the command line, else the environment; a
// source that is present but malformed ends in an error instead of falling through to the next. A
// device list then adds per-clock passwords, and lookups prefer those over the common one.
bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text::IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && text::IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

bool ReadPasswordText(std::string_view text, uint16_t& password) {
  text = Trimmed(text);
  // Four hexadecimal digits reach at most 0xFFFF, so this limit keeps the 16-bit value from
  // overflowing.
  if (text.empty() || text.size() > 4) return false;
  uint16_t value = 0;
  for (const char c : text) {
    if (!IsHexDigit(c)) return false;
    // The character is already known to be a hex digit. Setting bit 0x20 turns upper case into
    // lower, so 'B' gives 11 and "1F" gives 1 * 16 + 15 = 31.
    const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = static_cast<uint16_t>(value * 16 + digit);
  }
  // Stored only after every digit passed, so a refused text leaves the caller's value unchanged.
  password = value;
  return true;
}

bool Passwords::Read(const CommandLine& command, const char* environment,
                     std::vector<std::string>& warnings, std::string& error) {
  const char* const kDigits = "is not 1 to 4 hexadecimal digits";
  if (!command.password_file.empty()) {
    const std::string& path = command.password_file;
    std::string bytes;
    if (!ReadInputFile(path, 4096, bytes, error)) return false;
    if (!ReadPasswordText(bytes, common_)) {
      error = "the password in \"" + path + "\" " + kDigits;
      return false;
    }
    // Loose permissions only add warnings; the password just read is still used.
    const files::FileExposure exposure = files::ExamineExposure(path);
    if (exposure.readable_by_others || exposure.writable_by_others)
      warnings.push_back("\"" + path +
                         "\" can be read or changed by other users; only its "
                         "owner should (chmod 600 \"" + path + "\")");
    if (exposure.folder_writable_by_others)
      warnings.push_back("other users may replace \"" + path +
                         "\": its folder is writable by them");
  } else if (command.password) {
    if (!ReadPasswordText(*command.password, common_)) {
      error = "--password " + std::string(kDigits);
      return false;
    }
    warnings.push_back(
        "--password shows the password to every user of this PC in the "
        "process list; use --password-file or TVN_PASSWORD");
  } else if (environment != nullptr) {
    if (!ReadPasswordText(environment, common_)) {
      error = std::string("TVN_PASSWORD ") + kDigits;
      return false;
    }
  }
  if (command.list_path.empty()) return true;

  files::NotingFileSystem fs(files::NativeFileSystem());
  const std::string refusal = device_list::ReadDeviceList(
      fs, command.list_path, device_list::kConsoleChunk,
      device_list::kConsoleRowCapacity,
      [this](const device_list::DeviceListRow& row) {
        // Rows are kept in file order, duplicates included, but in the map a later row for the
        // same MAC replaces the earlier password.
        listed_.push_back(row);
        SetForClock(row.mac, static_cast<uint16_t>(row.password));
      });
  if (!refusal.empty()) {
    error = refusal;
    return false;
  }
  // A read failure noted by the file system is checked apart from the refusal, since a list cut
  // short would leave its missing clocks on the common password.
  if (!fs.failure().empty()) {
    error = "cannot read \"" + command.list_path + "\": " + fs.failure();
    return false;
  }
  return true;
}

void Passwords::SetForClock(const uint8_t mac[6], uint16_t password) {
  per_clock_[wire::MacKey(mac)] = password;
}

uint16_t Passwords::For(const ethtablo_mac& mac) const {
  const auto found = per_clock_.find(wire::MacKey(mac));
  return found != per_clock_.end() ? found->second : common_;
}

}  // namespace tvn::ctl
