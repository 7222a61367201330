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

bool ResultLog::Open(const std::string& path, std::string_view cur_date) {
  if (current_ != files::kNoFile) earlier_.push_back(current_);
  current_ = fs_.OpenForAppending(path, refusal_);
  if (current_ == files::kNoFile) return false;
  Write(LogStartLine(cur_date));
  return true;
}

void ResultLog::Write(std::string_view line) {
  if (current_ == files::kNoFile) return;
  // A full disk is not reported: the run goes on without the log.
  files::WriteAll(fs_, current_, line);
}

void ResultLog::Close(std::string_view cur_date) {
  if (current_ == files::kNoFile) return;
  Write(LogClosingLine(cur_date));
  fs_.Close(current_);
  current_ = files::kNoFile;
}

}  // namespace tvn::sync
