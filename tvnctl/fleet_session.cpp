// fleet_session.cpp - the engine driven for searches and answered requests.
#include "tvnctl/fleet_session.h"

#include <algorithm>
#include <cstring>
#include <string.h>
#include <deque>
#include <exception>

#include "local_clock/second_turn.h"
#include "protocol/engine.h"
#include "protocol/forwarded_answer.h"

namespace tvn::ctl {
namespace {

using Steady = std::chrono::steady_clock;

// How long a suspect answer waits for a better one: a malformed datagram
// and the good answer behind it arrive together.
constexpr std::chrono::milliseconds kSuspectGrace{30};

uint64_t KeyOf(const uint8_t mac[6]) { return wire::MacKey(mac); }

// A name of 31 bytes may be the engine's cut of one without a zero byte,
// which only a malformed device-info answer has.
bool FillsNameField(const ClockInfo& info) {
  // strnlen never looks past the field, so a name without a zero byte is measured without reading
  // on into what follows.
  return strnlen(info.net.name, wire::kNameField) == wire::kMaxNameLength;
}

}  // namespace

// Names are compared up to their zero byte or the longest length allowed, so leftover bytes behind
// a shorter name do not make a difference.
bool SameNet(const wire::NetSettings& a, const wire::NetSettings& b) {
  return strncmp(a.name, b.name, wire::kMaxNameLength) == 0 && a.ip == b.ip &&
         a.mask == b.mask && a.gateway == b.gateway;
}

namespace {

}  // namespace

FleetSession::~FleetSession() { Stop(); }

int32_t FleetSession::Start(const std::vector<std::string>& interfaces) {
  // The session passes itself as the user value, which the static callbacks cast back. It must
  // therefore stay at its address until Stop returns.
  const int32_t result = engine::Start(wire::kLocalPort, this, &OnInfo,
                                       &OnAnswer, interfaces);
  started_ = result == ETH_OK;
  return result;
}

void FleetSession::Stop() {
  // Makes a second call harmless, and keeps Stop away from an engine that this session failed to
  // start.
  if (!started_) return;
  engine::Stop();  // once it returns, no callback runs
  started_ = false;
}

void TVN_CALLBACK FleetSession::OnInfo(void* user_value,
                                       const ethtablo_info* record) {
  auto& session = *static_cast<FleetSession*>(user_value);
  ClockInfo info;
  info.mac = record->mac;
  std::memcpy(info.net.name, record->name, sizeof info.net.name);
  info.net.name[wire::kMaxNameLength] = '\0';
  info.net.ip = wire::Ip4FromBytes(record->ip);
  info.net.mask = wire::Ip4FromBytes(record->mask);
  info.net.gateway = wire::Ip4FromBytes(record->gateway);
  info.version = record->version;
  info.version_date = record->versionDate;
  info.interface = engine::InterfaceName(engine::CurrentOrigin().interface_index);

  // The record is copied before the lock is taken, so the lock covers only the shared maps and the
  // exchange.
  const uint64_t key = KeyOf(record->mac.bytes);
  std::lock_guard<std::mutex> guard(session.lock_);
  if (session.searching_) {
    // Only a clock not seen before moves last_found_, so repeated answers cannot keep a search
    // open.
    const auto [found, added] = session.found_.emplace(key, info);
    if (added) {
      session.last_found_ = Steady::now();
      session.answered_.notify_one();
    } else if (FillsNameField(found->second) && !FillsNameField(info)) {
      found->second = info;  // the first was a malformed answer's cut name
    }
  }
  const auto awaited = session.awaited_.find(key);
  // After done is set the exchange is final: a repeated or late answer changes nothing.
  if (awaited == session.awaited_.end() || awaited->second.done) return;
  Exchange& exchange = *awaited->second.exchange;
  if (exchange.confirm_type != ETH_ANS_INFO) return;
  exchange.info = info;
  // A name that fills its field may be the cut of one without a zero byte
  // (a malformed answer); a good answer that follows replaces it.
  if (FillsNameField(info)) {
    // Only the first suspect answer starts the grace; later ones do not prolong it. The outcome is
    // left open here and RunWindowed sets it when the grace ends.
    if (!awaited->second.suspect) awaited->second.suspect_at = Steady::now();
    awaited->second.suspect = true;
    ++session.settled_;  // wakes the main thread to time the grace
    session.answered_.notify_one();
    return;
  }
  // No answer bytes are passed, since the settings already stand in exchange.info; Settle only
  // sets the outcome and wakes the waiting thread.
  session.Settle(exchange, ETH_ANS_INFO, nullptr);
  awaited->second.done = true;
}

void TVN_CALLBACK FleetSession::OnAnswer(void* user_value,
                                         const uint8_t* answer) {
  auto& session = *static_cast<FleetSession*>(user_value);
  const uint8_t type = answer[wire::kOffsetType];
  std::lock_guard<std::mutex> guard(session.lock_);
  const auto awaited = session.awaited_.find(KeyOf(answer));
  if (awaited == session.awaited_.end() || awaited->second.done) return;
  Exchange& exchange = *awaited->second.exchange;
  // An answer of another type may belong to an earlier request to the same clock and must not
  // confirm this one. A refusal is taken whatever was asked.
  if (type != exchange.confirm_type && type != ETH_BAD_PASS) return;
  // Settled even if it turns out suspect, so its values are there should nothing better come. As
  // done stays false, a following answer overwrites them.
  session.Settle(exchange, type, answer);
  // Network settings are suspect when they differ from those sent, other answers when a 0 was read
  // where 0 may mean a cut datagram. A refusal is never suspect. A differing answer that stands
  // after the grace ends up as kNotApplied in ApplyEntries.
  const bool suspect =
      type == ETH_ANS_NET
          ? exchange.expect_net && !SameNet(exchange.net, *exchange.expect_net)
          : type != ETH_BAD_PASS && exchange.zero_is_suspect &&
                exchange.value == 0;
  if (suspect) {
    if (!awaited->second.suspect) awaited->second.suspect_at = Steady::now();
    awaited->second.suspect = true;
    return;
  }
  awaited->second.done = true;
}

// Under lock_.
void FleetSession::Settle(Exchange& exchange, uint8_t type,
                          const uint8_t* answer) {
  exchange.outcome = type == ETH_BAD_PASS ? Outcome::kRefused
                                          : Outcome::kConfirmed;
  if (answer != nullptr && type == ETH_ANS_NET) {
    const wire::ForwardedAnswer read = wire::ReadForwardedAnswer(answer);
    std::memcpy(exchange.net.name, read.name, sizeof exchange.net.name);
    exchange.net.ip = wire::Ip4FromBytes(read.ip);
    exchange.net.mask = wire::Ip4FromBytes(read.mask);
    exchange.net.gateway = wire::Ip4FromBytes(read.gateway);
  } else if (answer != nullptr) {
    // The buffer holds kMaxDatagram bytes, zero past the datagram.
    exchange.value = wire::GetU32(answer + wire::kHeaderSize);
  }
  // RunWindowed uses this only as a sign that something happened; RunInRounds compares it with the
  // number of requests sent.
  ++settled_;
  answered_.notify_one();
}

bool FleetSession::Search(std::chrono::milliseconds wait,
                          std::chrono::milliseconds quiet,
                          std::vector<ClockInfo>& found) {
  std::unique_lock<std::mutex> lock(lock_);
  found_.clear();
  // Set before the request goes out, so that an answer arriving while SendSearch still runs is
  // kept.
  searching_ = true;
  const Steady::time_point start = Steady::now();
  last_found_ = start;
  // OnInfo takes the same lock on the receiver thread; holding it during the send would keep the
  // answers waiting.
  lock.unlock();
  int32_t sent = ETH_ERR_SEND;
  try {
    sent = engine::SendSearch();
  } catch (const std::exception&) {
  }
  lock.lock();
  if (sent == ETH_OK) {
    const Steady::time_point end = start + wait;
    for (;;) {
      // Each new clock moves the end, up to the full wait. With a wait of 5 s and a quiet time of
      // 1 s, answers at 0.2 s and 0.9 s end the search at 1.9 s; no answer at all ends it at 1 s.
      const Steady::time_point until = std::min(end, last_found_ + quiet);
      if (Steady::now() >= until) break;
      answered_.wait_until(lock, until);
    }
  }
  searching_ = false;
  found.clear();
  found.reserve(found_.size());
  for (auto& [key, info] : found_) found.push_back(std::move(info));
  found_.clear();
  // Orders the result by MAC, so it does not depend on which clock answered first.
  std::sort(found.begin(), found.end(),
            [](const ClockInfo& a, const ClockInfo& b) {
              return wire::MacKey(a.mac) < wire::MacKey(b.mac);
            });
  return sent == ETH_OK;
}

bool FleetSession::SendTry(Exchange& exchange) {
  // Counted before sending, so a try that fails to go out uses up one of the allowed tries too.
  // The callbacks never touch tries, which is why no lock is needed.
  ++exchange.tries;
  try {
    return exchange.send() == ETH_OK;
  } catch (const std::exception&) {  // no memory for the interface list
    return false;
  }
}

void FleetSession::Run(std::vector<Exchange>& exchanges, const Pacing& pacing) {
  {
    // All exchanges are registered before the first send, since an answer may come at once.
    // awaited_ points into the vector, which must not grow or move until the entries are erased
    // below, and it holds one entry per MAC, so each MAC may appear only once.
    std::lock_guard<std::mutex> guard(lock_);
    for (Exchange& exchange : exchanges) {
      exchange.outcome = Outcome::kUnsent;
      exchange.tries = 0;
      awaited_[KeyOf(exchange.mac.bytes)] = Awaited{&exchange};
    }
  }
  if (pacing.second_turns != nullptr)
    RunInRounds(exchanges, pacing);
  else
    RunWindowed(exchanges, pacing);
  std::lock_guard<std::mutex> guard(lock_);
  for (Exchange& exchange : exchanges) awaited_.erase(KeyOf(exchange.mac.bytes));
}

void FleetSession::RunWindowed(std::vector<Exchange>& exchanges,
                               const Pacing& pacing) {
  struct Flying {
    Exchange* exchange;
    Steady::time_point deadline;
  };
  std::deque<Exchange*> queue;
  for (Exchange& exchange : exchanges) queue.push_back(&exchange);
  std::vector<Flying> flying;
  std::vector<bool> sent_once(exchanges.size(), false);
  const auto index_of = [&exchanges](const Exchange* e) {
    return static_cast<std::size_t>(e - exchanges.data());
  };
  // At least 1: with no room nothing would ever be sent and the loop below would not end.
  const std::size_t room = std::max<std::size_t>(1, pacing.in_flight);
  std::unique_lock<std::mutex> lock(lock_);
  while (!queue.empty() || !flying.empty()) {
    while (flying.size() < room && !queue.empty()) {
      Exchange* exchange = queue.front();
      queue.pop_front();
      // The answer to an earlier try may arrive while the exchange is queued for the next one; its
      // outcome already stands.
      if (awaited_[KeyOf(exchange->mac.bytes)].done) continue;  // came late
      lock.unlock();
      const bool sent = SendTry(*exchange);
      lock.lock();
      if (sent) {
        sent_once[index_of(exchange)] = true;
        flying.push_back({exchange, Steady::now() + pacing.timeout});
      } else if (exchange->tries < pacing.tries) {
        // A failed send goes to the back, so the other clocks get their turn before it is tried
        // again.
        queue.push_back(exchange);
      } else if (sent_once[index_of(exchange)]) {
        exchange->outcome = Outcome::kUnanswered;
      }
    }
    if (flying.empty()) continue;
    // The end of a try, or of a suspect answer's wait for a better one.
    const auto end_of = [this](const Flying& f) {
      const Awaited& awaited = awaited_[KeyOf(f.exchange->mac.bytes)];
      return awaited.suspect
                 ? std::min(f.deadline, awaited.suspect_at + kSuspectGrace)
                 : f.deadline;
    };
    Steady::time_point earliest = end_of(flying.front());
    for (const Flying& f : flying) earliest = std::min(earliest, end_of(f));
    // Wakes for an answer or at the earliest end among the requests in flight. The predicate also
    // catches answers that came before the wait began.
    answered_.wait_until(lock, earliest, [this] { return settled_ > 0; });
    settled_ = 0;
    const Steady::time_point now = Steady::now();
    std::erase_if(flying, [&](const Flying& f) {
      Awaited& awaited = awaited_[KeyOf(f.exchange->mac.bytes)];
      // Checked before the time, so an answer that arrived just at the deadline still counts.
      if (awaited.done) return true;
      if (now < end_of(f)) return false;
      if (awaited.suspect) {  // nothing better came: it stands
        awaited.done = true;
        f.exchange->outcome = Outcome::kConfirmed;
        return true;
      }
      // A retry goes to the front, ahead of clocks not yet asked. With 3 tries and a timeout of 1
      // s, a silent clock is asked at about 0, 1 and 2 s and given up at 3 s.
      if (f.exchange->tries < pacing.tries)
        queue.push_front(f.exchange);
      else
        f.exchange->outcome = Outcome::kUnanswered;
      return true;
    });
  }
}

void FleetSession::RunInRounds(std::vector<Exchange>& exchanges,
                               const Pacing& pacing) {
  std::vector<Exchange*> pending;
  for (Exchange& exchange : exchanges) pending.push_back(&exchange);
  std::vector<bool> sent(exchanges.size(), false);
  const auto index_of = [&exchanges](const Exchange* e) {
    return static_cast<std::size_t>(e - exchanges.data());
  };
  for (int round = 0; round < pacing.tries && !pending.empty(); ++round) {
    // Every round starts at a turn of the second, so the time that each request reads while being
    // sent is fresh.
    local_clock::WaitForTurnOfSecond(*pacing.second_turns);
    std::unique_lock<std::mutex> lock(lock_);
    // Answers counted in an earlier round must not shorten the wait of this one.
    settled_ = 0;
    lock.unlock();
    // Counts only requests that went out; waiting for the failed ones would always use up the
    // whole timeout.
    std::size_t awaited = 0;
    for (Exchange* exchange : pending) {
      if (!SendTry(*exchange)) continue;
      ++awaited;
      sent[index_of(exchange)] = true;
    }
    lock.lock();
    answered_.wait_for(lock, pacing.timeout,
                       [this, awaited] { return settled_ >= awaited; });
    // Confirmed and refused clocks both leave here; the rest, including failed sends, go into the
    // next round.
    std::erase_if(pending, [this](Exchange* e) {
      return awaited_[KeyOf(e->mac.bytes)].done;
    });
  }
  for (Exchange* exchange : pending)
    if (sent[index_of(exchange)]) exchange->outcome = Outcome::kUnanswered;
}

}  // namespace tvn::ctl
