// outbox.h - answer datagrams waiting to be sent, with their destinations,
// and the queue that holds delayed ones until they are due.
//
// Plain data of the event loop's thread.  The outbox keeps every datagram's
// bytes in one growing buffer so that a search of thousands of clocks costs
// no allocation per answer once the buffer has grown.
#ifndef TVN_CLOCK_SIM_OUTBOX_H
#define TVN_CLOCK_SIM_OUTBOX_H

#include <cstddef>
#include <cstdint>
#include <queue>
#include <vector>

namespace tvn::clock_sim {

// An IPv4 address (dotted form in order) and a UDP port.
struct Endpoint {
  uint8_t address[4] = {};
  uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
};

struct OutgoingDatagram {
  std::size_t offset;  // into Outbox::bytes()
  std::size_t size;
  Endpoint to;
  uint32_t delay_ms;   // 0: send now
};

class Outbox {
 public:
  // Room for one datagram of up to `capacity` bytes; valid until the next
  // call that adds to the outbox.
  uint8_t* Reserve(std::size_t capacity);
  // Adds the `size` bytes written at the last Reserve.
  void Commit(std::size_t size, const Endpoint& to, uint32_t delay_ms);
  // Reserve, copy and commit in one.
  void Add(const uint8_t* data, std::size_t size, const Endpoint& to,
           uint32_t delay_ms);
  void Clear();

  const std::vector<OutgoingDatagram>& items() const { return items_; }
  const uint8_t* data(const OutgoingDatagram& item) const {
    return bytes_.data() + item.offset;
  }
  bool empty() const { return items_.empty(); }

 private:
  std::vector<uint8_t> bytes_;
  std::size_t used_ = 0;
  std::vector<OutgoingDatagram> items_;
};

// Delayed answers ordered by due time; answers due at the same moment keep
// the order in which they were queued.
class DelayQueue {
 public:
  // Queues the outbox's delayed items (delay_ms > 0) to fall due at
  // now_ms + delay_ms.
  void TakeDelayed(const Outbox& outbox, int64_t now_ms);
  // Moves every item due at or before `now_ms` into `out` (delay 0).
  void MoveDue(int64_t now_ms, Outbox& out);
  // Due time of the earliest item; false when empty.
  bool NextDue(int64_t& due_ms) const;
  std::size_t size() const { return queue_.size(); }

 private:
  struct Entry {
    int64_t due_ms;
    uint64_t sequence;
    std::vector<uint8_t> bytes;
    Endpoint to;
    bool operator>(const Entry& other) const {
      return due_ms != other.due_ms ? due_ms > other.due_ms
                                    : sequence > other.sequence;
    }
  };
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue_;
  uint64_t next_sequence_ = 0;
};

}  // namespace tvn::clock_sim

#endif  // TVN_CLOCK_SIM_OUTBOX_H
