// run_metrics.cpp - the metrics text and its file.
#include "sync_tool/run_metrics.h"

#include <array>

#include "sync_tool/status_words.h"
#include "text/cp1251.h"
#include "text/forms.h"

namespace tvn::sync {
namespace {

// The result words as the result log has them, in the order the counts are
// written; every word is written, a zero too, so that ratios over them
// always have their terms.
constexpr std::array<int32_t, 5> kStatusOfEachWord = {
    kStatusOk, kStatusIgnore, kStatusNoAnswer, kStatusBadPassword,
    kStatusContradicted};

// The log word without the ';' that closes its column.
std::string ResultWord(int32_t status) {
  // Used for the labels and for the counting alike, so both go by the same word. The empty test is
  // needed because back() on an empty string is undefined.
  std::string word = WordsForStatus(status).log_word;
  if (!word.empty() && word.back() == ';') word.pop_back();
  return word;
}

// Must be called before the samples of the same name are added: the text format wants these two
// lines ahead of them, and a family's samples together.
void Family(std::string& text, const char* name, const char* help) {
  text += text::Format("# HELP %s %s\n# TYPE %s gauge\n", name, help, name);
}

// The name is converted before it is escaped, as the metrics text is UTF-8. The braces are left to
// the caller, which lets tvrn_clock_result add its result label. The MAC keeps clocks of the same
// name apart.
std::string ClockLabels(const ClockFigures& clock) {
  return "mac=\"" + text::MacToStr(clock.mac) + "\",name=\"" +
         EscapeLabelValue(text::Cp1251ToUtf8(clock.name)) + "\"";
}

}  // namespace

// Working byte by byte cannot damage a letter, since in UTF-8 every byte of a multibyte character
// is 0x80 or above and matches none of these cases.
std::string EscapeLabelValue(std::string_view utf8) {
  std::string escaped;
  escaped.reserve(utf8.size());
  for (const char byte : utf8) {
    switch (byte) {
      case '\\':
        escaped += "\\\\";
        break;
      case '"':
        escaped += "\\\"";
        break;
      case '\n':
        escaped += "\\n";
        break;
      default:
        escaped += byte;
    }
  }
  return escaped;
}

// Builds the text from general to particular and returns early where the figures end, so that no
// family header is written without a sample below it. A run that tried no clocks still reports its
// end, exit code and duration.
std::string FormatMetricsText(const RunFigures& run) {
  std::string text;
  Family(text, "tvrn_last_run_end_timestamp_seconds",
         "When the last run of tvrn_control ended (Unix time).");
  text += text::Format("tvrn_last_run_end_timestamp_seconds %lld\n",
                       static_cast<long long>(run.end));
  Family(text, "tvrn_last_run_exit_code",
         "Exit code of the last run: 0 complete, 1 could not start, 2 "
         "incomplete.");
  text += text::Format("tvrn_last_run_exit_code %d\n", run.exit_code);
  Family(text, "tvrn_last_run_duration_seconds",
         "How long the last run took.");
  text += text::Format("tvrn_last_run_duration_seconds %.3f\n",
                       run.duration_seconds);
  if (!run.clocks_tried) return text;

  Family(text, "tvrn_last_run_clocks",
         "Clocks of the last run by result word.");
  // Compares words, not status numbers, so statuses that share a log word are counted together.
  // Two clocks ok and one without an answer give 2, 0, 1, 0, 0 in the array's order.
  for (const int32_t status : kStatusOfEachWord) {
    int64_t count = 0;
    for (const ClockFigures& clock : run.clocks)
      if (ResultWord(clock.status) == ResultWord(status)) ++count;
    text += text::Format("tvrn_last_run_clocks{result=\"%s\"} %lld\n",
                         ResultWord(status).c_str(),
                         static_cast<long long>(count));
  }
  if (run.clocks.empty()) return text;

  Family(text, "tvrn_clock_result",
         "1 for each clock, labelled with its result word of the last run.");
  // The value is always 1 and the outcome is in the label, so a clock whose result changes appears
  // as a different series.
  for (const ClockFigures& clock : run.clocks)
    text += "tvrn_clock_result{" + ClockLabels(clock) + ",result=\"" +
            ResultWord(clock.status) + "\"} 1\n";
  Family(text, "tvrn_clock_consecutive_failures",
         "Runs in a row, the last one included, in which the clock failed.");
  for (const ClockFigures& clock : run.clocks)
    text += "tvrn_clock_consecutive_failures{" + ClockLabels(clock) + "} " +
            std::to_string(clock.consecutive_failures) + "\n";
  // Decides whether the last family gets its header. Clocks without a success are left out of it,
  // since a 0 would read as a success in 1970.
  bool any_success = false;
  for (const ClockFigures& clock : run.clocks)
    any_success = any_success || clock.last_success.has_value();
  if (!any_success) return text;
  Family(text, "tvrn_clock_last_success_timestamp_seconds",
         "Start of the last run the clock confirmed (Unix time).");
  for (const ClockFigures& clock : run.clocks)
    if (clock.last_success)
      text += "tvrn_clock_last_success_timestamp_seconds{" +
              ClockLabels(clock) + "} " + std::to_string(*clock.last_success) +
              "\n";
  return text;
}

std::string WriteMetricsFile(files::FileSystem& fs, const std::string& path,
                             std::string_view text) {
  // Built ahead of the file calls, so that nothing else comes between a failed ReplaceFile and the
  // question for its reason.
  const std::string cannot_write = "cannot write \"" + path + "\": ";
  // The refusals first, for a sentence that says what was refused.
  const files::TargetFacts target = fs.Inspect(path);
  if (!target.refusal.empty()) return target.refusal;
  // The reason is spelled out here because no write has been tried yet whose failure
  // ReasonOfLastFailure could explain.
  if (target.exists && !target.writable)
    return cannot_write + "Permission denied";
  // Readable by all: the collector runs as a user of its own.
  if (files::ReplaceFile(fs, path, text, 0644)) return {};
  return cannot_write + files::ReasonOfLastFailure();
}

}  // namespace tvn::sync
