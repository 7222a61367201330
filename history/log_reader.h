// log_reader.h - reads the result log's bytes, in pieces of any size, and
// hands on each run once it is whole.  Memory holds one run's rows and one
// line, whatever the size of the log.
//
// Lines that are none of the log's three forms are skipped and counted,
// never fatal: a row a full disk cut short, a line glued to the next one
// (the next one is still read), a closing line without its run.  A run
// without its closing line (the program crashed, or the run is still
// being written) is handed on when the next run begins or at Finish().
// Rows of a run whose start line was lost begin a run of their own.
//
// One thread at a time (whichever reads the log).
#ifndef TVN_HISTORY_LOG_READER_H
#define TVN_HISTORY_LOG_READER_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "files/file_system.h"
#include "history/run.h"

namespace tvn::history {

struct LogCounts {
  uint64_t runs = 0;           // runs handed on
  uint64_t rows = 0;           // rows read
  uint64_t damaged_lines = 0;  // lines skipped
};

class LogReader {
 public:
  // `sink` is called once per run; the run is valid only during the call.
  using RunSink = std::function<void(const Run&)>;
  explicit LogReader(RunSink sink);

  void Feed(std::string_view bytes);
  // The log's end: hands on the run still open and counts a last line
  // without its line end as damaged (every line the program writes ends in
  // LF, so it was cut).  The reader may then read another log.
  void Finish();
  const LogCounts& counts() const { return counts_; }

  // The last run time read: every line of a run repeats it.
  struct StampMemo {
    std::string text;
    Stamp stamp = 0;
  };

 private:
  void TakeLine(std::string_view line);
  void HandOn(bool closed);

  RunSink sink_;
  Run run_;
  StampMemo stamp_memo_;
  Row row_scratch_;  // reused line after line, so a name keeps its storage
  bool run_open_ = false;
  std::string partial_;        // a line whose end has not arrived yet
  bool partial_too_long_ = false;
  LogCounts counts_;
};

// Feeds the file at `path` to `reader` and finishes it.  False when the
// file cannot be opened or read, with 'cannot read "PATH": REASON' (or the
// refusal of a path that is not a regular file) in `failure`.
bool ReadLogFile(files::FileSystem& fs, const std::string& path,
                 LogReader& reader, std::string& failure);

}  // namespace tvn::history

#endif  // TVN_HISTORY_LOG_READER_H
