// outbox.cpp - pending answers and the delay queue.
#include "clock_sim/outbox.h"

#include <algorithm>
#include <cstring>

namespace tvn::clock_sim {

// Collects answer datagrams back to back in one buffer and parks delayed ones in a priority queue.
// Space is reserved, filled and then committed; only the commit advances the used length. Items
// hold offsets, not pointers, so they survive the buffer's growth, and clearing keeps that space
// for reuse. Delayed bytes are copied out, then added back with delay 0 once due.
uint8_t* Outbox::Reserve(std::size_t capacity) {
  if (bytes_.size() < used_ + capacity)
    bytes_.resize(std::max(bytes_.size() * 2, used_ + capacity));
  return bytes_.data() + used_;
}

void Outbox::Commit(std::size_t size, const Endpoint& to, uint32_t delay_ms) {
  items_.push_back({used_, size, to, delay_ms});
  used_ += size;
}

void Outbox::Add(const uint8_t* data, std::size_t size, const Endpoint& to,
                 uint32_t delay_ms) {
  uint8_t* room = Reserve(size);
  if (size > 0) std::memcpy(room, data, size);
  Commit(size, to, delay_ms);
}

void Outbox::Clear() {
  used_ = 0;
  items_.clear();
}

void DelayQueue::TakeDelayed(const Outbox& outbox, int64_t now_ms) {
  for (const OutgoingDatagram& item : outbox.items()) {
    if (item.delay_ms == 0) continue;
    const uint8_t* data = outbox.data(item);
    queue_.push({now_ms + item.delay_ms, next_sequence_++,
                 std::vector<uint8_t>(data, data + item.size), item.to});
  }
}

void DelayQueue::MoveDue(int64_t now_ms, Outbox& out) {
  while (!queue_.empty() && queue_.top().due_ms <= now_ms) {
    // This refers into the queue, so the bytes must be copied out before the pop destroys the
    // entry.
    const Entry& entry = queue_.top();
    out.Add(entry.bytes.data(), entry.bytes.size(), entry.to, 0);
    queue_.pop();
  }
}

bool DelayQueue::NextDue(int64_t& due_ms) const {
  if (queue_.empty()) return false;
  due_ms = queue_.top().due_ms;
  return true;
}

}  // namespace tvn::clock_sim
