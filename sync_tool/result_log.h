// result_log.h - the result log file: a text file that collects runs, one
// start line, one line per clock and one closing line each.
//
// Main thread only.  Write failures (a full disk) are not reported: the run
// goes on.
#ifndef TVN_SYNC_TOOL_RESULT_LOG_H
#define TVN_SYNC_TOOL_RESULT_LOG_H

#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"
#include "sync_tool/device_table.h"

namespace tvn::sync {

// "%s;SYNC_START;;;;\n"
std::string LogStartLine(std::string_view cur_date);
// cur_date, the status's log word, the MAC as 12 hex digits, the dotted IP,
// the name as stored (windows-1251) less any CR or LF, each followed by ';',
// then LF.
std::string LogRowLine(std::string_view cur_date, const device_row& row);
// "%s;SYNC_DONE;;;;\n"
std::string LogClosingLine(std::string_view cur_date);

class ResultLog {
 public:
  explicit ResultLog(files::FileSystem& fs = files::NativeFileSystem())
      : fs_(fs) {}
  ~ResultLog();  // closes every file this log opened
  ResultLog(const ResultLog&) = delete;
  ResultLog& operator=(const ResultLog&) = delete;

  // Opens `path` for appending (created with owner read and write when
  // missing) and writes the start line.  The file replaces the current one;
  // an earlier file stays open, untouched, until the end.  When it cannot
  // be opened there is no current file from then on; returns false, and
  // refusal() says why when the path was refused (not a regular file, or a
  // link another user planted in a shared directory).
  bool Open(const std::string& path, std::string_view cur_date);
  bool is_open() const { return current_ != files::kNoFile; }
  const std::string& refusal() const { return refusal_; }
  // Appends to the current file, if any.
  void Write(std::string_view line);
  // Writes the closing line to the current file, if any, and closes it.
  void Close(std::string_view cur_date);

 private:
  files::FileSystem& fs_;
  files::FileHandle current_ = files::kNoFile;
  std::vector<files::FileHandle> earlier_;
  std::string refusal_;
};

}  // namespace tvn::sync

#endif  // TVN_SYNC_TOOL_RESULT_LOG_H
