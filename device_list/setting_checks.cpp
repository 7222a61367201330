// setting_checks.cpp - the rules of typed addresses, masks and names.
#include "device_list/setting_checks.h"

#include <cstring>
#include <string>

#include "device_list/device_list.h"
#include "text/cp1251.h"
#include "text/forms.h"

namespace tvn::device_list {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Blanks, four groups of 1 to 3 digits joined by '.', blanks: the shape
// StrToIp alone would let pass with a sign, a prefix or text after it.
bool HasAddressShape(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && text::IsBlank(text[at])) ++at;
  for (int group = 0; group < 4; ++group) {
    if (group > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    std::size_t digits = 0;
    while (at < text.size() && IsDigit(text[at])) ++at, ++digits;
    if (digits == 0 || digits > 3) return false;
  }
  while (at < text.size() && text::IsBlank(text[at])) ++at;
  return at == text.size();
}

uint32_t HostOrder(const uint8_t address[4]) {
  return (uint32_t{address[0]} << 24) | (uint32_t{address[1]} << 16) |
         (uint32_t{address[2]} << 8) | uint32_t{address[3]};
}

}  // namespace

SettingProblem CheckAddressText(std::string_view text, uint8_t address[4]) {
  uint8_t read[4];
  if (!HasAddressShape(text) || !StrToIp(text, read))
    return SettingProblem::kNotAnAddress;
  std::memcpy(address, read, sizeof read);
  return SettingProblem::kNone;
}

SettingProblem CheckMaskText(std::string_view text, uint8_t mask[4]) {
  uint8_t read[4];
  const SettingProblem problem = CheckAddressText(text, read);
  if (problem != SettingProblem::kNone) return problem;
  // Contiguous: the zeros after the ones, plus one, is a power of two.
  const uint32_t zeros = ~HostOrder(read);
  if ((zeros & (zeros + 1)) != 0) return SettingProblem::kMaskNotContiguous;
  std::memcpy(mask, read, sizeof read);
  return SettingProblem::kNone;
}

SettingProblem CheckNameText(std::string_view utf8,
                             char name[wire::kNameField]) {
  // Names travel as windows-1251 bytes in a 32-byte field with its zero,
  // and config.csv ends a name at ';' and a row at CR or LF.
  std::string bytes;
  if (!text::Utf8ToCp1251(utf8, bytes)) return SettingProblem::kNameNotCp1251;
  // A clock without a name drops out of older readers of config.csv.
  if (bytes.empty()) return SettingProblem::kNameEmpty;
  if (bytes.size() > wire::kMaxNameLength) return SettingProblem::kNameTooLong;
  for (const char byte : bytes)
    if (byte == ';' || byte == '\0' || text::IsControl(byte))
      return SettingProblem::kNameForbiddenByte;
  std::memset(name, 0, wire::kNameField);
  std::memcpy(name, bytes.data(), bytes.size());
  return SettingProblem::kNone;
}

}  // namespace tvn::device_list
