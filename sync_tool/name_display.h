// name_display.h - clock names, stored as windows-1251 bytes, turned into
// the character set that the console shows (the locale's codeset).
//
// Only the console shows converted names; the result log and the report
// keep the stored bytes.  Pure apart from the codeset given at
// construction; any thread.
#ifndef TVN_SYNC_TOOL_NAME_DISPLAY_H
#define TVN_SYNC_TOOL_NAME_DISPLAY_H

#include <string>
#include <string_view>
#include <utility>

namespace tvn::sync {

class NameDisplay {
 public:
  // `codeset` as nl_langinfo(CODESET) names it, e.g. "UTF-8", "KOI8-R".
  explicit NameDisplay(std::string codeset);

  // Control bytes, with which a clock's name could steer the terminal, show
  // as '?'; so does every letter the codeset lacks.  A plain ASCII codeset
  // (the C locale) gets UTF-8.
  std::string Convert(std::string_view cp1251) const;

 private:
  std::string codeset_;
  bool utf8_ = false;
};

}  // namespace tvn::sync

#endif  // TVN_SYNC_TOOL_NAME_DISPLAY_H
