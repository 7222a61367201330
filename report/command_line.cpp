// command_line.cpp - tvrn_report's argument forms.
#include "report/command_line.h"

#include <charconv>
#include <string_view>

namespace tvn::report {
namespace {

// Turns the argument list into report options and an outcome that tells the caller what to do
// next. Each argument is tried against the known prefixes through TakeValue, which hands over the
// rest of the text only on a match. The first bad argument ends the reading with a message, and
// options keeps what was accepted before it, so they count only after kRun.
bool TakeValue(std::string_view argument, std::string_view prefix, std::string& value) {
  if (argument.substr(0, prefix.size()) != prefix) return false;
  value.assign(argument.substr(prefix.size()));
  return true;
}

}  // namespace

CommandLineOutcome ReadCommandLine(const std::vector<std::string>& arguments,
                                   ReportOptions& options, std::string& error) {
  // A pass of its own lets --help and --version win wherever they stand, even behind an argument
  // that would be refused.
  for (const std::string& argument : arguments) {
    if (argument == "--help") return CommandLineOutcome::kHelp;
    if (argument == "--version") return CommandLineOutcome::kVersion;
  }
  for (const std::string& argument : arguments) {
    std::string value;
    if (TakeValue(argument, "log=", value)) {
      if (value.empty()) {
        error = "log= needs a file name";
        return CommandLineOutcome::kRefused;
      }
      options.log = value;
    } else if (TakeValue(argument, "out=", value)) {
      if (value.empty()) {
        error = "out= needs a file name";
        return CommandLineOutcome::kRefused;
      }
      options.out = value;
    } else if (TakeValue(argument, "days=", value)) {
      int days = 0;
      const auto [end, problem] = std::from_chars(value.data(), value.data() + value.size(), days);
      // from_chars stops at the first character that is no digit, so the end must be compared too:
      // "7x" would otherwise pass as 7.
      if (value.empty() || problem != std::errc() || end != value.data() + value.size() ||
          days < 1 || days > kMostDays) {
        error = "days= takes a whole number from 1 to " + std::to_string(kMostDays) +
                ", not \"" + value + "\"";
        return CommandLineOutcome::kRefused;
      }
      options.days = days;
    } else if (TakeValue(argument, "format=", value)) {
      if (value == "text") {
        options.format = OutputFormat::kText;
      } else if (value == "html") {
        options.format = OutputFormat::kHtml;
      } else if (value == "json") {
        options.format = OutputFormat::kJson;
      } else {
        error = "format= takes text, html or json, not \"" + value + "\"";
        return CommandLineOutcome::kRefused;
      }
    } else {
      error = "unknown argument \"" + argument + "\"";
      return CommandLineOutcome::kRefused;
    }
  }
  // Tested last because the arguments may come in any order.
  if (options.log.empty()) {
    error = "log=FILE is missing";
    return CommandLineOutcome::kRefused;
  }
  return CommandLineOutcome::kRun;
}

}  // namespace tvn::report
