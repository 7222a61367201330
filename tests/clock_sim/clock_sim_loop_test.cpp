// The simulator's event loop over a scripted host: batching, delayed
// answers, summaries on request and at the end, and the run's duration.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "clock_sim/fleet_generator.h"
#include "clock_sim/run_loop.h"
#include "protocol/wire.h"

namespace tvn::clock_sim {
namespace {

constexpr Endpoint kPc = {{127, 0, 0, 1}, 5002};

// A host with a virtual clock: waiting without input lets time pass up to
// the timeout; events are scripted at virtual times.
class ScriptedHost final : public EventHost {
 public:
  // An empty datagram means that none arrives, so the script cannot deliver one of zero length.
  struct Event {
    int64_t at_ms;
    std::vector<uint8_t> datagram;  // empty with a signal
    bool stop = false;
    bool summary = false;
  };
  struct SentDatagram {
    int64_t at_ms;
    std::vector<uint8_t> bytes;
  };

  // Wait looks at the front of the queue alone, so events have to be added in order of time.
  void Add(Event event) { events_.push_back(std::move(event)); }

  // Input left over from an earlier batch is reported at once, with no time spent. A timeout that
  // ends before the next event moves the clock by just that timeout; otherwise the clock jumps to
  // the event. With now_ at 1000, a timeout of 100 and the next event at 5000, it returns at 1100
  // with nothing set. A negative timeout means no limit.
  Wake Wait(int timeout_ms) override {
    ++waits_;
    Wake wake;
    if (!queue_.empty()) {
      wake.readable = true;
      return wake;
    }
    if (events_.empty()) {
      if (timeout_ms < 0) {  // nothing left to happen: end the run
        wake.stop = true;
        return wake;
      }
      now_ += timeout_ms;
      return wake;
    }
    const Event& next = events_.front();
    if (timeout_ms >= 0 && now_ + timeout_ms < next.at_ms) {
      now_ += timeout_ms;
      return wake;
    }
    // An event whose time has already passed must not turn the clock back.
    now_ = std::max(now_, next.at_ms);
    // Every datagram scripted for this moment arrives together.
    while (!events_.empty() && events_.front().at_ms <= now_) {
      // next refers to the element popped below, so it must not be used from here on.
      Event event = std::move(events_.front());
      events_.pop_front();
      wake.stop |= event.stop;
      wake.summary |= event.summary;
      if (!event.datagram.empty()) queue_.push_back(std::move(event.datagram));
    }
    wake.readable = !queue_.empty();
    return wake;
  }

  // Takes at most one batch; the rest stays in queue_ and makes the next Wait return at once.
  void Receive(ReceivedBatch& batch) override {
    batch.count = 0;
    while (!queue_.empty() && batch.count < ReceivedBatch::kCapacity) {
      const std::vector<uint8_t>& d = queue_.front();
      std::copy(d.begin(), d.end(), batch.bytes[batch.count]);
      batch.sizes[batch.count] = d.size();
      batch.from[batch.count] = kPc;
      ++batch.count;
      queue_.pop_front();
    }
  }

  // Records just the datagrams that leave now. One with a delay is skipped, so it appears in sent
  // only when the loop hands it over again, when due, with a delay of 0.
  std::size_t Send(const Outbox& out) override {
    for (const OutgoingDatagram& item : out.items())
      if (item.delay_ms == 0)
        sent.push_back({now_, std::vector<uint8_t>(out.data(item),
                                                   out.data(item) + item.size)});
    return 0;
  }

  int64_t MonotonicMs() override { return now_; }
  // Wall time follows the virtual clock: at 2500 ms it is 2 seconds and 500 ms past the base.
  Moment Now() override {
    return {static_cast<uint32_t>(437402096 + now_ / 1000),
            static_cast<uint32_t>(now_ % 1000)};
  }

  std::vector<SentDatagram> sent;
  int waits_ = 0;

 private:
  int64_t now_ = 0;
  std::deque<Event> events_;
  std::deque<std::vector<uint8_t>> queue_;
};

// The last MAC byte carries the clock's number, as in the generated fleet, where numbers start at
// 1. One byte limits this to 255.
std::vector<uint8_t> GetNet(uint32_t clock_number) {
  uint8_t datagram[wire::kMaxDatagram];
  const ethtablo_mac mac = {{0x0A, 0x54, 0x56, 0, 0,
                             static_cast<uint8_t>(clock_number)}};
  return {datagram,
          datagram + wire::BuildPlainRequest(datagram, ETH_CMD_GET_NET, mac)};
}

class LoopTest : public ::testing::Test {
 protected:
  LoopTest() {
    GeneratorOptions options;
    options.count = 10;
    fleet_ = GenerateFleet(options);
  }
  // The simulator is made inside Run, so faults set on fleet_ before the call take effect.
  LoopStats Run(LoopSettings settings = {}) {
    Simulator simulator(fleet_, 1);
    return RunLoop(host_, simulator, settings,
                   [this](std::string_view text) { output_ += text; });
  }
  std::size_t Count(const std::string& what) const {
    std::size_t n = 0;
    for (std::size_t at = output_.find(what); at != std::string::npos;
         at = output_.find(what, at + 1))
      ++n;
    return n;
  }

  Fleet fleet_;
  ScriptedHost host_;
  std::string output_;
};

// 1 + i % 10 spreads the requests evenly, 100 to each of the ten clocks. They arrive at the same
// virtual moment, so the loop has to keep receiving until the queue is drained.
TEST_F(LoopTest, AnswersEveryRequestOfALargeBurstAndLogsIt) {
  for (int i = 0; i < 1000; ++i) host_.Add({5, GetNet(1 + i % 10)});
  host_.Add({10, {}, /*stop=*/true});
  const LoopStats stats = Run();
  EXPECT_EQ(stats.datagrams_received, 1000u);
  EXPECT_EQ(stats.datagrams_sent, 1000u);
  EXPECT_EQ(host_.sent.size(), 1000u);
  EXPECT_EQ(Count("type=GET_NET result=ok\n"), 1000u);
  // The final summary, and only that one.
  EXPECT_EQ(Count("summary end\n"), 1u);
  EXPECT_NE(output_.find("requests=100 get_net=100"), std::string::npos);
}

// Requests come in the order 1, 2, 3 and answers leave in reverse, by due time: 1000, then 1000 +
// 100, then 1000 + 300. Byte 5 is the last of the MAC and so the clock's number.
TEST_F(LoopTest, DelayedAnswersLeaveWhenDueInOrder) {
  std::string error;
  ASSERT_TRUE(ApplyFaultSpec("delay=300", fleet_.clocks()[0].faults, error));
  ASSERT_TRUE(ApplyFaultSpec("delay=100", fleet_.clocks()[1].faults, error));
  host_.Add({1000, GetNet(1)});
  host_.Add({1000, GetNet(2)});
  host_.Add({1000, GetNet(3)});  // no delay
  host_.Add({5000, {}, true});
  Run();
  ASSERT_EQ(host_.sent.size(), 3u);
  EXPECT_EQ(host_.sent[0].at_ms, 1000);
  EXPECT_EQ(host_.sent[0].bytes[5], 3);
  EXPECT_EQ(host_.sent[1].at_ms, 1100);
  EXPECT_EQ(host_.sent[1].bytes[5], 2);
  EXPECT_EQ(host_.sent[2].at_ms, 1300);
  EXPECT_EQ(host_.sent[2].bytes[5], 1);
}

TEST_F(LoopTest, SummaryOnRequestAndAtTheEnd) {
  host_.Add({10, GetNet(4)});
  host_.Add({20, {}, false, /*summary=*/true});
  host_.Add({30, GetNet(4)});
  host_.Add({40, {}, true});
  Run();
  EXPECT_EQ(Count("summary end\n"), 2u);
  const std::size_t first = output_.find("summary clocks=10");
  const std::size_t second = output_.find("summary clocks=10", first + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(output_.find("get_net=1", first), std::string::npos);
  // A summary does not reset the counts: the second shows 2, not 1 again.
  EXPECT_NE(output_.find("get_net=2", second), std::string::npos);
}

TEST_F(LoopTest, DurationEndsTheRunAndQuietLeavesOnlySummaries) {
  host_.Add({100, GetNet(1)});
  host_.Add({99999, {}, true});
  LoopSettings settings;
  settings.duration_ms = 2500;
  settings.log_requests = false;
  Run(settings);
  // The stop at 99999 is not reached. Ending at exactly 2500 needs the loop to shorten its wait,
  // after the request at 100 to no more than 2400 ms.
  EXPECT_EQ(host_.MonotonicMs(), 2500);
  EXPECT_EQ(host_.sent.size(), 1u);
  EXPECT_EQ(Count("type=GET_NET"), 0u);
  EXPECT_EQ(Count("summary end\n"), 1u);
}

}  // namespace
}  // namespace tvn::clock_sim
