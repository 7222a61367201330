// command_line.h - tvnctl's command line: the subcommand, its operands and
// the options every subcommand shares, with each subcommand's --help text.
//
// Pure; main thread.
#ifndef TVN_TVNCTL_COMMAND_LINE_H
#define TVN_TVNCTL_COMMAND_LINE_H

#include <optional>
#include <string>
#include <vector>

namespace tvn::ctl {

enum class Subcommand { kNone, kSearch, kShow, kSet, kTime, kApply };
enum class OutputFormat { kTable, kCsv, kJson, kConfig };

struct CommandLine {
  Subcommand subcommand = Subcommand::kNone;
  bool help = false;
  bool version = false;
  std::vector<std::string> operands;  // after the subcommand, in order
  std::vector<std::string> interfaces;  // --iface, repeatable
  OutputFormat format = OutputFormat::kTable;
  double wait_seconds = 5;     // search: the longest wait for answers
  double timeout_seconds = 1;  // per try of a request
  int retries = 2;             // tries after the first
  int in_flight = 32;          // requests awaiting an answer at once
  bool dry_run = false;
  std::string list_path;       // --list
  std::string password_file;   // --password-file
  std::optional<std::string> password;  // --password HEX
};

// Reads argv[1..argc-1].  Options may stand before or after the
// subcommand; a value follows as the next argument or after '='.  "--"
// ends the options.  False with `error` (one line, no program name) for an
// unknown subcommand or option, a missing or bad value, or an option the
// subcommand does not take.
bool ParseCommandLine(int argc, const char* const* argv, CommandLine& out,
                      std::string& error);

// The usage of the whole program, or of one subcommand.
std::string UsageText(Subcommand subcommand);

const char* SubcommandName(Subcommand subcommand);

}  // namespace tvn::ctl

#endif  // TVN_TVNCTL_COMMAND_LINE_H
