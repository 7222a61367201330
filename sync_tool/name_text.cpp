// name_text.cpp - names with their dangerous bytes shown as '?'.
#include "sync_tool/name_text.h"

#include "text/forms.h"

namespace tvn::sync {

std::string NameWithoutControlBytes(std::string_view name) {
  return text::ControlBytesShown(name);
}

std::string NameForLogColumn(std::string_view name) {
  std::string safe = NameWithoutControlBytes(name);
  for (char& byte : safe)
    if (byte == ';') byte = '?';
  return safe;
}

}  // namespace tvn::sync
