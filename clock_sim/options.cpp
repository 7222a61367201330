// options.cpp - command line parsing and fleet set-up.
#include "clock_sim/options.h"

#include <cmath>
#include <string_view>

#include "clock_sim/fleet_file.h"
#include "clock_sim/fleet_generator.h"
#include "clock_sim/text_forms.h"

namespace tvn::clock_sim {
namespace {

// Checks the command line into Options, then builds a fleet from them. ParseOptions splits each
// argument into name and value, asking TakesValue whether a value belongs to it, and SetOption
// validates and stores the result. BuildFleet must run after a successful parse: it relies on
// exactly one of count and fleet_path being set and on fault texts that are known to parse. A new
// option that takes a value has to be added to both TakesValue and SetOption.
constexpr double kMaxDurationSeconds = 7 * 24 * 3600.0;

// The options that take a value; every other name stands alone, so an
// unknown option is reported as unknown rather than as lacking a value.
bool TakesValue(std::string_view name) {
  for (const std::string_view option :
       {"--count", "--fleet", "--password", "--seed", "--faults",
        "--clock-faults", "--log", "--duration", "--ready-file",
        "--dump-fleet", "--write-device-list"})
    if (name == option) return true;
  return false;
}

// A repeated option overwrites its earlier value, except --clock-faults, which adds to a list.
// Options without a value arrive here with an empty one.
bool SetOption(std::string_view name, std::string_view value, Options& o,
               std::string& error) {
  uint64_t number = 0;
  // `what` may point into `error` itself, as in the fault options below. The new text is built
  // completely before it is assigned, so the old one is still intact while it is read.
  const auto bad = [&](const char* what) {
    error = std::string(name) + ": " + what;
    return false;
  };
  if (name == "--count") {
    // Zero is refused because a count of 0 stands for "not given" in ParseOptions and BuildFleet.
    if (!ParseUnsigned(value, kMaxGeneratedClocks, number) || number == 0)
      return bad("expected a number of clocks, 1 to 1000000");
    o.count = number;
  } else if (name == "--fleet") {
    if (value.empty()) return bad("expected a file name");
    o.fleet_path = value;
  } else if (name == "--password") {
    uint32_t password = 0;
    if (!ParseHex(value, 4, password))
      return bad("expected 1 to 4 hexadecimal digits");
    o.password = password;
    // Kept apart from the value because 0 is a valid password, and ParseOptions must know whether
    // the option was used at all.
    o.password_given = true;
  } else if (name == "--random-passwords") {
    o.random_passwords = true;
  } else if (name == "--seed") {
    if (!ParseUnsigned(value, UINT64_MAX, number))
      return bad("expected an unsigned number");
    o.seed = number;
    o.seed_given = true;
  } else if (name == "--faults") {
    // Only tests the text. It is stored as written because BuildFleet applies it to every clock,
    // beneath the clock's own faults.
    FaultSettings check;
    if (!ApplyFaultSpec(value, check, error)) return bad(error.c_str());
    o.faults = value;
  } else if (name == "--clock-faults") {
    // Only the first '=' separates the MAC: "0A:54:56:00:00:01=delay=20" leaves the spec
    // "delay=20".
    const std::size_t equals = value.find('=');
    ethtablo_mac mac;
    FaultSettings check;
    if (equals == std::string_view::npos ||
        !ParseMac(value.substr(0, equals), mac))
      return bad("expected MAC=SPEC");
    if (!ApplyFaultSpec(value.substr(equals + 1), check, error))
      return bad(error.c_str());
    // Whether a clock has this MAC can't be known until the fleet is built, so BuildFleet checks
    // it.
    o.clock_faults.emplace_back(mac, std::string(value.substr(equals + 1)));
  } else if (name == "--log") {
    if (value.empty()) return bad("expected a file name or -");
    o.log_path = value;
  } else if (name == "--quiet") {
    o.quiet = true;
  } else if (name == "--allow-real-network") {
    o.allow_real_network = true;
  } else if (name == "--duration") {
    double seconds = 0;
    if (!ParseDecimal(value, seconds) || seconds <= 0 ||
        seconds > kMaxDurationSeconds)
      return bad("expected seconds, more than 0 and at most a week");
    // 1.5 seconds gives 1500. A tiny time such as 0.0004 would round to 0 and is raised to 1 ms,
    // so an accepted duration is never stored as 0.
    o.duration_ms = std::llround(seconds * 1000);
    if (o.duration_ms == 0) o.duration_ms = 1;
  } else if (name == "--ready-file") {
    if (value.empty()) return bad("expected a file name");
    o.ready_file = value;
  } else if (name == "--dump-fleet") {
    if (value.empty()) return bad("expected a file name");
    o.dump_fleet_path = value;
  } else if (name == "--write-device-list") {
    if (value.empty()) return bad("expected a file name");
    o.device_list_path = value;
  } else if (name == "--help") {
    o.help = true;
  } else if (name == "--version") {
    o.version = true;
  } else {
    error = "unknown option " + std::string(name);
    return false;
  }
  return true;
}

}  // namespace

bool ParseOptions(int argc, const char* const* argv, Options& options,
                  std::string& error) {
  options = Options{};
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument.substr(0, 2) != "--") {
      error = "unexpected argument '" + std::string(argument) + "'";
      return false;
    }
    // Splits at the first '=', so "--faults=delay=20" has the name "--faults" and the value
    // "delay=20".
    const std::size_t equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    std::string_view value;
    if (equals != std::string_view::npos) {
      if (!TakesValue(name)) {
        error = std::string(name) + " takes no value";
        return false;
      }
      value = argument.substr(equals + 1);
    } else if (TakesValue(name)) {
      if (i + 1 >= argc) {
        error = std::string(name) + " needs a value";
        return false;
      }
      // Takes the next argument whatever it looks like, even one starting with "--", and moves `i`
      // past it so that it isn't read as an option.
      value = argv[++i];
    }
    if (!SetOption(name, value, options, error)) return false;
  }
  // Leaves before the fleet checks, so --help and --version work without --count or --fleet.
  if (options.help || options.version) return true;
  // Both sides are true when both options are given and both false when neither is, so equality
  // catches the two wrong cases at once.
  if ((options.count > 0) == !options.fleet_path.empty()) {
    error = "give either --count N or --fleet FILE";
    return false;
  }
  if (!options.fleet_path.empty() &&
      (options.random_passwords || options.password_given)) {
    error = "--password and --random-passwords apply to --count only";
    return false;
  }
  return true;
}

// The limits and defaults in this text are typed by hand. The range 1..1000000, for example,
// repeats kMaxGeneratedClocks, so a change there has to be made here too.
std::string UsageText() {
  return R"(usage: clock_sim (--count N | --fleet FILE) [options]

Simulates a fleet of Ethernet wall clocks on UDP port 5001 until SIGINT or
SIGTERM (or --duration).  SIGUSR1 writes a summary per clock.

Fleet:
  --count N               N generated clocks (1..1000000)
  --fleet FILE            the clocks of a fleet file
  --password HEX          common password of generated clocks (default 0000)
  --random-passwords      each generated clock its own password (from --seed)
  --dump-fleet FILE       write the fleet as a fleet file, then run
  --write-device-list FILE  write the fleet as config.csv rows, then run
Faults:
  --faults SPEC           faults of every clock, e.g. answer-loss=0.2,delay=50
  --clock-faults MAC=SPEC faults of one clock (repeatable; after --faults)
                          SPEC items: none silent request-loss=P answer-loss=P
                          delay=MS|MIN-MAX duplicate[=N] broadcast hostile[=P]
Run:
  --seed N                seed of every chance decision (printed at start)
  --log FILE|-            request log and summaries (default -: stdout)
  --quiet                 no line per request (summaries still written)
  --allow-real-network    run even where interfaces besides loopback exist
  --duration SECONDS      stop after this time (fractions allowed)
  --ready-file FILE       written once the port is bound, removed at exit
  --help                  this text
  --version               the version

Exit codes: 0 a normal run
            2 a bad command line or fleet file
            3 the port taken, or an interface besides loopback present
            4 a file could not be written
)";
}

// Faults are laid down in three layers: --faults, then the clock's own fault_spec, then
// --clock-faults. With --faults silent and a clock text of "none,delay=20", the clock ends with
// only the delay, and a --clock-faults item "broadcast" is then added to it.
bool BuildFleet(const Options& options, Fleet& fleet, std::string& error) {
  fleet = Fleet{};
  if (options.count > 0) {
    GeneratorOptions generator;
    generator.count = options.count;
    generator.common_password = options.password;
    generator.random_passwords = options.random_passwords;
    generator.seed = options.seed;
    fleet = GenerateFleet(generator);
  } else if (!ReadFleetFile(options.fleet_path, fleet, error)) {
    return false;
  }
  for (Clock& clock : fleet.clocks()) {
    // Reading a fleet file has already filled this from the clock's own text alone. It is cleared
    // so that the fleet-wide faults go underneath. Generated clocks have an empty fault_spec and
    // simply take the fleet's.
    clock.faults = FaultSettings{};
    // Both texts were checked while they were read, so neither fails here.
    ApplyFaultSpec(options.faults, clock.faults, error);
    ApplyFaultSpec(clock.fault_spec, clock.faults, error);
  }
  // Applied in command line order, so several specs for one MAC build on each other. The fleet no
  // longer grows here, so the pointer from Find stays valid.
  for (const auto& [mac, spec] : options.clock_faults) {
    Clock* clock = fleet.Find(mac);
    if (clock == nullptr) {
      error = "--clock-faults: no clock has the MAC " + FormatMac(mac);
      return false;
    }
    ApplyFaultSpec(spec, clock->faults, error);
  }
  return true;
}

}  // namespace tvn::clock_sim
