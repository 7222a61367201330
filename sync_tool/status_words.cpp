// status_words.cpp - the table of status words.  The mail texts are
// windows-1251 bytes.
#include "sync_tool/status_words.h"

#include "sync_tool/console.h"
#include "sync_tool/device_table.h"

namespace tvn::sync {

// Maps a row's status to fixed literals and a colour; the mail text is null for exactly the two
// statuses that IsFailure lets pass, so the two functions have to change together.
StatusWords WordsForStatus(int32_t status) {
  switch (status) {
    case kStatusNoAnswer:
      // "ОШИБКА! Нет связи!"
      return {"no_answer;\n", kColourLightRed, "NO_ANSWER;",
              "\xce\xd8\xc8\xc1\xca\xc0\x21\x20\xcd\xe5\xf2\x20\xf1\xe2\xff\xe7"
              "\xe8\x21\n"};
    case kStatusIgnore:
      return {"ignore;\n", kColourDarkGrey, "IGNORE;", nullptr};
    case kStatusOk:
      return {"success;\n", kColourLightGreen, "OK;", nullptr};
    case kStatusBadPassword:
      // "ОШИБКА! Неверный пароль"
      return {"bad_password;\n", kColourLightRed, "BAD_PASSWORD;",
              "\xce\xd8\xc8\xc1\xca\xc0\x21\x20\xcd\xe5\xe2\xe5\xf0\xed\xfb\xe9"
              "\x20\xef\xe0\xf0\xee\xeb\xfc\n"};
    // A value without a case of its own, say 7 or -1, ends here, is mailed, and counts as a
    // failure in IsFailure too, so no unexpected status passes unnoticed.
    default:
      // "Неизвестная ошибка!"
      return {"undef_err;\n", kColourLightRed, "UNDEF;",
              "\xcd\xe5\xe8\xe7\xe2\xe5\xf1\xf2\xed\xe0\xff\x20\xee\xf8\xe8\xe1"
              "\xea\xe0\x21\n"};
  }
}

bool IsFailure(int32_t status) {
  return status != kStatusIgnore && status != kStatusOk;
}

}  // namespace tvn::sync
