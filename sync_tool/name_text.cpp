// name_text.cpp - names with their dangerous bytes shown as '?'.
#include "sync_tool/name_text.h"

namespace tvn::sync {
namespace {

bool IsControl(char byte) {
  const auto code = static_cast<unsigned char>(byte);
  return code < 0x20 || code == 0x7F;
}

}  // namespace

std::string NameWithoutControlBytes(std::string_view name) {
  std::string safe(name);
  for (char& byte : safe)
    if (IsControl(byte)) byte = '?';
  return safe;
}

std::string NameForLogColumn(std::string_view name) {
  std::string safe = NameWithoutControlBytes(name);
  for (char& byte : safe)
    if (byte == ';') byte = '?';
  return safe;
}

}  // namespace tvn::sync
