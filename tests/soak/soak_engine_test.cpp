// soak_engine_test.cpp - the engine started and stopped a thousand times
// while a flood of answers (good, cut, over-long, of unused types, names
// without a zero byte) arrives and three threads keep sending requests.
//
// Every start must succeed, a second start while running is refused, every
// send ends with ETH_OK or ETH_ERR_NOT_RUNNING, no callback runs after
// Stop() has returned or carries another start's user value, and the
// process holds as many descriptors at the end as before the first start.
// Prints the figures and the memory (VmRSS, VmHWM) over the cycles.  Runs
// inside its private network namespace.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "protocol/engine.h"
#include "tests/support/engine_peer.h"
#include "tests/support/process_status.h"
#include "protocol/wire.h"

namespace {

using namespace std::chrono_literals;
using tvn::testing::Bytes;
using tvn::testing::OpenHandleCount;
using tvn::testing::StatusKib;
using tvn::testing::UdpPeer;

constexpr int kCycles = 1000;
constexpr int kSenders = 3;

// What one start of the engine hands to its callbacks.
struct Cycle {
  int number = 0;
};

std::atomic<Cycle*> g_current{nullptr};  // null while the engine is stopped
std::atomic<long> g_infos{0};
std::atomic<long> g_answers{0};
std::atomic<long> g_violations{0};
volatile uint32_t g_sink = 0;

void Check(void* user_value) {
  if (user_value != g_current.load()) ++g_violations;
}

void TVN_CALLBACK OnInfo(void* user_value, const ethtablo_info* info) {
  Check(user_value);
  if (std::memchr(info->name, 0, sizeof info->name) == nullptr) ++g_violations;
  ++g_infos;
}

void TVN_CALLBACK OnAnswer(void* user_value, const uint8_t* answer) {
  Check(user_value);
  uint32_t sum = 0;
  for (std::size_t i = 0; i < tvn::wire::kMaxDatagram; ++i) sum += answer[i];
  g_sink = g_sink + sum;
  ++g_answers;
}

// The flood's datagrams, in turn.
std::vector<Bytes> FloodDatagrams() {
  const ethtablo_mac mac = {{0x02, 0, 0, 0, 0, 7}};
  ethtablo_info info{};
  info.mac = mac;
  std::strcpy(info.name, "Hall");
  uint8_t buffer[tvn::wire::kMaxDatagram];
  const std::size_t info_size = tvn::wire::BuildInfoAnswer(buffer, info);
  const Bytes good_info(buffer, buffer + info_size);
  Bytes unended = good_info;
  std::memset(unended.data() + tvn::wire::kOffsetName, '#', tvn::wire::kNameField);
  std::vector<Bytes> all = {good_info, unended};
  for (int type : {ETH_ANS_DATETIME, ETH_BAD_PASS, ETH_ANS_NET, ETH_ANS_CONFIG,
                   ETH_ANS_STATE, 77}) {
    all.push_back(tvn::testing::AnswerHeader(static_cast<uint8_t>(type), 7, 12));
  }
  all.push_back(Bytes(good_info.begin(), good_info.begin() + 30));  // cut
  all.push_back(Bytes(600, 0x55));                                  // over-long
  all.push_back(Bytes{});                                           // empty
  return all;
}

TEST(EngineSoak, StartStopThousandTimesUnderFloodAndSenders) {
  const int descriptors_before = OpenHandleCount();
  std::atomic<bool> done{false};

  std::atomic<long> flood_sent{0};
  std::thread flood([&] {
    UdpPeer clock(0, "127.0.0.1");
    const std::vector<Bytes> datagrams = FloodDatagrams();
    for (std::size_t n = 0; !done.load(); ++n) {
      if (clock.SendTo(datagrams[n % datagrams.size()])) ++flood_sent;
      if (n % 32 == 31) std::this_thread::sleep_for(200us);
    }
  });

  std::atomic<long> sends_ok{0}, sends_not_running{0}, sends_other{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      const ethtablo_mac mac = {{0x02, 0, 0, 0, 1, static_cast<uint8_t>(s)}};
      for (int n = 0; !done.load(); ++n) {
        int32_t result;
        switch (n % 3) {
          case 0: result = tvn::engine::SendSetDatetime(mac, 437402096, 0x1234); break;
          case 1: result = tvn::engine::SendSearch(); break;
          default: result = tvn::engine::SendPlainRequest(ETH_CMD_GET_CONFIG, mac); break;
        }
        if (result == ETH_OK) {
          ++sends_ok;
        } else if (result == ETH_ERR_NOT_RUNNING) {
          ++sends_not_running;
        } else {
          ++sends_other;
        }
        std::this_thread::sleep_for(50us);
      }
    });
  }

  long rss_first = 0;
  std::vector<Cycle> cycles(kCycles);
  for (int c = 0; c < kCycles; ++c) {
    cycles[c].number = c;
    g_current.store(&cycles[c]);
    ASSERT_EQ(ETH_OK, tvn::engine::Start(tvn::testing::kEnginePort, &cycles[c],
                                         &OnInfo, &OnAnswer))
        << "cycle " << c;
    if (c % 100 == 50) {
      EXPECT_EQ(ETH_ERR_BIND, tvn::engine::Start(tvn::testing::kEnginePort, nullptr,
                                                 &OnInfo, &OnAnswer));
    }
    // Let some of the flood in: until a callback has run, at most 20 ms.
    const long before = g_infos.load() + g_answers.load();
    for (auto until = std::chrono::steady_clock::now() + 20ms;
         g_infos.load() + g_answers.load() == before &&
         std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(100us);
    ASSERT_EQ(ETH_OK, tvn::engine::Stop()) << "cycle " << c;
    g_current.store(nullptr);
    if (c == 0) rss_first = StatusKib("VmRSS:");
    if (c % 250 == 249) {
      std::printf("soak memory: cycle %d VmRSS=%ld KiB VmHWM=%ld KiB\n", c + 1,
                  StatusKib("VmRSS:"), StatusKib("VmHWM:"));
    }
  }
  // Callbacks after the last stop would show up here.
  std::this_thread::sleep_for(50ms);
  done.store(true);
  flood.join();
  for (std::thread& sender : senders) sender.join();

  std::printf(
      "soak figures: cycles=%d flood datagrams sent=%ld, delivered to "
      "callbacks: info=%ld answers=%ld; sends ok=%ld not-running=%ld "
      "other=%ld; violations=%ld; VmRSS after first cycle %ld KiB, at end %ld "
      "KiB, VmHWM %ld KiB\n",
      kCycles, flood_sent.load(), g_infos.load(), g_answers.load(),
      sends_ok.load(), sends_not_running.load(), sends_other.load(),
      g_violations.load(), rss_first, StatusKib("VmRSS:"), StatusKib("VmHWM:"));
  EXPECT_EQ(0, g_violations.load());
  EXPECT_EQ(0, sends_other.load());
  EXPECT_GT(sends_ok.load(), 0);
  EXPECT_GT(g_infos.load(), 0);
  EXPECT_GT(g_answers.load(), 0);
  EXPECT_EQ(descriptors_before, OpenHandleCount());
}

}  // namespace
