// terminal_console.cpp - ANSI colours, names in the locale's character set,
// and the buffered output with its writer thread.
#include "sync_tool/terminal_console.h"

#include "text/forms.h"

namespace tvn::sync {

std::string AnsiColour(int attribute) {
  // Console attributes: bit 0 blue, bit 1 green, bit 2 red, bit 3 bright.
  // ANSI colour numbers: bit 0 red, bit 1 green, bit 2 blue.
  const int ansi = ((attribute & 4) ? 1 : 0) | ((attribute & 2) ? 2 : 0) |
                   ((attribute & 1) ? 4 : 0);
  const int base = (attribute & 8) ? 90 : 30;
  return text::Format("\x1b[%dm", base + ansi);
}

TerminalConsole::TerminalConsole(ConsolePlatform& platform)
    : platform_(platform),
      colours_(platform.ColoursWanted()),
      names_(platform.Codeset()),
      writer_([this] { WriterLoop(); }) {}

TerminalConsole::~TerminalConsole() {
  {
    auto hold = Lock();
    if (coloured_) Append("\x1b[0m");
  }
  {
    std::lock_guard<std::mutex> guard(buffer_lock_);
    stopping_ = true;
  }
  wake_writer_.notify_one();
  writer_.join();
  WritePending(true);
}

void TerminalConsole::SetColour(int attribute) {
  if (!colours_) return;
  auto hold = Lock();
  Append(AnsiColour(attribute));
  coloured_ = true;
}

void TerminalConsole::Write(std::string_view text) {
  auto hold = Lock();
  Append(text);
}

void TerminalConsole::WriteName(std::string_view cp1251_name) {
  auto hold = Lock();
  Append(names_.Convert(cp1251_name));
}

void TerminalConsole::WaitForKey() {
  WritePending(true);
  platform_.WaitForKey();
}

void TerminalConsole::Flush() {
  {
    std::lock_guard<std::mutex> guard(buffer_lock_);
    flush_all_ = true;
  }
  wake_writer_.notify_one();
}

void TerminalConsole::Append(std::string_view text) {
  std::unique_lock<std::mutex> guard(buffer_lock_);
  // Memory stays bounded even when the output is stuck (a stopped
  // terminal, a full pipe nobody reads): beyond this, wait for the writer.
  drained_.wait(guard, [this] {
    return pending_.size() < kMostPending || stopping_;
  });
  pending_.append(text);
}

void TerminalConsole::WriterLoop() {
  std::unique_lock<std::mutex> guard(buffer_lock_);
  while (!stopping_) {
    wake_writer_.wait_for(guard, kLineInterval,
                          [this] { return flush_all_ || stopping_; });
    if (stopping_) break;
    const bool all = flush_all_;
    flush_all_ = false;
    guard.unlock();
    WritePending(all);
    guard.lock();
  }
}

void TerminalConsole::WritePending(bool all) {
  std::lock_guard<std::mutex> in_order(output_lock_);
  std::string due;
  {
    std::lock_guard<std::mutex> guard(buffer_lock_);
    const std::size_t end = all ? pending_.size() : pending_.rfind('\n') + 1;
    if (end == 0 || pending_.empty()) return;
    if (end == pending_.size()) {
      due.swap(pending_);
    } else {
      due.assign(pending_, 0, end);
      pending_.erase(0, end);
    }
  }
  drained_.notify_all();
  platform_.WriteOutput(due);
}

}  // namespace tvn::sync
