// The library's engine against a running clock_sim: searches, passwords,
// set_net, faults and the program's own behaviour (ready, summary, port
// taken, duration).  Each test runs in its own private network namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/clock_sim_process.h"
#include "clock_sim/fleet_generator.h"
#include "clock_sim/text_forms.h"
#include "tvn.h"
#include "protocol/wire.h"

namespace tvn::clock_sim {
namespace {

using tvn::testing::ClockSimProcess;
using tvn::testing::WaitUntil;
using wire::MacKey;
using Steady = std::chrono::steady_clock;

// Runs clock_sim as a separate process and the engine in this one, and checks both ends: what the
// callbacks received and what the program wrote to its log, summary and output. The engine's
// receiver thread appends to one Received object under its mutex, while the test thread polls the
// counts with WaitUntil and then works on copies. Start waits until the program is ready before it
// opens the engine, so it has to come before any request. Tests of the program's own exit start it
// alone, without the engine.
constexpr uint32_t kPassword = 0x1A2B;

struct Answer {
  std::vector<uint8_t> bytes;  // the 511 bytes the callback sees
  Steady::time_point arrived;
  // Bytes 0 to 5 hold the clock's MAC and byte 6 the answer's type, so the accessors rely on the
  // full-length buffer OnAnswer stores.
  uint8_t type() const { return bytes[6]; }
  uint64_t mac() const {
    ethtablo_mac m;
    std::memcpy(m.bytes, bytes.data(), 6);
    return MacKey(m);
  }
};

// What the engine's callbacks delivered, filled on its receiver thread.
struct Received {
  std::mutex lock;
  std::vector<ethtablo_info> infos;
  std::vector<Answer> answers;

  // Returns a copy made before the guard is released, so a test can walk the result while the
  // receiver thread goes on appending. The mutex is not recursive: the methods here take it
  // themselves and must not be called with it held.
  template <typename T>
  T Read(T Received::*field) {
    std::lock_guard<std::mutex> guard(lock);
    return this->*field;
  }
  std::size_t InfoCount() {
    std::lock_guard<std::mutex> guard(lock);
    return infos.size();
  }
  std::size_t AnswerCount(uint8_t type) {
    std::lock_guard<std::mutex> guard(lock);
    std::size_t n = 0;
    for (const Answer& a : answers) n += a.type() == type;
    return n;
  }
};

void TVN_CALLBACK OnInfo(void* user, const ethtablo_info* info) {
  auto& received = *static_cast<Received*>(user);
  std::lock_guard<std::mutex> guard(received.lock);
  received.infos.push_back(*info);
}

// Copies wire::kMaxDatagram bytes whatever the answer's type, so the engine has to pass a buffer
// of at least that length. The copy keeps the tests independent of that buffer once the callback
// has returned.
void TVN_CALLBACK OnAnswer(void* user, const uint8_t* answer) {
  auto& received = *static_cast<Received*>(user);
  std::lock_guard<std::mutex> guard(received.lock);
  received.answers.push_back(
      {std::vector<uint8_t>(answer, answer + wire::kMaxDatagram),
       Steady::now()});
}

// The number fills the last three bytes, high byte first: 2 gives 0A:54:56:00:00:02 and 300 gives
// 0A:54:56:00:01:2C. Bits above the lowest 24 are dropped.
ethtablo_mac GeneratedMac(uint32_t number) {
  return {{0x0A, 0x54, 0x56, static_cast<uint8_t>(number >> 16),
           static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)}};
}

class ClockSimEndToEnd : public ::testing::Test {
 protected:
  // GoogleTest calls this even after a failed ASSERT, and before the fixture's members are
  // destroyed, so the engine is shut down while received_, its callback target, still exists.
  void TearDown() override { ethtablo_deinit(); }

  // Starts clock_sim, then the engine on port 5002.
  void Start(const std::vector<std::string>& arguments) {
    ASSERT_TRUE(sim_.StartAndWaitReady(arguments)) << sim_.Stderr();
    // The engine's port differs from the simulator's 5001, so both can be bound in the same
    // namespace.
    ASSERT_EQ(ethtablo_init(5002, &received_, OnInfo, OnAnswer), ETH_OK);
  }
  // Infos delivered so far, by MAC (the last one of each clock).
  std::map<uint64_t, ethtablo_info> InfosByMac() {
    std::map<uint64_t, ethtablo_info> by_mac;
    for (const ethtablo_info& info : received_.Read(&Received::infos))
      by_mac[MacKey(info.mac)] = info;
    return by_mac;
  }

  ClockSimProcess sim_;
  Received received_;
};

TEST_F(ClockSimEndToEnd, SearchOf256ClocksDeliversEveryRecordWithItsFields) {
  Start({"--count", "256", "--seed", "1"});
  ASSERT_EQ(ethtablo_search(), ETH_OK);
  // The wait ends at 256 or more, so a surplus record is reported by the exact check below and not
  // as a timeout.
  ASSERT_TRUE(WaitUntil([&] { return received_.InfoCount() >= 256; }))
      << received_.InfoCount();

  const auto by_mac = InfosByMac();
  // Both counts are needed: 256 records from 255 clocks would pass this check and fail the next,
  // and 257 records from 256 clocks the other way round.
  EXPECT_EQ(received_.InfoCount(), 256u);
  ASSERT_EQ(by_mac.size(), 256u);
  // The expected fleet comes from the same generator with only the count set, so its defaults have
  // to give the clocks the program builds from its arguments.
  GeneratorOptions options;
  options.count = 256;
  const Fleet fleet = GenerateFleet(options);
  for (const Clock& expected : fleet.clocks()) {
    const auto found = by_mac.find(MacKey(expected.mac));
    ASSERT_NE(found, by_mac.end()) << FormatMac(expected.mac);
    const ethtablo_info& info = found->second;
    EXPECT_STREQ(info.name, expected.net.name);
    // The address bytes are compared with the word as it lies in memory, so no byte order
    // conversion takes part.
    EXPECT_EQ(std::memcmp(info.ip, &expected.net.ip, 4), 0);
    EXPECT_EQ(std::memcmp(info.mask, &expected.net.mask, 4), 0);
    EXPECT_EQ(std::memcmp(info.gateway, &expected.net.gateway, 4), 0);
    EXPECT_EQ(info.version, expected.version);
    EXPECT_EQ(info.versionDate, expected.version_date);
  }
  // The log shows the one search the engine sent, as eight bytes.
  const std::string summary = sim_.RequestSummary();
  EXPECT_NE(summary.find("mac=FF:FF:FF:FF:FF:FF type=SEARCH result=ok "
                         "clocks=256"),
            std::string::npos);
  EXPECT_NE(summary.find("summary clocks=256 datagrams=1 malformed=0"),
            std::string::npos);
}

// Each request waits for its answer before the next goes out, which fixes the order of the three
// answers: set, refusal, get.
TEST_F(ClockSimEndToEnd, SetDatetimeAnswers14WithRightAnd200WithWrongPassword) {
  Start({"--count", "3", "--password", "1A2B"});
  const ethtablo_mac mac = GeneratedMac(2);
  const uint32_t time = wire::DeviceTimeFromLocal(2013, 11, 10, 12, 34, 56);
  ASSERT_EQ(ethtablo_set_datetime(mac, time, kPassword), ETH_OK);
  ASSERT_TRUE(WaitUntil([&] { return received_.AnswerCount(14) == 1; }));
  // The password is one off, and the time is an hour ahead so that a wrongly accepted request
  // would push the clock past the 60 second window checked below.
  ASSERT_EQ(ethtablo_set_datetime(mac, time + 3600, 0x1A2C), ETH_OK);
  ASSERT_TRUE(WaitUntil([&] { return received_.AnswerCount(200) == 1; }));
  ASSERT_EQ(ethtablo_get_datetime(mac), ETH_OK);
  // Reading the time is answered with type 14 as well, so the count goes from one to two.
  ASSERT_TRUE(WaitUntil([&] { return received_.AnswerCount(14) == 2; }));

  const auto answers = received_.Read(&Received::answers);
  ASSERT_EQ(answers.size(), 3u);
  for (const Answer& a : answers) EXPECT_EQ(a.mac(), MacKey(mac));
  // The refused request changed nothing: the clock still runs from the set
  // time (a few seconds may have passed).
  const uint32_t clock_time = wire::GetU32(answers[2].bytes.data() + 8);
  EXPECT_GE(clock_time, time);
  EXPECT_LT(clock_time, time + 60);

  const std::string log = sim_.Log();
  // The logged number counts seconds from the start of 2000: 5062 days to 10 November 2013 times
  // 86400, plus 45296 for 12:34:56.
  EXPECT_NE(log.find("mac=0A:54:56:00:00:02 type=SET_DATETIME time=437402096 "
                     "time_text=2013-11-10T12:34:56 password=right result=ok"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("password=wrong result=bad-password"), std::string::npos);
}

TEST_F(ClockSimEndToEnd, SetNetChangesWhatTheNextSearchReports) {
  Start({"--count", "5", "--password", "1A2B"});
  const ethtablo_mac mac = GeneratedMac(4);
  const uint8_t ip[4] = {192, 168, 7, 40}, mask[4] = {255, 255, 0, 0},
                gateway[4] = {192, 168, 0, 254};
  uint32_t ip_word, mask_word, gateway_word;
  // Copying the bytes keeps 192, 168, 7, 40 in this order in memory on any host, as the later
  // memcmp checks expect.
  std::memcpy(&ip_word, ip, 4);
  std::memcpy(&mask_word, mask, 4);
  std::memcpy(&gateway_word, gateway, 4);
  const char* name = "\xCD\xEE\xE2\xFB\xE9 Gate";  // "Новый Gate"
  ASSERT_EQ(ethtablo_set_net(mac, name, ip_word, mask_word, gateway_word,
                             kPassword),
            ETH_OK);
  ASSERT_TRUE(WaitUntil([&] { return received_.AnswerCount(ETH_ANS_NET); }));
  wire::NetSettings net;
  const auto answers = received_.Read(&Received::answers);
  // Only one request has been sent so far, so the first answer is the one to it.
  ASSERT_TRUE(wire::ReadNetAnswer(answers[0].bytes.data(), wire::kMaxDatagram,
                                  net));
  EXPECT_STREQ(net.name, name);
  EXPECT_EQ(net.ip, ip_word);

  ASSERT_EQ(ethtablo_search(), ETH_OK);
  ASSERT_TRUE(WaitUntil([&] { return received_.InfoCount() >= 5; }));
  const auto by_mac = InfosByMac();
  const ethtablo_info& changed = by_mac.at(MacKey(mac));
  EXPECT_STREQ(changed.name, name);
  EXPECT_EQ(std::memcmp(changed.ip, ip, 4), 0);
  EXPECT_EQ(std::memcmp(changed.mask, mask, 4), 0);
  EXPECT_EQ(std::memcmp(changed.gateway, gateway, 4), 0);
  // The neighbouring clock must keep its own name, which shows that the change reached only the
  // MAC it was addressed to.
  EXPECT_STRNE(by_mac.at(MacKey(GeneratedMac(3))).name, name);

  const std::string summary = sim_.RequestSummary();
  // The doubled backslashes search for a literal \xCD and so on: the summary writes the name's
  // windows-1251 bytes as escapes.
  EXPECT_NE(summary.find("clock mac=0A:54:56:00:00:04 "
                         "name=\"\\xCD\\xEE\\xE2\\xFB\\xE9 Gate\" "
                         "ip=192.168.7.40 mask=255.255.0.0 "
                         "gateway=192.168.0.254"),
            std::string::npos)
      << summary;
}

TEST_F(ClockSimEndToEnd, FaultSwitchesShapeWhatTheLibraryReceives) {
  // Clock 1 silent, 2 answers by broadcast, 3 twice over, 4 after 300 ms,
  // 5 loses every answer; 6 is plain.
  Start({"--count", "6", "--clock-faults", "0A:54:56:00:00:01=silent",
         "--clock-faults", "0A:54:56:00:00:02=broadcast", "--clock-faults",
         "0A:54:56:00:00:03=duplicate", "--clock-faults",
         "0A:54:56:00:00:04=delay=300", "--clock-faults",
         "0A:54:56:00:00:05=answer-loss=1"});
  const auto sent_at = Steady::now();
  ASSERT_EQ(ethtablo_search(), ETH_OK);
  // Five records are due: none from clocks 1 and 5, two from clock 3, and one each from 2, 4 and
  // 6.
  ASSERT_TRUE(WaitUntil([&] { return received_.InfoCount() >= 5; }));
  // Give stragglers (a wrong extra answer) a moment to show up.
  WaitUntil([] { return false; }, std::chrono::milliseconds(300));
  const auto infos = received_.Read(&Received::infos);
  // A multiset keeps repeated MACs; the map from InfosByMac would fold clock 3's two answers into
  // one.
  std::multiset<uint64_t> macs;
  for (const ethtablo_info& info : infos) macs.insert(MacKey(info.mac));
  EXPECT_EQ(macs.count(MacKey(GeneratedMac(1))), 0u);
  EXPECT_EQ(macs.count(MacKey(GeneratedMac(2))), 1u);
  EXPECT_EQ(macs.count(MacKey(GeneratedMac(3))), 2u);
  EXPECT_EQ(macs.count(MacKey(GeneratedMac(4))), 1u);
  EXPECT_EQ(macs.count(MacKey(GeneratedMac(5))), 0u);
  EXPECT_EQ(macs.count(MacKey(GeneratedMac(6))), 1u);
  EXPECT_GE(Steady::now() - sent_at, std::chrono::milliseconds(300));

  const std::string summary = sim_.RequestSummary();
  // The silent clock still counts the search it received, but neither an answer nor a lost one;
  // clock 5's dropped answer is counted under answers_lost.
  EXPECT_NE(summary.find("faults=silent requests=1 search=1 bad_password=0 "
                         "lost=0 answers=0"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("answers=0 answers_lost=1"), std::string::npos);
}

TEST_F(ClockSimEndToEnd, HostileAnswersDoNotHideTheGoodOnes) {
  Start({"--count", "2", "--faults", "hostile=1", "--seed", "3"});
  GeneratorOptions options;
  // One clock is enough although the program runs two: the first clock has to come out the same
  // for either count and for the program's seed, or no network answer would match.
  options.count = 1;
  const Fleet fleet = GenerateFleet(options);
  const Clock& clock = fleet.clocks()[0];
  // A whole network answer: a copy cut short reads zeros in the gateway's
  // last byte, which is 1 here.
  const auto good_net_answers = [&] {
    int good = 0;
    for (const Answer& a : received_.Read(&Received::answers)) {
      wire::NetSettings net;
      // The type is tested first and the parse second, so net is compared only after ReadNetAnswer
      // has accepted the answer.
      good += a.type() == ETH_ANS_NET &&
              wire::ReadNetAnswer(a.bytes.data(), a.bytes.size(), net) &&
              std::strcmp(net.name, clock.net.name) == 0 &&
              net.ip == clock.net.ip && net.gateway == clock.net.gateway;
    }
    return good;
  };
  constexpr int kRequests = 40;
  for (int i = 0; i < kRequests; ++i)
    ASSERT_EQ(ethtablo_get_config(clock.mac), ETH_OK);
  // The clock answers in order, so the last network answer comes after
  // every configuration answer.
  for (int i = 0; i < kRequests; ++i)
    ASSERT_EQ(ethtablo_get_net(clock.mac), ETH_OK);
  ASSERT_TRUE(WaitUntil([&] { return good_net_answers() == kRequests; }))
      << good_net_answers();
  // At least, not exactly: this counts by the type byte alone, and a malformed copy may still
  // carry the configuration type.
  EXPECT_GE(received_.AnswerCount(ETH_ANS_CONFIG), std::size_t{kRequests});
  const std::string summary = sim_.RequestSummary();
  // 40 configuration and 40 network requests make 80 answers, and hostile=1 adds one malformed
  // datagram for each.
  EXPECT_NE(summary.find("answers=80 answers_lost=0 malformed_sent=80"),
            std::string::npos)
      << summary;
}

TEST_F(ClockSimEndToEnd, ProgramExitsClearlyWhenThePortIsTaken) {
  // The test holds the port itself, on every local address because the zeroed sockaddr_in means
  // INADDR_ANY, and keeps the socket open until the program has exited.
  const int taker = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(taker, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(5001);
  ASSERT_EQ(bind(taker, reinterpret_cast<sockaddr*>(&address), sizeof address),
            0);
  // Plain Start is used because the program is expected to exit without ever becoming ready.
  ASSERT_TRUE(sim_.Start({"--count", "1"}));
  EXPECT_EQ(sim_.WaitForExit(), 3);
  EXPECT_NE(sim_.Stderr().find("UDP port 5001 is already in use"),
            std::string::npos)
      << sim_.Stderr();
  close(taker);
}

TEST_F(ClockSimEndToEnd, ProgramRefusesToRunBesideARealInterface) {
  // An unconnected tap device inside this test's own namespace stands in for
  // a network card.
  if (std::system("ip tuntap add mode tap clocksim0 2>/dev/null") != 0)
    GTEST_SKIP() << "cannot create a tap device here";
  ASSERT_TRUE(sim_.Start({"--count", "1"}));
  EXPECT_EQ(sim_.WaitForExit(), 3);
  // A taken port gives exit code 3 too, so only the message tells the reasons apart.
  EXPECT_NE(sim_.Stderr().find("refusing to run: network interface clocksim0"),
            std::string::npos)
      << sim_.Stderr();
  EXPECT_EQ(std::system("ip tuntap del mode tap clocksim0"), 0);
}

// Where the interface list cannot be read nothing shows that the network is
// private: the program refuses to run rather than answer on a real one.
TEST_F(ClockSimEndToEnd, ProgramRefusesToRunWhenTheInterfacesCannotBeListed) {
  const char* asan_options = std::getenv("ASAN_OPTIONS");
  // Copied into a string because the setenv below may invalidate the pointer getenv returned.
  const std::string saved = asan_options != nullptr ? asan_options : "";
  // The preload acts on programs started from now on, not on this running test, and is removed
  // right after the start so that no later child inherits it.
  setenv("LD_PRELOAD", NO_INTERFACE_LIST_PATH, 1);
  // The sanitizer runtime would insist on coming first.
  setenv("ASAN_OPTIONS", (saved + ":verify_asan_link_order=0").c_str(), 1);
  // The result is kept and asserted only after the environment is restored; a failing ASSERT here
  // would leave the test with both variables still changed.
  const bool started = sim_.Start({"--count", "1"});
  unsetenv("LD_PRELOAD");
  // A variable that was not set before is unset again, not left behind as an empty one.
  if (asan_options != nullptr) {
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
  ASSERT_TRUE(started);
  EXPECT_EQ(sim_.WaitForExit(), 3);
  EXPECT_NE(sim_.Stderr().find("refusing to run: cannot list the network "
                               "interfaces (Operation not permitted)"),
            std::string::npos)
      << sim_.Stderr();
}

TEST_F(ClockSimEndToEnd, DurationEndsTheRunWithAFinalSummary) {
  ASSERT_TRUE(sim_.StartAndWaitReady({"--count", "2", "--duration", "0.3"}));
  EXPECT_EQ(sim_.WaitForExit(), 0);
  EXPECT_NE(sim_.Log().find("summary end\n"), std::string::npos);
  EXPECT_NE(sim_.Stdout().find("clock_sim: ready port=5001 clocks=2 seed="),
            std::string::npos);
  // No engine was started in this test, so the count of requests must be zero.
  EXPECT_NE(sim_.Stdout().find("clock_sim: stopped after 0 request(s)"),
            std::string::npos);
  // A nonzero result from access means the ready file is gone, so a later start cannot mistake it
  // for its own.
  EXPECT_NE(access(sim_.PathOf("ready").c_str(), F_OK), 0)
      << "ready file left behind";
}

}  // namespace
}  // namespace tvn::clock_sim
