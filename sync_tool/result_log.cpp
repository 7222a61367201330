// result_log.cpp - result log lines and the log file.
#include "sync_tool/result_log.h"

#include "sync_tool/console.h"
#include "sync_tool/name_text.h"
#include "sync_tool/status_words.h"
#include "text/forms.h"

namespace tvn::sync {

std::string LogStartLine(std::string_view cur_date) {
  return std::string(cur_date) + ";SYNC_START;;;;\n";
}

std::string LogRowLine(std::string_view cur_date, const device_row& row) {
  std::string line(cur_date);
  line += ';';
  line += WordsForStatus(row.status).log_word;
  line += text::Format("%02X%02X%02X%02X%02X%02X;", row.mac[0], row.mac[1],
                       row.mac[2], row.mac[3], row.mac[4], row.mac[5]);
  line += text::IpToStr(row.ip) + ";";
  // A name can come from the network: a line end or a ';' inside it would
  // forge a row or a column, an escape byte would reach whoever reads the
  // log on a terminal.
  line += NameForLogColumn(row.name);
  line += ";\n";
  return line;
}

std::string LogClosingLine(std::string_view cur_date) {
  return std::string(cur_date) + ";SYNC_DONE;;;;\n";
}

ResultLog::~ResultLog() {
  if (current_ != files::kNoFile) fs_.Close(current_);
  for (const files::FileHandle earlier : earlier_) fs_.Close(earlier);
}

namespace {

std::string CannotWrite(const std::string& path) {
  return "cannot write \"" + path + "\": " + files::ReasonOfLastFailure();
}

}  // namespace

bool ResultLog::Open(const std::string& path, std::string_view cur_date) {
  if (current_ != files::kNoFile) earlier_.push_back(current_);
  current_path_ = path;
  current_broken_ = false;
  open_failure_.clear();
  current_ = fs_.OpenForAppending(path, open_failure_);
  if (current_ == files::kNoFile) {
    if (open_failure_.empty()) open_failure_ = CannotWrite(path);
    return false;
  }
  // A row cut short by a full disk stays one broken row: this run's lines
  // start on a line of their own.
  if (!fs_.EndsWithLineEnd(current_)) Write("\n");
  Write(LogStartLine(cur_date));
  return true;
}

void ResultLog::NoteWriteFailure() {
  if (write_failure_.empty()) write_failure_ = CannotWrite(current_path_);
}

void ResultLog::Write(std::string_view line) {
  if (current_ == files::kNoFile || current_broken_) return;
  // The rest of a line after a short write would glue itself to whatever
  // comes next; once a write has failed the file gets nothing more.
  if (!files::WriteAll(fs_, current_, line)) {
    NoteWriteFailure();
    current_broken_ = true;
  }
}

void ResultLog::Close(std::string_view cur_date) {
  if (current_ == files::kNoFile) return;
  Write(LogClosingLine(cur_date));
  if (!fs_.Close(current_)) NoteWriteFailure();
  current_ = files::kNoFile;
}

}  // namespace tvn::sync
