// process_status.cpp - reading /proc/self/status.
#include "tests/support/process_status.h"

#include <cstring>
#include <fstream>
#include <string>

namespace tvn::testing {

long StatusKib(const char* key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // Searching backwards from position 0 matches only at the line's start; "VmRSS:\t  1234 kB"
    // gives 1234, as stol stops before "kB".
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key) + 1));
  }
  return -1;
}

}  // namespace tvn::testing
