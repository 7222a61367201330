// simulator.cpp - request handling, faults and summaries of the fleet.
#include "clock_sim/simulator.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "clock_sim/text_forms.h"
#include "text/forms.h"

namespace tvn::clock_sim {
namespace {

// A malformed "oversize" answer is this many bytes past the engine's limit.
constexpr std::size_t kOversizeExtra = 64;
constexpr uint8_t kUnusedTypes[] = {0, 16, 99, 103, 150, 199, 201, 255};
constexpr Endpoint kBroadcast = {{255, 255, 255, 255}, 0};

// Indexed by request type; a null entry makes RequestTypeName fall back to the number.
const char* const kRequestNames[16] = {
    nullptr,        "SEARCH",   nullptr,      "GET_INFO",
    "GET_NET",      nullptr,    "SET_NET",    "GET_NV",
    nullptr,        "SET_NV",   "GET_CONFIG", nullptr,
    "SET_CONFIG",   "GET_DATETIME", nullptr,  "SET_DATETIME"};

std::string FormatEndpoint(const Endpoint& e) {
  return text::IpToStr(e.address) + text::Format(":%u", e.port);
}

// Joins date and time with 'T' so that the value stays one word among the space-separated fields
// of a line.
std::string IsoTime(uint32_t device_time) {
  std::string text = FormatDeviceTime(device_time);
  const std::size_t space = text.find(' ');
  if (space != std::string::npos) text[space] = 'T';
  return text;
}

constexpr int64_t kMicrosPerSecond = 1000000;

// Rounds down for a positive divisor, where plain division rounds toward zero. For -1500000 /
// 1000000 the quotient is -1, and -1000000 is greater than the value, so the result is -2.
// Negative offsets need this to keep every second the same length.
int64_t FloorDivide(int64_t value, int64_t divisor) {
  const int64_t quotient = value / divisor;
  return quotient * divisor > value ? quotient - 1 : quotient;
}

// Adds in 64 bits so that a negative offset works; the cast then wraps the sum to 32 bits.
uint32_t ClockTime(const Clock& clock, uint32_t device_now) {
  return static_cast<uint32_t>(static_cast<int64_t>(device_now) +
                               clock.time_offset);
}

// The clock's second at `now`, exact to the microsecond once it was set.
uint32_t ClockTime(const Clock& clock, const Moment& now) {
  // A clock that was not set has only a whole-second offset, so its second changes together with
  // the PC's.
  if (!clock.time_set) return ClockTime(clock, now.device_now);
  const int64_t pc_us =
      static_cast<int64_t>(now.device_now) * kMicrosPerSecond + now.micros;
  return static_cast<uint32_t>(
      FloorDivide(pc_us + clock.set_offset_us, kMicrosPerSecond));
}

// What a clock is left with when set to `time` at `arrival`: its second
// starts on arrival.
void SetClockTime(Clock& clock, uint32_t time, const Moment& arrival) {
  const int64_t arrival_us =
      static_cast<int64_t>(arrival.device_now) * kMicrosPerSecond +
      arrival.micros;
  // Set to 107 at PC time 100.25 s, the offset is 107000000 - 100250000 = 6750000 us. The clock
  // then reads 107 up to 101.249999 s and 108 from 101.25 s. The half second added below rounds to
  // the nearest whole second, here 7.
  clock.set_offset_us =
      static_cast<int64_t>(time) * kMicrosPerSecond - arrival_us;
  clock.time_set = true;
  // The whole-second view, for the summary and the fleet file.
  clock.time_offset = FloorDivide(clock.set_offset_us + kMicrosPerSecond / 2,
                                  kMicrosPerSecond);
}

// "summary offsets count=N min_ms=... median_ms=... max_ms=..."
std::string OffsetsLine(const Fleet& fleet);

std::size_t BuildInfoOf(const Clock& clock, uint8_t* out) {
  return wire::BuildInfoAnswer(out, clock.mac, clock.net, clock.version,
                               clock.version_date);
}

// The decoded payload of a request, as the log shows it.
std::string RequestFields(const wire::Request& r) {
  switch (r.type) {
    case ETH_CMD_SET_NET:
      return " name=" + QuoteName(r.net.name, sizeof r.net.name) +
             " ip=" + FormatIp(r.net.ip) + " mask=" + FormatIp(r.net.mask) +
             " gateway=" + FormatIp(r.net.gateway);
    case ETH_CMD_SET_NV:
      return text::Format(" value=%u", r.value);
    case ETH_CMD_SET_CONFIG:
      return text::Format(" config_a=%08X config_b=%04X config_c=%04X",
                          r.config_a, r.config_b, r.config_c);
    case ETH_CMD_SET_DATETIME:
      return text::Format(" time=%u time_text=%s", r.time,
                          IsoTime(r.time).c_str());
    default:
      return {};
  }
}

std::string OffsetsLine(const Fleet& fleet) {
  std::vector<int64_t> offsets;
  for (const Clock& c : fleet.clocks())
    if (c.time_set) offsets.push_back(c.set_offset_us);
  if (offsets.empty()) return "summary offsets count=0\n";
  std::sort(offsets.begin(), offsets.end());
  const std::size_t middle = offsets.size() / 2;
  // With four offsets middle is 2, so entries 1 and 2 are averaged; with five, entry 2 is the
  // median. Each value becomes a double before the addition, so the sum cannot overflow int64_t.
  const double median =
      offsets.size() % 2 == 1
          ? static_cast<double>(offsets[middle])
          : (static_cast<double>(offsets[middle - 1]) +
             static_cast<double>(offsets[middle])) / 2.0;
  return text::Format(
      "summary offsets count=%zu min_ms=%.3f median_ms=%.3f "
      "max_ms=%.3f\n",
      offsets.size(), static_cast<double>(offsets.front()) / 1000.0,
      median / 1000.0, static_cast<double>(offsets.back()) / 1000.0);
}

}  // namespace

std::string RequestTypeName(uint8_t type) {
  if (type < 16 && kRequestNames[type] != nullptr) return kRequestNames[type];
  return std::to_string(type);
}

Simulator::Simulator(Fleet& fleet, uint64_t seed)
    : fleet_(fleet), random_(seed) {}

// Probabilities of 0 and 1 are settled without drawing a number, so switching a fault on or off
// also shifts which numbers the later decisions get.
bool Simulator::Chance(double probability) {
  if (probability <= 0) return false;
  if (probability >= 1) return true;
  // Keeps the top 53 bits, as many as a double holds exactly, and scales them into 0 up to but not
  // including 1.
  return static_cast<double>(random_() >> 11) * 0x1.0p-53 < probability;
}

uint32_t Simulator::Uniform(uint32_t low, uint32_t high) {
  if (high <= low) return low;
  // The width is computed in 64 bits because the full range 0..UINT32_MAX has 2^32 values, which
  // would wrap to 0 in 32 bits and make the modulo divide by zero.
  return low + static_cast<uint32_t>(random_() % (uint64_t{high} - low + 1));
}

void Simulator::LogLine(const std::string& line) {
  if (log_ == nullptr) return;
  *log_ += line;
  *log_ += '\n';
}

// The log line grows as more becomes known about the request, and each way out ends it with one
// result. The text is built only while a log is set, but the counters run either way.
void Simulator::Handle(const uint8_t* data, std::size_t size,
                       const Endpoint& from, const Moment& now, Outbox& out) {
  ++traffic_.datagrams;
  std::string line;
  if (log_ != nullptr)
    line = text::Format("%s.%03u from=%s",
                        FormatDeviceTime(now.device_now).c_str(), now.millis,
                        FormatEndpoint(from).c_str());

  wire::Request request;
  if (!wire::ReadRequest(data, size, request)) {
    ++traffic_.malformed;
    if (log_ == nullptr) return;
    ethtablo_mac mac;
    uint8_t type;
    // A datagram that fails the full read may still have a readable header, in which case the log
    // can name its MAC and type.
    if (wire::ReadHeader(data, size, mac, type))
      line += " mac=" + FormatMac(mac) + " type=" + RequestTypeName(type);
    LogLine(line + text::Format(" size=%zu result=malformed", size));
    return;
  }
  if (log_ != nullptr)
    line += " mac=" + FormatMac(request.mac) +
            " type=" + RequestTypeName(request.type) + RequestFields(request);

  // Only a search is spread over the fleet. Any other type sent to the broadcast MAC goes through
  // the normal lookup below.
  const bool to_every_clock =
      request.type == ETH_CMD_SEARCH &&
      wire::MacKey(request.mac) == wire::MacKey(wire::kBroadcastMac);
  if (to_every_clock) {
    // Counts the clocks that accepted the search, including those whose answer is then lost or
    // delayed in Emit. All of them share one log line.
    std::size_t served = 0;
    for (Clock& clock : fleet_.clocks())
      if (Serve(clock, request, from, now, out) == Outcome::kAnswered)
        ++served;
    LogLine(line + text::Format(" result=ok clocks=%zu", served));
    return;
  }

  Clock* clock = fleet_.Find(request.mac);
  if (clock == nullptr) {
    ++traffic_.unknown_mac;
    LogLine(line + " result=unknown-mac");
    return;
  }
  // Compared here apart from Serve, so the log shows whether the password was right even when the
  // clock is silent or the request is lost.
  if (log_ != nullptr && wire::HasPassword(request.type))
    line += wire::UnmaskPassword(request.words) == clock->password
                ? " password=right"
                : " password=wrong";
  switch (Serve(*clock, request, from, now, out)) {
    case Outcome::kAnswered: LogLine(line + " result=ok"); break;
    case Outcome::kBadPassword: LogLine(line + " result=bad-password"); break;
    case Outcome::kSilent: LogLine(line + " result=silent"); break;
    case Outcome::kLost: LogLine(line + " result=lost"); break;
  }
}

// The order matters: a silent clock draws no random number, a lost request changes nothing, and
// the password is checked before any setting is touched.
Simulator::Outcome Simulator::Serve(Clock& clock, const wire::Request& request,
                                    const Endpoint& from, const Moment& now,
                                    Outbox& out) {
  // Counted first, so silent and lost requests are included. The mask keeps the index within
  // 0..15.
  ++clock.counters.requests_by_type[request.type & 15];
  // A silent clock is as good as switched off: it takes nothing in.
  if (clock.faults.silent) return Outcome::kSilent;
  if (Chance(clock.faults.request_loss)) {
    ++clock.counters.requests_lost;
    return Outcome::kLost;
  }
  uint8_t answer[wire::kMaxDatagram];
  if (wire::HasPassword(request.type) &&
      wire::UnmaskPassword(request.words) != clock.password) {
    ++clock.counters.bad_passwords;
    // The refusal carries only a header but goes through Emit, so the clock's loss, delay and
    // duplicate settings apply to it as well.
    const std::size_t size =
        wire::BuildHeaderOnlyAnswer(answer, ETH_BAD_PASS, clock.mac);
    Emit(clock, answer, size, from, out);
    return Outcome::kBadPassword;
  }
  // Changes are stored before the answer is built, so the answer to a SET request carries the new
  // values. Requests that only read fall through to the default.
  switch (request.type) {
    case ETH_CMD_SET_NET:
      clock.net = request.net;
      break;
    case ETH_CMD_SET_NV:
      clock.brightness = request.value;
      break;
    case ETH_CMD_SET_CONFIG:
      clock.config_a = request.config_a;
      clock.config_b = request.config_b;
      clock.config_c = request.config_c;
      break;
    case ETH_CMD_SET_DATETIME:
      SetClockTime(clock, request.time, now);
      break;
    default:
      break;
  }
  Emit(clock, answer, BuildAnswer(clock, request.type, now, answer), from, out);
  return Outcome::kAnswered;
}

std::size_t Simulator::BuildAnswer(const Clock& clock, uint8_t type,
                                   const Moment& now, uint8_t* answer) const {
  switch (type) {
    case ETH_CMD_SEARCH:
    case ETH_CMD_GET_INFO:
      return BuildInfoOf(clock, answer);
    case ETH_CMD_GET_NET:
    case ETH_CMD_SET_NET:
      return wire::BuildNetAnswer(answer, clock.mac, clock.net);
    case ETH_CMD_GET_NV:
    case ETH_CMD_SET_NV:
      // Nobody reads these payloads; the clock shows its values anyway.
      return wire::BuildNvAnswer(answer, clock.mac, clock.brightness);
    case ETH_CMD_GET_CONFIG:
    case ETH_CMD_SET_CONFIG:
      return wire::BuildConfigAnswer(answer, clock.mac, clock.config_a,
                                     clock.config_b, clock.config_c);
    default:  // GET_DATETIME, SET_DATETIME
      // After SET_DATETIME this gives back exactly the time just set, since the same arrival
      // moment was used to compute the offset.
      return wire::BuildDatetimeAnswer(answer, clock.mac,
                                       ClockTime(clock, now));
  }
}

// Turns one answer into zero or more outbox items. Nothing is sent here, so answers_sent counts
// datagrams handed to the outbox, whether or not the host later accepts them.
void Simulator::Emit(Clock& clock, const uint8_t* answer, std::size_t size,
                     const Endpoint& from, Outbox& out) {
  const FaultSettings& f = clock.faults;
  Endpoint to = from;
  if (f.broadcast_answers) {
    to = kBroadcast;
    // A broadcast answer still goes to the port the request came from; the constant's own port is
    // 0.
    to.port = from.port;
  }
  // Drawn once, so all copies of an answer fall due together.
  const uint32_t delay = Uniform(f.delay_min_ms, f.delay_max_ms);
  // duplicates counts the extra copies: 0 gives one pass, 2 gives three. Loss is decided anew for
  // each copy, and a lost copy also skips its malformed companion.
  for (uint32_t copy = 0; copy <= f.duplicates; ++copy) {
    if (Chance(f.answer_loss)) {
      ++clock.counters.answers_lost;
      continue;
    }
    if (Chance(f.hostile)) {
      // The malformed datagram goes out ahead of the proper answer, not in its place. The room
      // must fit the largest kind, the padded one; BuildMalformed fills it before Commit records
      // the length it returns.
      uint8_t* room = out.Reserve(wire::kMaxDatagram + kOversizeExtra);
      out.Commit(BuildMalformed(clock, answer, size, room), to, delay);
      ++clock.counters.malformed_sent;
    }
    out.Add(answer, size, to, delay);
    ++clock.counters.answers_sent;
  }
}

std::size_t Simulator::BuildMalformed(const Clock& clock, const uint8_t* answer,
                                      std::size_t size, uint8_t* out) {
  // Draws 0..4, matching the enum's values in order, so a new kind needs kMalformedKinds raised as
  // well as a case here.
  switch (static_cast<MalformedKind>(Uniform(0, kMalformedKinds - 1))) {
    case MalformedKind::kEmpty:
      return 0;
    case MalformedKind::kShort: {
      // Leaves at least one byte and drops at least one, so the answer must have two or more: 12
      // bytes are cut to between 1 and 11.
      const std::size_t cut = Uniform(1, static_cast<uint32_t>(size - 1));
      std::memcpy(out, answer, cut);
      return cut;
    }
    case MalformedKind::kOversize: {
      // Between 1 and kOversizeExtra bytes past the limit, which is why Emit reserves that much
      // more. The total exceeds the answer's size, so the padding length stays positive.
      const std::size_t total =
          wire::kMaxDatagram + Uniform(1, kOversizeExtra);
      std::memcpy(out, answer, size);
      std::memset(out + size, 0x55, total - size);
      return total;
    }
    case MalformedKind::kNameWithoutZero: {
      // Builds an info answer whatever the request was, as only that layout has the name field
      // being spoiled.
      const std::size_t built = BuildInfoOf(clock, out);
      uint8_t* name = out + wire::kOffsetName;
      // Replaces every zero in the field, padding included, so a reader looking for the end of the
      // name finds none inside it.
      for (std::size_t i = 0; i < wire::kNameField; ++i)
        if (name[i] == 0) name[i] = '#';
      return built;
    }
    case MalformedKind::kUnknownType:
      std::memcpy(out, answer, size);
      // Only the type byte differs from the real answer; the length and all other bytes stay
      // valid.
      out[wire::kOffsetType] =
          kUnusedTypes[Uniform(0, std::size(kUnusedTypes) - 1)];
      return size;
  }
  return 0;
}

std::string FormatSummary(const Fleet& fleet, const TrafficCounters& traffic,
                          uint32_t device_now) {
  std::string out = text::Format(
      "summary clocks=%zu datagrams=%" PRIu64 " malformed=%" PRIu64
      " unknown_mac=%" PRIu64 "\n",
      fleet.size(), traffic.datagrams, traffic.malformed, traffic.unknown_mac);
  for (const Clock& c : fleet.clocks()) {
    const ClockCounters& n = c.counters;
    uint64_t total = 0;
    std::string by_type;
    // Types that were not requested are left out, and the others appear in lower case, such as "
    // set_nv=3". The total is gathered here but printed ahead of them.
    for (std::size_t type = 0; type < n.requests_by_type.size(); ++type) {
      if (n.requests_by_type[type] == 0) continue;
      total += n.requests_by_type[type];
      std::string key = RequestTypeName(static_cast<uint8_t>(type));
      for (char& ch : key) ch = static_cast<char>(std::tolower(ch));
      by_type +=
          text::Format(" %s=%" PRIu64, key.c_str(), n.requests_by_type[type]);
    }
    out += "clock mac=" + FormatMac(c.mac) +
           " name=" + QuoteName(c.net.name, sizeof c.net.name) +
           " ip=" + FormatIp(c.net.ip) + " mask=" + FormatIp(c.net.mask) +
           " gateway=" + FormatIp(c.net.gateway) +
           " version=" + FormatVersion(c.version) +
           " version_date=" + FormatDeviceDate(c.version_date);
    // Takes the whole-second view, which can differ by one from a datetime answer. With an offset
    // of 6.75 s, kept as 7, a PC time of 101.1 s shows 108 here while the clock would answer 107.
    out += text::Format(
        " brightness=%u config=%08X/%04X/%04X time=%s"
        " time_offset=%+lld faults=",
        c.brightness, c.config_a, c.config_b, c.config_c,
        IsoTime(ClockTime(c, device_now)).c_str(),
        static_cast<long long>(c.time_offset));
    out += FormatFaults(c.faults);
    out +=
        text::Format(" requests=%" PRIu64 "%s bad_password=%" PRIu64
                     " lost=%" PRIu64 " answers=%" PRIu64
                     " answers_lost=%" PRIu64 " malformed_sent=%" PRIu64 "\n",
                     total, by_type.c_str(), n.bad_passwords, n.requests_lost,
                     n.answers_sent, n.answers_lost, n.malformed_sent);
    // The line already ends in a newline, so the extra field is inserted just before that last
    // character.
    if (c.time_set)
      out.insert(out.size() - 1,
                 text::Format(" set_offset_ms=%.3f",
                              static_cast<double>(c.set_offset_us) / 1000.0));
  }
  out += OffsetsLine(fleet);
  out += "summary end\n";
  return out;
}

}  // namespace tvn::clock_sim
