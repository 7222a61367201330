// Request handling, passwords, faults, log and summary of the clock
// simulator's core, without sockets.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "clock_sim/fleet_file.h"
#include "clock_sim/simulator.h"
#include "protocol/wire.h"
#include "tests/support/ip4.h"

namespace tvn::clock_sim {
namespace {

using wire::MacKey;
using tvn::testing::IpOf;

constexpr ethtablo_mac kHall = {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};
constexpr ethtablo_mac kGym = {{0x00, 0x11, 0x22, 0x33, 0x44, 0x56}};
// Must stay out of kFleetText, as it serves for requests that find no clock.
constexpr ethtablo_mac kNobody = {{0x00, 0x11, 0x22, 0x33, 0x44, 0x99}};
// Has to match the password line of the first clock in kFleetText.
constexpr uint32_t kHallPassword = 0x1A2B;
constexpr Endpoint kPc = {{127, 0, 0, 1}, 5002};
// The first number counts seconds from 2000-01-01: 5062 days of 86400 seconds are 437356800, and
// 12:34:56 adds 45296.
constexpr Moment kNow = {437402096, 250};  // 2013-11-10 12:34:56.250

constexpr const char* kFleetText = R"(
[defaults]
mask = 255.255.255.0
gateway = 192.168.10.1
[clock]
mac = 00:11:22:33:44:55
name = "\xD7\xE0\xF1\xFB Hall"
ip = 192.168.10.20
version = 1.2
version_date = 2013-11-10
password = 1A2B
brightness = 5
[clock]
mac = 00:11:22:33:44:56
name = Gym
ip = 192.168.10.21
password = 0
)";

// Holds a copy of an answer's bytes, as the Outbox they came from is gone when the fixture's Send
// returns.
struct Sent {
  std::vector<uint8_t> bytes;
  Endpoint to;
  uint32_t delay_ms;
  // The type follows the six MAC bytes. A hostile clock's datagrams can be shorter than that, and
  // 0 then stands for no type.
  uint8_t type() const { return bytes.size() > 6 ? bytes[6] : 0; }
};

// Tests act through Send and its wrappers and see the effect in three places: the answers
// returned, the settings and counters in fleet_, and the request log.
class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(ParseFleetText(kFleetText, fleet_, error)) << error;
  }

  // Hands one datagram to a fresh or kept simulator and returns its answers.
  std::vector<Sent> Send(const uint8_t* data, std::size_t size,
                         Moment now = kNow) {
    // The simulator is made at the first Send, so a test can change fleet_ and seed_ before that.
    // It works on fleet_ itself, which is how tests can read settings and counters there
    // afterwards. A new seed_ has no effect until simulator_ is reset.
    if (simulator_ == nullptr) {
      simulator_ = std::make_unique<Simulator>(fleet_, seed_);
      simulator_->SetRequestLog(&log_);
    }
    Outbox out;
    simulator_->Handle(data, size, kPc, now, out);
    std::vector<Sent> sent;
    for (const OutgoingDatagram& item : out.items())
      sent.push_back({std::vector<uint8_t>(out.data(item),
                                           out.data(item) + item.size),
                      item.to, item.delay_ms});
    return sent;
  }
  std::vector<Sent> Plain(uint8_t type, ethtablo_mac mac) {
    uint8_t datagram[wire::kMaxDatagram];
    return Send(datagram, wire::BuildPlainRequest(datagram, type, mac));
  }
  // The password travels masked with a number. It is 12345 here, 7 in SetNet and 999 in the test
  // of the other set requests, and the right password has to pass with each of them.
  std::vector<Sent> SetDatetime(ethtablo_mac mac, uint32_t time,
                                uint32_t password, Moment now = kNow) {
    uint8_t datagram[wire::kMaxDatagram];
    return Send(datagram,
                wire::BuildSetDatetime(datagram, mac, time,
                                       wire::MaskPassword(password, 12345)),
                now);
  }
  std::vector<Sent> SetNet(ethtablo_mac mac, std::string_view name,
                           uint32_t password) {
    uint8_t datagram[wire::kMaxDatagram];
    return Send(datagram, wire::BuildSetNet(datagram, mac, name,
                                            IpOf(10, 1, 2, 3),
                                            IpOf(255, 255, 0, 0),
                                            IpOf(10, 1, 0, 1),
                                            wire::MaskPassword(password, 7)));
  }
  // Looks the clock up anew on each call, so it stays right after a test assigns a new fleet. The
  // clock must be in the fleet, as the pointer is not checked.
  Clock& Hall() { return *fleet_.Find(kHall); }
  // Log lines end in a newline, so the last line lies between the final two: in a\nbc\n they are
  // at 1 and 4, which gives bc. With a single line there is no earlier newline and the text starts
  // at 0.
  std::string LastLogLine() const {
    const std::size_t end = log_.rfind('\n');
    const std::size_t start = log_.rfind('\n', end - 1);
    return log_.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1));
  }

  Fleet fleet_;
  uint64_t seed_ = 1;
  std::unique_ptr<Simulator> simulator_;
  std::string log_;
};

// One request reaches both clocks. The MACs are gathered in a set because the order of the answers
// is not part of the check.
TEST_F(SimulatorTest, SearchGetsOneInfoAnswerFromEveryClock) {
  uint8_t search[wire::kMaxDatagram];
  const auto sent = Send(search, wire::BuildSearch(search));
  ASSERT_EQ(sent.size(), 2u);
  std::set<uint64_t> macs;
  for (const Sent& s : sent) {
    ethtablo_info info;
    ASSERT_TRUE(wire::ReadInfoAnswer(s.bytes.data(), s.bytes.size(), info));
    EXPECT_EQ(s.type(), ETH_ANS_INFO);
    EXPECT_EQ(s.to, kPc);
    EXPECT_EQ(s.delay_ms, 0u);
    macs.insert(MacKey(info.mac));
    if (MacKey(info.mac) == MacKey(kHall)) {
      EXPECT_STREQ(info.name, "\xD7\xE0\xF1\xFB Hall");
      EXPECT_EQ(info.version, 0x0102);
      EXPECT_EQ(info.versionDate, 5062);
      // The record holds an address as four bytes in the order they are written, so it can be
      // compared byte by byte.
      const uint8_t ip[4] = {192, 168, 10, 20}, mask[4] = {255, 255, 255, 0},
                    gateway[4] = {192, 168, 10, 1};
      EXPECT_EQ(std::memcmp(info.ip, ip, 4), 0);
      EXPECT_EQ(std::memcmp(info.mask, mask, 4), 0);
      EXPECT_EQ(std::memcmp(info.gateway, gateway, 4), 0);
    }
  }
  EXPECT_EQ(macs, (std::set<uint64_t>{MacKey(kHall), MacKey(kGym)}));
  // A search counts as a request for this clock too, though it was not sent to it alone.
  EXPECT_EQ(Hall().counters.requests_by_type[ETH_CMD_SEARCH], 1u);
}

TEST_F(SimulatorTest, EachRequestTypeGetsItsAnswerType) {
  const struct {
    uint8_t request;
    uint8_t answer;
  } cases[] = {{ETH_CMD_GET_INFO, ETH_ANS_INFO},
               {ETH_CMD_GET_NET, ETH_ANS_NET},
               {ETH_CMD_GET_NV, ETH_ANS_NV},
               {ETH_CMD_GET_CONFIG, ETH_ANS_CONFIG},
               {ETH_CMD_GET_DATETIME, ETH_ANS_DATETIME}};
  for (const auto& c : cases) {
    const auto sent = Plain(c.request, kHall);
    // int{} makes the type print as a number, not as a character.
    ASSERT_EQ(sent.size(), 1u) << "request " << int{c.request};
    EXPECT_EQ(sent[0].type(), c.answer) << "request " << int{c.request};
    // An answer opens with the MAC of the clock that sends it.
    EXPECT_EQ(std::memcmp(sent[0].bytes.data(), kHall.bytes, 6), 0);
  }
  // Only the addressed clock answers.
  EXPECT_EQ(fleet_.Find(kGym)->counters.answers_sent, 0u);
}

TEST_F(SimulatorTest, SetRequestsWithRightPasswordApplyAndAnswer) {
  uint8_t datagram[wire::kMaxDatagram];
  // The same masked words serve both requests below, so a clock must accept them more than once.
  const auto words = wire::MaskPassword(kHallPassword, 999);
  auto sent = Send(datagram, wire::BuildSetNv(datagram, kHall, 7, words));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type(), ETH_ANS_NV);
  // The value follows the 8 bytes of the header.
  EXPECT_EQ(wire::GetU32(sent[0].bytes.data() + 8), 7u);
  EXPECT_EQ(Hall().brightness, 7u);

  sent = Send(datagram, wire::BuildSetConfig(datagram, kHall, 0xFFFFFFFF,
                                             0xFFFF, 0x1234, words));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type(), ETH_ANS_CONFIG);
  EXPECT_EQ(Hall().config_a, 0xFFFFFFFFu);
  EXPECT_EQ(Hall().config_b, 0xFFFFu);
  EXPECT_EQ(Hall().config_c, 0x1234u);
  // The log writes config words in hex without 0x or leading zeros, and for the password it gives
  // the verdict, not the value.
  EXPECT_NE(LastLogLine().find("config_a=FFFFFFFF config_b=FFFF config_c=1234 "
                               "password=right result=ok"),
            std::string::npos)
      << LastLogLine();
}

TEST_F(SimulatorTest, WrongPasswordIsRefusedAndChangesNothing) {
  const Clock before = Hall();
  // A near miss, zero, and a number that equals 0x1A2B once cut to 16 bits, so the check has to
  // compare the whole value.
  const uint32_t wrong[] = {0x1A2C, 0, 0x11A2B /* right low 16 bits */};
  for (uint32_t password : wrong) {
    auto sent = SetDatetime(kHall, 1000, password);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type(), ETH_BAD_PASS);
    // A refusal is a bare header with nothing after it.
    EXPECT_EQ(sent[0].bytes.size(), wire::kHeaderSize);
    sent = SetNet(kHall, "Intruder", password);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type(), ETH_BAD_PASS);
    EXPECT_NE(LastLogLine().find("password=wrong result=bad-password"),
              std::string::npos)
        << LastLogLine();
  }
  EXPECT_EQ(Hall().time_offset, before.time_offset);
  EXPECT_STREQ(Hall().net.name, before.net.name);
  EXPECT_EQ(Hall().net.ip, before.net.ip);
  // Three wrong passwords with two requests each.
  EXPECT_EQ(Hall().counters.bad_passwords, 6u);
}

TEST_F(SimulatorTest, SetNetAppliesAndTheNextSearchShowsIt) {
  const auto sent = SetNet(kHall, "New name", kHallPassword);
  ASSERT_EQ(sent.size(), 1u);
  wire::NetSettings net;
  ASSERT_EQ(sent[0].type(), ETH_ANS_NET);
  ASSERT_TRUE(wire::ReadNetAnswer(sent[0].bytes.data(), sent[0].bytes.size(),
                                  net));
  EXPECT_STREQ(net.name, "New name");
  EXPECT_EQ(net.ip, IpOf(10, 1, 2, 3));
  EXPECT_EQ(net.mask, IpOf(255, 255, 0, 0));
  EXPECT_EQ(net.gateway, IpOf(10, 1, 0, 1));

  // The first answer could merely echo the request; asking again shows that the clock stored the
  // new settings.
  const auto info = Plain(ETH_CMD_GET_INFO, kHall);
  ethtablo_info record;
  ASSERT_TRUE(wire::ReadInfoAnswer(info[0].bytes.data(), info[0].bytes.size(),
                                   record));
  EXPECT_STREQ(record.name, "New name");
  EXPECT_EQ(std::memcmp(record.ip, "\x0A\x01\x02\x03", 4), 0);
}

// The clock stores the difference from the PC's time, not the time itself: 437398496 - 437402096 =
// -3600. That keeps it running: a reading 600 seconds later is the PC's time then, less 3600,
// which is set_to + 600.
TEST_F(SimulatorTest, ClockKeepsSetTimeAsOffsetFromThePcClock) {
  const uint32_t set_to = kNow.device_now - 3600;  // an hour behind
  auto sent = SetDatetime(kHall, set_to, kHallPassword);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type(), ETH_ANS_DATETIME);
  EXPECT_EQ(Hall().time_offset, -3600);
  EXPECT_NE(LastLogLine().find("time=437398496 time_text=2013-11-10T11:34:56"),
            std::string::npos)
      << LastLogLine();

  // Ten minutes later on the PC, the clock reads ten minutes later too.
  uint8_t datagram[wire::kMaxDatagram];
  sent = Send(datagram,
              wire::BuildPlainRequest(datagram, ETH_CMD_GET_DATETIME, kHall),
              Moment{kNow.device_now + 600, 0});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(wire::GetU32(sent[0].bytes.data() + 8), set_to + 600);
}

TEST_F(SimulatorTest, NoAnswerForUnknownMacOrMalformedRequest) {
  EXPECT_TRUE(Plain(ETH_CMD_GET_INFO, kNobody).empty());
  EXPECT_NE(LastLogLine().find("result=unknown-mac"), std::string::npos);
  // Plain requests to the broadcast MAC other than search address no clock.
  EXPECT_TRUE(Plain(ETH_CMD_GET_INFO, wire::kBroadcastMac).empty());

  uint8_t datagram[wire::kMaxDatagram];
  const std::size_t full = wire::BuildSetDatetime(
      datagram, kHall, 1, wire::MaskPassword(kHallPassword, 1));
  // A whole SET_DATETIME is 20 bytes, so this one has 19. The type can still be read, and the log
  // names it.
  EXPECT_TRUE(Send(datagram, full - 1).empty());  // one byte short
  EXPECT_NE(LastLogLine().find("type=SET_DATETIME size=19 result=malformed"),
            std::string::npos)
      << LastLogLine();
  EXPECT_TRUE(Send(datagram, 3).empty());
  wire::BuildPlainRequest(datagram, 2 /* an answer type */, kHall);
  EXPECT_TRUE(Send(datagram, 8).empty());
  // The three are the request a byte short, the one of 3 bytes, which cannot even hold a MAC, and
  // the one with an answer's type. Well-formed requests that match no clock are counted apart: one
  // to kNobody and one to the broadcast MAC.
  EXPECT_EQ(simulator_->traffic().malformed, 3u);
  EXPECT_EQ(simulator_->traffic().unknown_mac, 2u);
  EXPECT_EQ(Hall().counters.answers_sent, 0u);
}

// Even a request with the right password changes nothing on a silent clock, but it still appears
// in the log.
TEST_F(SimulatorTest, SilentClockTakesNothingIn) {
  Hall().faults.silent = true;
  EXPECT_TRUE(SetDatetime(kHall, 1000, kHallPassword).empty());
  EXPECT_EQ(Hall().time_offset, 0);
  EXPECT_NE(LastLogLine().find("result=silent"), std::string::npos);
  uint8_t search[wire::kMaxDatagram];
  const auto sent = Send(search, wire::BuildSearch(search));
  ASSERT_EQ(sent.size(), 1u);  // only the gym
  EXPECT_EQ(std::memcmp(sent[0].bytes.data(), kGym.bytes, 6), 0);
  EXPECT_NE(LastLogLine().find("clocks=1"), std::string::npos);
  // It still counts what reached it.
  EXPECT_EQ(Hall().counters.requests_by_type[ETH_CMD_SET_DATETIME], 1u);
}

TEST_F(SimulatorTest, LossRatesHoldRoughlyAndAreRepeatableBySeed) {
  Hall().faults.request_loss = 0.3;
  // Copied with the loss rate set and the counters at zero, so that each run starts from the same
  // state.
  Fleet original = fleet_;
  const auto run = [&](uint64_t seed) {
    fleet_ = original;
    seed_ = seed;
    // Without this the next Send would go on with the old simulator and its old seed.
    simulator_.reset();
    std::vector<int> answered;
    for (int i = 0; i < 2000; ++i)
      answered.push_back(Plain(ETH_CMD_GET_NET, kHall).empty() ? 0 : 1);
    return answered;
  };
  const auto first = run(42);
  // A request is either lost or answered, so the two counts add up to the number sent.
  EXPECT_EQ(Hall().counters.requests_lost + Hall().counters.answers_sent,
            2000u);
  // 0.3 of 2000 is 600. The standard deviation of such a count is about 20, so a margin of 100 is
  // wide enough for chance but still catches a wrong rate.
  EXPECT_NEAR(static_cast<double>(Hall().counters.requests_lost), 600, 100);
  EXPECT_EQ(run(42), first);
  EXPECT_NE(run(43), first);

  // Answer loss: the clock applies the change, the answer is lost.
  original.Find(kHall)->faults = FaultSettings{};
  // The change goes into original, not fleet_, because run copies original over fleet_.
  original.Find(kHall)->faults.answer_loss = 1.0;
  run(1);
  EXPECT_TRUE(SetDatetime(kHall, 5000, kHallPassword).empty());
  // The cast keeps the subtraction signed; in unsigned numbers 5000 minus the present time would
  // wrap around.
  EXPECT_EQ(Hall().time_offset, 5000 - static_cast<int64_t>(kNow.device_now));
  // 2000 from the run and one from the SetDatetime after it.
  EXPECT_EQ(Hall().counters.answers_lost, 2001u);
}

// duplicates counts the extra copies, so 2 gives 3 datagrams for a request and 150 for 50
// requests. The copies carry the same bytes, and their delays lie between 20 and 40, both
// included. Broadcasting changes the address but keeps the port the request came from.
TEST_F(SimulatorTest, DelayDuplicatesAndBroadcastShapeTheAnswers) {
  Hall().faults.delay_min_ms = 20;
  Hall().faults.delay_max_ms = 40;
  Hall().faults.duplicates = 2;
  Hall().faults.broadcast_answers = true;
  for (int i = 0; i < 50; ++i) {
    const auto sent = Plain(ETH_CMD_GET_CONFIG, kHall);
    ASSERT_EQ(sent.size(), 3u);
    for (const Sent& s : sent) {
      EXPECT_EQ(s.bytes, sent[0].bytes);
      EXPECT_EQ(s.to, (Endpoint{{255, 255, 255, 255}, kPc.port}));
      EXPECT_GE(s.delay_ms, 20u);
      EXPECT_LE(s.delay_ms, 40u);
    }
  }
  EXPECT_EQ(Hall().counters.answers_sent, 150u);
}

// Classifies one hostile extra by what makes it malformed.
std::string MalformedKindOf(const Sent& s) {
  // The order of the checks matters: an empty datagram is also a short one, and a name that lacks
  // its zero must be found before the datagram can pass as good.
  if (s.bytes.empty()) return "empty";
  if (s.bytes.size() > wire::kMaxDatagram) return "oversize";
  // The name fills 32 bytes from offset 8 to 39, so 40 bytes are needed before memchr may look at
  // it.
  if (s.type() == ETH_ANS_INFO && s.bytes.size() >= 40 &&
      std::memchr(s.bytes.data() + 8, 0, 32) == nullptr)
    return "name-without-zero";
  // Lists the answer types that the test below asks for. A request type added there needs its
  // answer type here, or its good answers would be classed as unknown-type.
  const std::set<uint8_t> known = {ETH_ANS_INFO, ETH_ANS_NET,
                                   ETH_ANS_DATETIME};
  // These are the least sizes for the types: a date and time, for one, takes 8 bytes of header and
  // 4 of time. Anything under 8 bytes is short whatever its type.
  if (s.bytes.size() < 8 || (s.type() == ETH_ANS_INFO && s.bytes.size() < 56) ||
      (s.type() == ETH_ANS_NET && s.bytes.size() < 52) ||
      (s.type() == ETH_ANS_DATETIME && s.bytes.size() < 12))
    return "short";
  if (known.count(s.type()) == 0) return "unknown-type";
  return "good";
}

// At a rate of 1.0 each good answer has a malformed datagram in front of it, so sent[0] is the bad
// one and sent[1] the real one. The three request types take turns, 100 rounds each, as a kind may
// depend on the answer's type: only an info answer can be classed as name-without-zero.
TEST_F(SimulatorTest, HostileClockMixesEveryMalformedKindBeforeGoodAnswers) {
  Hall().faults.hostile = 1.0;
  std::map<std::string, int> kinds;
  const uint8_t requests[] = {ETH_CMD_GET_INFO, ETH_CMD_GET_NET,
                              ETH_CMD_GET_DATETIME};
  for (int i = 0; i < 300; ++i) {
    const uint8_t type = requests[i % 3];
    const auto sent = Plain(type, kHall);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(MalformedKindOf(sent[1]), "good");
    const std::string kind = MalformedKindOf(sent[0]);
    EXPECT_NE(kind, "good") << "round " << i;
    ++kinds[kind];
  }
  // A kind that did not occur reads as 0 from the map and fails. An even split of 300 rounds over
  // five kinds would be 60 each, so 20 leaves room for uneven shares.
  for (const char* kind : {"empty", "short", "oversize", "name-without-zero",
                           "unknown-type"})
    EXPECT_GT(kinds[kind], 20) << kind;
  // Malformed extras have a counter of their own and do not raise the count of answers.
  EXPECT_EQ(Hall().counters.malformed_sent, 300u);
  EXPECT_EQ(Hall().counters.answers_sent, 300u);
}

TEST_F(SimulatorTest, SummaryShowsSettingsAndCountsPerClock) {
  uint8_t search[wire::kMaxDatagram];
  Send(search, wire::BuildSearch(search));
  SetDatetime(kHall, 1, 0x0BAD);
  SetNet(kHall, "Renamed", kHallPassword);
  const std::string summary =
      FormatSummary(fleet_, simulator_->traffic(), kNow.device_now);
  // rfind from position 0 can match only at the start, so this checks how the summary begins.
  EXPECT_EQ(summary.rfind("summary clocks=2 datagrams=3 malformed=0", 0), 0u)
      << summary;
  EXPECT_NE(summary.find("clock mac=00:11:22:33:44:55 name=\"Renamed\" "
                         "ip=10.1.2.3 mask=255.255.0.0 gateway=10.1.0.1 "
                         "version=1.2 version_date=2013-11-10 brightness=5"),
            std::string::npos)
      << summary;
  // Three requests bring three answers, since the refusal of the wrong password counts as an
  // answer too.
  EXPECT_NE(summary.find("requests=3 search=1 set_net=1 set_datetime=1 "
                         "bad_password=1 lost=0 answers=3"),
            std::string::npos)
      << summary;
  EXPECT_EQ(summary.find("1A2B"), std::string::npos) << "password shown";

  // A clock with large counts of every request type keeps its whole line.
  ClockCounters& counters = fleet_.Find(kGym)->counters;
  // Runs through the type numbers and fills the ones that are requests. The value has 14 digits,
  // more than 32 bits can hold, so the counters must be wider and the line grows long.
  for (uint8_t type = 1; type <= ETH_CMD_SET_DATETIME; ++type)
    if (wire::IsPlainRequest(type) || wire::HasPassword(type))
      counters.requests_by_type[type] = 12345678901234;
  counters.answers_sent = 98765432109876;
  const std::string busy =
      FormatSummary(fleet_, simulator_->traffic(), kNow.device_now);
  EXPECT_NE(busy.find("get_datetime=12345678901234 "
                      "set_datetime=12345678901234 bad_password=0 lost=0 "
                      "answers=98765432109876 answers_lost=0 "
                      "malformed_sent=0\n"),
            std::string::npos)
      << busy;
  // The closing line is 12 characters long with its newline, and nothing may follow it.
  EXPECT_EQ(summary.substr(summary.size() - 12), "summary end\n");
}

}  // namespace
}  // namespace tvn::clock_sim
