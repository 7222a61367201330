// fleet.cpp - the fleet's MAC index.
#include "clock_sim/fleet.h"

#include <algorithm>
#include <cstring>

namespace tvn::clock_sim {

// Stores clocks in a vector and maps each MAC key to a position in it, so a lookup scans nothing.
// Add extends both together; positions stay right when the vector moves its storage, but pointers
// from Find do not. Code that edits through clocks() must keep the order and the MACs.
void Clock::SetName(std::string_view text) {
  std::memset(net.name, 0, sizeof net.name);
  std::memcpy(net.name, text.data(),
              std::min(text.size(), wire::kMaxNameLength));
}

bool Fleet::Add(const Clock& clock) {
  const uint64_t key = wire::MacKey(clock.mac);
  if (key == wire::MacKey(wire::kBroadcastMac) || index_.count(key) != 0)
    return false;
  index_.emplace(key, clocks_.size());
  clocks_.push_back(clock);
  return true;
}

Clock* Fleet::Find(const ethtablo_mac& mac) {
  const auto found = index_.find(wire::MacKey(mac));
  return found == index_.end() ? nullptr : &clocks_[found->second];
}

const Clock* Fleet::Find(const ethtablo_mac& mac) const {
  const auto found = index_.find(wire::MacKey(mac));
  return found == index_.end() ? nullptr : &clocks_[found->second];
}

void Fleet::Reserve(std::size_t count) {
  clocks_.reserve(count);
  index_.reserve(count);
}

}  // namespace tvn::clock_sim
