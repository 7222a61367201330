// faults.cpp - text form of the fault switches.
#include "clock_sim/faults.h"

#include <cstdio>

#include "clock_sim/text_forms.h"

namespace tvn::clock_sim {
namespace {

// Turns fault text into FaultSettings and back. ApplyFaultSpec cuts the text at commas and hands
// each trimmed item to ApplyItem, which works on a scratch copy, and the caller's settings are
// replaced only once the last item has been accepted. Items build on what is already set, so a
// later one overrides an earlier one. FormatFaults writes the faults that are on in the same
// syntax.
constexpr uint64_t kMaxDelayMs = 600000;
constexpr uint64_t kMaxDuplicates = 100;

// A number above 1 is refused only after it has been stored in `value`, so on false the caller
// must throw the target away.
bool ParseProbability(std::string_view text, double& value) {
  return ParseDecimal(text, value) && value <= 1.0;
}

bool ApplyItem(std::string_view item, FaultSettings& s) {
  const std::size_t equals = item.find('=');
  // With no '=' the position is npos and substr returns the whole item as the key. Spaces beside
  // the '=' stay in the key or value, so "delay =5" matches no key.
  const std::string_view key = item.substr(0, equals);
  const bool has_value = equals != std::string_view::npos;
  const std::string_view value =
      has_value ? item.substr(equals + 1) : std::string_view();
  uint64_t number = 0;
  if (key == "none" && !has_value) {
    s = FaultSettings{};
  } else if (key == "silent" && !has_value) {
    s.silent = true;
  } else if (key == "broadcast" && !has_value) {
    s.broadcast_answers = true;
  } else if (key == "request-loss" && has_value) {
    return ParseProbability(value, s.request_loss);
  } else if (key == "answer-loss" && has_value) {
    return ParseProbability(value, s.answer_loss);
  } else if (key == "hostile") {
    if (!has_value) {
      s.hostile = 0.5;
      return true;
    }
    return ParseProbability(value, s.hostile);
  } else if (key == "duplicate") {
    if (!has_value) {
      s.duplicates = 1;
      return true;
    }
    if (!ParseUnsigned(value, kMaxDuplicates, number)) return false;
    s.duplicates = static_cast<uint32_t>(number);
  } else if (key == "delay" && has_value) {
    // "50-200" gives low 50 and high 200. Plain "50" has no dash, so substr takes all of it and
    // high stays equal to low, a fixed delay. "200-50" is refused.
    const std::size_t dash = value.find('-');
    uint64_t low = 0, high = 0;
    if (!ParseUnsigned(value.substr(0, dash), kMaxDelayMs, low)) return false;
    high = low;
    if (dash != std::string_view::npos &&
        (!ParseUnsigned(value.substr(dash + 1), kMaxDelayMs, high) ||
         high < low))
      return false;
    s.delay_min_ms = static_cast<uint32_t>(low);
    s.delay_max_ms = static_cast<uint32_t>(high);
  } else {
    return false;
  }
  return true;
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

bool ApplyFaultSpec(std::string_view spec, FaultSettings& settings,
                    std::string& error) {
  FaultSettings result = settings;
  while (!spec.empty()) {
    const std::size_t comma = spec.find(',');
    const std::string_view item = Trim(spec.substr(0, comma));
    spec = comma == std::string_view::npos ? std::string_view()
                                           : spec.substr(comma + 1);
    // Empty items are skipped, so a leading, doubled or trailing comma does no harm. The fleet
    // file reader relies on this when it joins a clock's faults to empty defaults.
    if (item.empty()) continue;
    FaultSettings attempt = result;
    if (!ApplyItem(item, attempt)) {
      error = "bad fault item '" + std::string(item) + "'";
      return false;
    }
    result = attempt;
  }
  settings = result;
  return true;
}

std::string FormatFaults(const FaultSettings& s) {
  std::string out;
  const auto add = [&out](const std::string& item) {
    if (!out.empty()) out += ',';
    out += item;
  };
  if (s.silent) add("silent");
  if (s.request_loss > 0) add("request-loss=" + Number(s.request_loss));
  if (s.answer_loss > 0) add("answer-loss=" + Number(s.answer_loss));
  // A maximum of 0 means no delay at all. A range starting at 0 still prints in full, as
  // "delay=0-200".
  if (s.delay_max_ms > 0) {
    std::string delay = "delay=" + std::to_string(s.delay_min_ms);
    if (s.delay_max_ms != s.delay_min_ms)
      delay += "-" + std::to_string(s.delay_max_ms);
    add(delay);
  }
  if (s.duplicates > 0) add("duplicate=" + std::to_string(s.duplicates));
  if (s.broadcast_answers) add("broadcast");
  if (s.hostile > 0) add("hostile=" + Number(s.hostile));
  return out.empty() ? "none" : out;
}

}  // namespace tvn::clock_sim
