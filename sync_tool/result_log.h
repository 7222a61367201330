// result_log.h - the result log file: a text file that collects runs, one
// start line, one line per clock and one closing line each.
//
// Main thread only.  A file that cannot be opened or written (a full disk)
// ends the run's logging into it; the run goes on, and the log says why so
// that the run can warn and end with its own exit code.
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
  // missing) and writes the start line, on a line of its own when the file
  // does not end in a line end (an earlier run's row cut short by a full
  // disk).  The file replaces the current one; an earlier file stays open,
  // untouched, until the end.  When it cannot be opened there is no current
  // file from then on; returns false, and open_failure() says why: the
  // refusal of a path that is not a regular file or a link another user
  // planted in a shared directory, else 'cannot write "PATH": REASON'.
  bool Open(const std::string& path, std::string_view cur_date);
  bool is_open() const { return current_ != files::kNoFile; }
  const std::string& open_failure() const { return open_failure_; }
  // Appends to the current file, if any.  After a write failed nothing more
  // goes into that file.
  void Write(std::string_view line);
  // Writes the closing line to the current file, if any, and closes it.
  void Close(std::string_view cur_date);
  // 'cannot write "PATH": REASON' of the first write or close that failed
  // this run, or empty.
  const std::string& write_failure() const { return write_failure_; }

 private:
  void NoteWriteFailure();

  files::FileSystem& fs_;
  files::FileHandle current_ = files::kNoFile;
  std::string current_path_;
  bool current_broken_ = false;  // a write into it failed
  std::vector<files::FileHandle> earlier_;
  std::string open_failure_;
  std::string write_failure_;
};

}  // namespace tvn::sync

#endif  // TVN_SYNC_TOOL_RESULT_LOG_H
