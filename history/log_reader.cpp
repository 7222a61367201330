// log_reader.cpp - the result log's lines into runs.
#include "history/log_reader.h"

#include <cstring>
#include <optional>
#include <utility>

namespace tvn::history {
namespace {

// The program writes lines of at most about 100 bytes; a longer line is
// damage (several glued together), and is not kept whole in memory.
constexpr std::size_t kLongestLine = 4096;
constexpr std::size_t kStampLength = 19;     // DD.MM.YYYY HH:MM:SS
constexpr std::size_t kLongestName = 31;     // the clocks' name field

using StampMemo = LogReader::StampMemo;

enum class LineKind { kStart, kRow, kClosing };

struct Line {
  LineKind kind;
  Stamp time;
  Row& row;  // filled for kRow only
};

std::optional<int> HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;
}

// "a.b.c.d;" at the start of `text`; its length, 0 when it is not there.
std::size_t ReadAddress(std::string_view text, std::array<uint8_t, 4>& ip) {
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    int value = 0;
    std::size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
      value = value * 10 + (text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || value > 255 || at >= text.size()) return 0;
    ip[static_cast<std::size_t>(part)] = static_cast<uint8_t>(value);
    if (text[at] != (part == 3 ? ';' : '.')) return 0;
    ++at;
  }
  return at;
}

// One whole line (without its LF) as one of the three forms the program
// writes; nothing when it is none of them.
bool ParseLine(std::string_view text, Line& line, StampMemo& memo) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (text.size() < kStampLength + 1 || text[kStampLength] != ';') return false;
  const std::string_view stamp_text = text.substr(0, kStampLength);
  if (memo.text != stamp_text) {
    const std::optional<Stamp> time = ParseStamp(stamp_text);
    if (!time) return false;
    memo.text.assign(stamp_text);
    memo.stamp = *time;
  }
  line.time = memo.stamp;
  text.remove_prefix(kStampLength + 1);
  if (text == "SYNC_START;;;;") {
    line.kind = LineKind::kStart;
    return true;
  }
  if (text == "SYNC_DONE;;;;") {
    line.kind = LineKind::kClosing;
    return true;
  }
  const std::size_t word_end = text.find(';');
  if (word_end == std::string_view::npos) return false;
  const std::optional<Result> result = ResultFromWord(text.substr(0, word_end));
  if (!result) return false;
  text.remove_prefix(word_end + 1);
  if (text.size() < 13 || text[12] != ';') return false;
  Mac mac = 0;
  for (std::size_t i = 0; i < 12; ++i) {
    const std::optional<int> digit = HexDigit(text[i]);
    if (!digit) return false;
    mac = mac << 4 | static_cast<Mac>(*digit);
  }
  text.remove_prefix(13);
  const std::size_t address_length = ReadAddress(text, line.row.ip);
  if (address_length == 0) return false;
  text.remove_prefix(address_length);
  // The name runs to the line's last ';' and may hold ';' itself.
  if (text.empty() || text.back() != ';' || text.size() - 1 > kLongestName) {
    return false;
  }
  line.kind = LineKind::kRow;
  line.row.result = *result;
  line.row.mac = mac;
  line.row.name.assign(text.data(), text.size() - 1);
  return true;
}

// A damaged line may end in a whole line glued to it (a row cut short by a
// full disk, then the next run's lines): the first whole line that starts
// after the damage.
bool ParseGluedTail(std::string_view text, Line& line, StampMemo& memo) {
  for (std::size_t at = 1; at + kStampLength < text.size(); ++at) {
    if (text[at + kStampLength] == ';' && text[at + 2] == '.' &&
        ParseLine(text.substr(at), line, memo)) {
      return true;
    }
  }
  return false;
}

}  // namespace

LogReader::LogReader(RunSink sink) : sink_(std::move(sink)) {}

void LogReader::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const void* found = std::memchr(bytes.data(), '\n', bytes.size());
    if (found == nullptr) {
      if (partial_too_long_) return;
      if (partial_.size() + bytes.size() > kLongestLine) {
        partial_too_long_ = true;
        partial_.clear();
      } else {
        partial_.append(bytes);
      }
      return;
    }
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    if (partial_.empty() && !partial_too_long_) {
      TakeLine(bytes.substr(0, end));
    } else if (partial_too_long_ || partial_.size() + end > kLongestLine) {
      ++counts_.damaged_lines;
      partial_.clear();
      partial_too_long_ = false;
    } else {
      partial_.append(bytes.substr(0, end));
      TakeLine(partial_);
      partial_.clear();
    }
    bytes.remove_prefix(end + 1);
  }
}

void LogReader::Finish() {
  if (!partial_.empty() || partial_too_long_) ++counts_.damaged_lines;
  partial_.clear();
  partial_too_long_ = false;
  if (run_open_) HandOn(false);
}

void LogReader::TakeLine(std::string_view text) {
  Line line{LineKind::kRow, 0, row_scratch_};
  if (!ParseLine(text, line, stamp_memo_)) {
    ++counts_.damaged_lines;
    if (!ParseGluedTail(text, line, stamp_memo_)) return;
  }
  const bool same_run = run_open_ && run_.time == line.time;
  switch (line.kind) {
    case LineKind::kStart:
      // A second start line of the open run: the run named the same log
      // twice (log= given again).
      if (same_run) return;
      if (run_open_) HandOn(false);
      run_open_ = true;
      run_.time = line.time;
      run_.started = true;
      return;
    case LineKind::kRow:
      if (!same_run) {
        if (run_open_) HandOn(false);
        run_open_ = true;
        run_.time = line.time;
        run_.started = false;
      }
      run_.rows.push_back(line.row);
      ++counts_.rows;
      return;
    case LineKind::kClosing:
      if (same_run) {
        HandOn(true);
      } else {
        ++counts_.damaged_lines;
      }
      return;
  }
}

void LogReader::HandOn(bool closed) {
  run_.closed = closed;
  ++counts_.runs;
  sink_(run_);
  run_.rows.clear();
  run_open_ = false;
}

bool ReadLogFile(files::FileSystem& fs, const std::string& path,
                 LogReader& reader, std::string& failure) {
  std::string refusal;
  const files::FileHandle file = fs.OpenForReading(path, refusal);
  if (file == files::kNoFile) {
    failure = !refusal.empty() ? refusal
                               : "cannot read \"" + path + "\": " + files::ReasonOfLastFailure();
    return false;
  }
  std::string buffer(1 << 16, '\0');
  for (;;) {
    const long got = fs.Read(file, buffer.data(), buffer.size());
    if (got < 0) {
      failure = "cannot read \"" + path + "\": " + files::ReasonOfLastFailure();
      fs.Close(file);
      return false;
    }
    if (got == 0) break;
    reader.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  fs.Close(file);
  reader.Finish();
  return true;
}

}  // namespace tvn::history
