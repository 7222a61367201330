// name_text.h - a clock's name, which anyone on the LAN can forge in a
// device-info answer, made harmless for each place it is written: no
// control byte (escape sequences, line ends) reaches a terminal, the result
// log or the report mail, and no ';' adds a column to a log line.
//
// Pure functions; any thread.
#ifndef TVN_SYNC_TOOL_NAME_TEXT_H
#define TVN_SYNC_TOOL_NAME_TEXT_H

#include <string>
#include <string_view>

namespace tvn::sync {

// Bytes below 0x20 and 0x7F become '?'; every other byte stays (windows-1251
// letters included).
std::string NameWithoutControlBytes(std::string_view name);

// As above, and ';' (the log's column end) becomes '?' too.
std::string NameForLogColumn(std::string_view name);

}  // namespace tvn::sync

#endif  // TVN_SYNC_TOOL_NAME_TEXT_H
