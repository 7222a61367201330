// wide_text_win32.cpp - UTF-8 and UTF-16 with the system's converters.
#include "text/wide_text.h"

#include <windows.h>

namespace tvn::text {

std::wstring WideFromUtf8(std::string_view utf8) {
  if (utf8.empty()) return {};
  // With no output buffer the call only measures. The flag makes malformed input fail with 0
  // instead of being replaced, which leads to the empty result.
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                          static_cast<int>(utf8.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                      static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string Utf8FromWide(const wchar_t* wide) {
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  // The size includes the terminating zero because the input length is given as -1: 1 means an
  // empty string and 0 a failure.
  if (size <= 1) return {};
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), size, nullptr,
                      nullptr);
  utf8.resize(utf8.size() - 1);  // the converted terminating zero
  return utf8;
}

}  // namespace tvn::text
