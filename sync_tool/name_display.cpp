// name_display.cpp - windows-1251 names in the console's codeset: the shared
// table for UTF-8 (no converter needed for the common case), iconv for any
// other codeset.
#include "sync_tool/name_display.h"

#include "sync_tool/name_text.h"
#include "text/cp1251.h"
#include "text/terminal_text.h"

namespace tvn::sync {
namespace {

bool IsUtf8(const std::string& codeset) {
  return codeset == "UTF-8" || codeset == "utf-8" || codeset == "UTF8" ||
         codeset == "utf8";
}

// The C/POSIX locale, the usual one of a scheduled job, says plain ASCII,
// which has no Cyrillic at all; like current language runtimes, show UTF-8
// there instead of a name of question marks.
bool IsPlainAscii(const std::string& codeset) {
  return codeset == "ANSI_X3.4-1968" || codeset == "ASCII" ||
         codeset == "US-ASCII" || codeset == "646";
}

}  // namespace

NameDisplay::NameDisplay(std::string codeset)
    : codeset_(std::move(codeset)),
      utf8_(IsUtf8(codeset_) || IsPlainAscii(codeset_)) {}

std::string NameDisplay::Convert(std::string_view cp1251) const {
  const std::string printable = NameWithoutControlBytes(cp1251);
  return utf8_ ? text::Cp1251ToUtf8(printable)
               : text::Cp1251ToTerminal(printable, codeset_.c_str());
}

}  // namespace tvn::sync
