// status_words.h - what each row status gives on the console, in the result
// log and in the report mail.  Pure; any thread.
#ifndef TVN_SYNC_TOOL_STATUS_WORDS_H
#define TVN_SYNC_TOOL_STATUS_WORDS_H

#include <cstdint>

namespace tvn::sync {

struct StatusWords {
  const char* console_word;  // with its line end
  int console_colour;
  const char* log_word;   // with the ';' that closes its column
  const char* mail_text;  // windows-1251 with LF; null: not mailed
};

// 0 NO_ANSWER, 1 IGNORE, 2 OK, 3 BAD_PASSWORD, anything else UNDEF.
StatusWords WordsForStatus(int32_t status);

// True for the statuses that fail a run: all but IGNORE and OK.
bool IsFailure(int32_t status);

}  // namespace tvn::sync

#endif  // TVN_SYNC_TOOL_STATUS_WORDS_H
