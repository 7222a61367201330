// main.cpp - clock_sim: a fleet of simulated Ethernet wall clocks on UDP
// port 5001.  Reads the command line, builds the fleet, binds the port,
// announces that it is ready and runs the event loop on this one thread.
#include <cstdio>
#include <random>
#include <string>

#include "clock_sim/event_host.h"
#include "clock_sim/fleet_file.h"
#include "clock_sim/options.h"
#include "clock_sim/run_loop.h"
#include "clock_sim/simulator.h"
#include "protocol/wire.h"

namespace {

using namespace tvn::clock_sim;

// Takes the program from its command line to its exit code. Options are parsed, the fleet is
// built, the requested files are written, and the log and then the port are opened before RunLoop
// takes over. A step that fails returns through Fail with its own code, so the later ones do not
// run. The ready notice comes after the port is open, so whoever waits for it can send at once.
constexpr int kExitUsage = 2;
constexpr int kExitNetwork = 3;
constexpr int kExitFile = 4;

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "clock_sim: %s\n", message.c_str());
  return code;
}

// Writes the ready file under a temporary name first, so a reader never
// sees it half written.
bool WriteReadyFile(const std::string& path, const std::string& text,
                    std::string& error) {
  const std::string temporary = path + ".tmp";
  if (!WriteTextFile(temporary, text, error)) return false;
  // The temporary file lies beside the target, and rename replaces an existing target in one step,
  // so a reader finds either the old file or the complete new one.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot rename " + temporary + " to " + path;
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, options, error))
    return Fail(kExitUsage, error + " (see --help)");
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("clock_sim %s\n", TVN_VERSION);
    return 0;
  }
  // Settled before BuildFleet, which may draw passwords from it, and printed so that a run can be
  // repeated with --seed.
  if (!options.seed_given) options.seed = std::random_device{}();
  std::printf("clock_sim: seed %llu\n",
              static_cast<unsigned long long>(options.seed));

  Fleet fleet;
  if (!BuildFleet(options, fleet, error)) return Fail(kExitUsage, error);
  // Both files are written before the port is opened, so they exist even when the port turns out
  // to be taken.
  if (!options.dump_fleet_path.empty() &&
      !WriteTextFile(options.dump_fleet_path, FormatFleetText(fleet), error))
    return Fail(kExitFile, error);
  if (!options.device_list_path.empty() &&
      !WriteTextFile(options.device_list_path, FormatDeviceList(fleet), error))
    return Fail(kExitFile, error);

  FILE* log = stdout;
  if (options.log_path != "-") {
    log = std::fopen(options.log_path.c_str(), "w");
    if (log == nullptr)
      return Fail(kExitFile, "cannot open log " + options.log_path);
  }
  // Static because the stream may still use it after main returns, when stdout is flushed at exit;
  // a buffer on main's stack would be gone by then. A megabyte is also a lot to ask of the stack.
  static char log_buffer[1 << 20];
  std::setvbuf(log, log_buffer, _IOFBF, sizeof log_buffer);

  const auto host = OpenLinuxEventHost(tvn::wire::kClockPort,
                                       options.allow_real_network, error);
  if (host == nullptr) return Fail(kExitNetwork, error);

  const std::string ready =
      "ready port=" + std::to_string(tvn::wire::kClockPort) +
      " clocks=" + std::to_string(fleet.size()) +
      " seed=" + std::to_string(options.seed);
  if (!options.ready_file.empty() &&
      !WriteReadyFile(options.ready_file, ready + "\n", error))
    return Fail(kExitFile, error);
  std::printf("clock_sim: %s\n", ready.c_str());
  // Output to a pipe or file is buffered, so without this a program waiting for the ready line
  // might not see it while the loop runs.
  std::fflush(stdout);

  Simulator simulator(fleet, options.seed);
  LoopSettings settings;
  settings.duration_ms = options.duration_ms;
  settings.log_requests = !options.quiet;
  const LoopStats stats =
      RunLoop(*host, simulator, settings, [log](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), log);
        // Flushed after each piece of text, so the log can be followed during the run and the
        // large buffer only gathers the writes within one piece.
        std::fflush(log);
      });

  // stdout stays open because the closing summary is still to be printed.
  if (log != stdout) std::fclose(log);
  if (!options.ready_file.empty()) std::remove(options.ready_file.c_str());
  std::printf("clock_sim: stopped after %llu request(s), %llu answer(s) sent",
              static_cast<unsigned long long>(stats.datagrams_received),
              static_cast<unsigned long long>(stats.datagrams_sent));
  if (stats.send_failures > 0)
    std::printf(", %llu refused by the system",
                static_cast<unsigned long long>(stats.send_failures));
  std::printf("\n");
  return 0;
}
