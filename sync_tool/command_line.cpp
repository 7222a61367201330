// command_line.cpp - matching one argument against the option forms.
#include "sync_tool/command_line.h"

#include <algorithm>
#include <limits>

#include "text/forms.h"

namespace tvn::sync {
namespace {

using text::IsBlank;

bool IsDigit(char byte) { return byte >= '0' && byte <= '9'; }

// A decimal integer after optional blanks and an optional sign; what
// follows the digits does not matter.
bool ReadInteger(std::string_view text, int32_t& number) {
  // Steps in fixed order: blanks, one sign, digits. Blanks between the sign and the digits make it
  // fail, and a failure leaves `number` untouched.
  std::size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-'))
    negative = text[at++] == '-';
  if (at >= text.size() || !IsDigit(text[at])) return false;
  constexpr int64_t kLimit = std::numeric_limits<int32_t>::max();
  int64_t magnitude = 0;
  // Capping after every digit keeps the product far inside 64 bits however long the input is. The
  // cap is one above the int32 maximum so that -2147483648 still fits: its magnitude 2147483648 is
  // kept and negated, while the same digits without a minus become 2147483647 below.
  for (; at < text.size() && IsDigit(text[at]); ++at)
    magnitude =
        std::min<int64_t>(magnitude * 10 + (text[at] - '0'), kLimit + 1);
  const int64_t value = negative ? -magnitude : std::min(magnitude, kLimit);
  number = static_cast<int32_t>(value);
  return true;
}

bool HasNonBlank(std::string_view text) {
  for (const char byte : text)
    if (!IsBlank(byte)) return true;
  return false;
}

}  // namespace

Argument ClassifyArgument(std::string_view argument) {
  Argument result;
  if (argument.starts_with("noexit=")) {
    // 7 is the length of "noexit=". Without an integer the form stays kNone and the other prefixes
    // are not tried.
    if (ReadInteger(argument.substr(7), result.number))
      result.form = ArgumentForm::kNoexit;
    return result;
  }
  struct FileForm {
    std::string_view prefix;
    ArgumentForm form;
  };
  static constexpr FileForm kFileForms[] = {{"config=", ArgumentForm::kConfig},
                                            {"log=", ArgumentForm::kLog},
                                            {"smtp=", ArgumentForm::kSmtp},
                                            {"iface=", ArgumentForm::kIface},
                                            {"metrics=", ArgumentForm::kMetrics}};
  for (const FileForm& file_form : kFileForms) {
    if (!argument.starts_with(file_form.prefix)) continue;
    const std::string_view rest = argument.substr(file_form.prefix.size());
    // A matched prefix with an empty or all-blank rest ends the search as kNone, so "log=  " names
    // no file.
    if (!HasNonBlank(rest)) return result;
    result.form = file_form.form;
    // Copied because `argument` is only a view; leading blanks stay part of the name.
    result.file = std::string(rest);
    return result;
  }
  return result;
}

}  // namespace tvn::sync
