// wide_text.h - UTF-8 to and from the UTF-16 that Windows' wide-character
// calls take (paths, the command line).  Windows builds only
// (wide_text_win32.cpp); pure, any thread.
#ifndef TVN_TEXT_WIDE_TEXT_H
#define TVN_TEXT_WIDE_TEXT_H

#include <string>
#include <string_view>

namespace tvn::text {

// Empty when `utf8` is empty or not valid UTF-8 (such a path names no file).
std::wstring WideFromUtf8(std::string_view utf8);

// `wide`, zero-ended, as UTF-8.
std::string Utf8FromWide(const wchar_t* wide);

}  // namespace tvn::text

#endif  // TVN_TEXT_WIDE_TEXT_H
