// log_file.h - the result log's file calls: open for appending, write,
// close.  One file per platform (log_file_posix.cpp, log_file_win32.cpp);
// main thread only.
#ifndef TVN_SYNC_TOOL_LOG_FILE_H
#define TVN_SYNC_TOOL_LOG_FILE_H

#include <string>
#include <string_view>

namespace tvn::sync {

// Opens `path` (UTF-8) for appending in binary mode, not inherited by child
// processes, created readable and writable by its owner only when missing.
// Returns a handle >= 0, or -1.
int OpenLogForAppend(const std::string& path);
// Writes all of `bytes`; false when the system took not all of them.
bool WriteToLog(int handle, std::string_view bytes);
void CloseLog(int handle);

}  // namespace tvn::sync

#endif  // TVN_SYNC_TOOL_LOG_FILE_H
