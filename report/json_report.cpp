// json_report.cpp - the failing clocks for scripts.
#include "report/json_report.h"

#include "text/forms.h"

namespace tvn::report {
namespace {

using history::Result;

// Length of the valid UTF-8 sequence at text[at], 0 when it is not one.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  // Plain char may be signed, so each byte is read as unsigned; otherwise a lead such as 0xE2
  // could turn negative and match none of the ranges below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length;
  uint32_t code;
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only begin an overlong form of an ASCII character, so they fall through to
  // the refusal, as do stray continuation bytes 0x80 to 0xBF. That is why the overlong test
  // further down needs no case for length 2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which reads up to text[at + length - 1]. A sequence cut off by the
  // end of the text counts as invalid.
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
    code = code << 6 | (byte(at + i) & 0x3F);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  // The right bit pattern is not enough: ED A0 80 decodes to 0xD800, a surrogate, which UTF-8 does
  // not allow, and F4 can still lead past 0x10FFFF.
  if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

std::string Word(Result result) {
  return "\"" + std::string(history::ResultWord(result)) + "\"";
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    const std::size_t length = Utf8Length(text, at);
    if (length == 0) {
      out += "\\ufffd";
      ++at;
      continue;
    }
    if (length > 1) {
      out.append(text.substr(at, length));
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      out += text::Format("\\u%04x", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
    at += length;
  }
  return out + "\"";
}

std::string FormatJsonReport(const Report& report, const std::string& log_path) {
  std::string out = "{\n  \"log\": " + JsonString(log_path) + ",\n  \"days\": " +
                    std::to_string(report.days) + ",\n  \"damaged_lines\": " +
                    std::to_string(report.counts.damaged_lines) + ",\n";
  // With no run there is no period to name, so first_night, last_night, runs and clocks are
  // absent; last_run and failing are present in both shapes, and a script can test last_run for
  // null.
  if (!report.last_run) return out + "  \"last_run\": null,\n  \"failing\": []\n}\n";

  const history::RunSummary& last = *report.last_run;
  // A day number times 86400 is that day's midnight as a stamp; the first ten characters of its
  // ISO form are the date alone.
  out += "  \"first_night\": \"" + IsoStamp(report.first_day * 86400).substr(0, 10) +
         "\",\n  \"last_night\": \"" + IsoStamp(report.last_day * 86400).substr(0, 10) +
         "\",\n  \"runs\": " + std::to_string(report.period_runs) +
         ",\n  \"clocks\": " + std::to_string(report.clocks.size()) +
         ",\n  \"last_run\": {\"time\": \"" + IsoStamp(last.time) +
         "\", \"closed\": " + (last.closed ? "true" : "false") + ", \"counts\": {";
  for (int i = 0; i < history::kResultCount; ++i) {
    out += (i > 0 ? ", " : "") + Word(static_cast<Result>(i)) + ": " +
           std::to_string(last.counts[static_cast<std::size_t>(i)]);
  }
  out += "}},\n  \"failing\": [";
  // Finish sorts the failing clocks to the front, so the first report.failing entries are exactly
  // the ones wanted, already worst first.
  for (std::size_t i = 0; i < report.failing; ++i) {
    const ClockLine& line = report.clocks[i];
    const history::ClockHistory& clock = *line.figures;
    out += i > 0 ? ",\n    {" : "\n    {";
    // failing_since is written only while a streak is running. A clock that failed within the
    // period but has since recovered has failed_runs 0 and gets null there.
    out += "\"mac\": \"" + history::MacHex(clock.mac) + "\", \"name\": " +
           JsonString(line.name) + ", \"ip\": \"" +
           text::Format("%u.%u.%u.%u", clock.ip[0], clock.ip[1], clock.ip[2], clock.ip[3]) +
           "\", \"failed_runs\": " + std::to_string(clock.failed_runs) +
           ", \"failed_nights\": " + std::to_string(clock.failed_nights) +
           ", \"failing_since\": " +
           (clock.failed_runs > 0 ? "\"" + IsoStamp(clock.failing_since) + "\"" : "null") +
           ", \"last_result\": " + Word(clock.last_result) + ", \"last_run\": \"" +
           IsoStamp(clock.last_run) + "\", \"last_success\": " +
           (clock.last_success ? "\"" + IsoStamp(*clock.last_success) + "\"" : "null") +
           ", \"period_failures\": " + std::to_string(line.period_failures) +
           ", \"period_runs\": " + std::to_string(line.period_runs) +
           ", \"recent_failures\": " + std::to_string(clock.recent_failures) +
           ", \"recent_runs\": " + std::to_string(clock.recent_runs) + ", \"nights\": [";
    // Element n is the night n days after first_night. A night without a row is written as null
    // rather than left out, which would shift the later ones.
    for (std::size_t n = 0; n < line.nights.size(); ++n) {
      out += (n > 0 ? "," : "") + (line.nights[n] ? Word(*line.nights[n]) : "null");
    }
    out += "]}";
  }
  return out + (report.failing > 0 ? "\n  ]\n}\n" : "]\n}\n");
}

}  // namespace tvn::report
