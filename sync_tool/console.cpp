// console.cpp - the formatting helper shared by everything that writes to
// the console, the result log or the report.
#include "sync_tool/console.h"

#include <cstdarg>
#include <cstdio>

namespace tvn::sync {

std::string Format(const char* format, ...) {
  char small[256];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(small, sizeof small, format, arguments);
  va_end(arguments);
  if (length < 0) return {};
  if (static_cast<std::size_t>(length) < sizeof small)
    return {small, static_cast<std::size_t>(length)};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  va_start(arguments, format);
  std::vsnprintf(text.data(), text.size(), format, arguments);
  va_end(arguments);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace tvn::sync
