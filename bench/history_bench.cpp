// Reading a result log of 5 million rows into the history: rows per second
// and peak memory (getrusage), for a fleet of 1,000 clocks over 5,000 runs
// and of 10,000 clocks over 500 runs.  The log is generated in a temporary
// folder (about 300 MB each) and removed afterwards.  Opens no socket.
//
//   build/default/bin/history_bench [folder]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "files/file_system.h"
#include "history/history.h"
#include "history/run.h"

namespace {

using namespace tvn::history;

long PeakKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Nightly runs, each clock failing now and then, some for weeks, with a
// Cyrillic name of 20 bytes; one damaged line per 100,000 rows.
void WriteLog(const std::string& path, int clocks, int runs) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  static const char* const kWords[] = {"OK", "NO_ANSWER", "BAD_PASSWORD", "IGNORE", "UNDEF"};
  const Stamp first = *ParseStamp("01.01.2010 02:00:00");
  std::string block;
  long rows = 0;
  for (int run = 0; run < runs; ++run) {
    const std::string date = FormatStamp(first + static_cast<Stamp>(run) * 86400);
    block += date + ";SYNC_START;;;;\n";
    for (int clock = 0; clock < clocks; ++clock) {
      const unsigned mix = static_cast<unsigned>(clock) * 2654435761u + static_cast<unsigned>(run) * 40503u;
      const char* word = kWords[0];
      if (clock % 97 == 5 && run % 60 > 40) word = kWords[1];  // weeks without an answer
      else if (mix % 100 < 3) word = kWords[1 + mix / 100 % 4];
      char row[160];
      std::snprintf(row, sizeof row,
                    "%s;%s;%012llX;10.%d.%d.%d;\xD7\xE0\xF1\xFB \xE7\xE0\xEB %05d;\n",
                    date.c_str(), word, 0x001122000000ull + static_cast<unsigned long long>(clock),
                    clock / 65536, clock / 256 % 256, clock % 256, clock);
      block += row;
      if (++rows % 100000 == 0) block += date + ";OK;001122\n";
    }
    block += date + ";SYNC_DONE;;;;\n";
    if (block.size() > (1 << 20)) {
      std::fwrite(block.data(), 1, block.size(), file);
      block.clear();
    }
  }
  std::fwrite(block.data(), 1, block.size(), file);
  std::fclose(file);
}

void Measure(const std::string& folder, int clocks, int runs) {
  const std::string path = folder + "/history_bench_" + std::to_string(clocks) + ".log";
  WriteLog(path, clocks, runs);
  const long size = static_cast<long>(std::filesystem::file_size(path));
  const long peak_before = PeakKib();
  const auto start = std::chrono::steady_clock::now();
  History history(400);
  LogCounts counts;
  std::string failure;
  if (!LoadHistory(tvn::files::NativeFileSystem(), path, std::nullopt, history, counts,
                   failure)) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::exit(1);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak_after = PeakKib();
  std::filesystem::remove(path);
  std::printf(
      "history_bench: %d clocks x %d runs: %llu rows (%ld MB) in %.2f s = %.2f million "
      "rows/s; %llu damaged lines; peak memory %.1f MB (%.1f MB before reading)\n",
      clocks, runs, static_cast<unsigned long long>(counts.rows), size >> 20, seconds,
      static_cast<double>(counts.rows) / seconds / 1e6,
      static_cast<unsigned long long>(counts.damaged_lines), peak_after / 1024.0,
      peak_before / 1024.0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
  // Each fleet in a process of its own: the peak (ru_maxrss) only grows.
  for (const auto& [clocks, runs] : {std::pair{1000, 5000}, std::pair{10000, 500}}) {
    const pid_t child = fork();
    if (child == 0) {
      Measure(folder, clocks, runs);
      std::_Exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || status != 0) return 1;
  }
  return 0;
}
