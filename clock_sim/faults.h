// faults.h - the misbehaviours a simulated clock can be switched to, and
// their text form ("silent,answer-loss=0.3,delay=50-200,...").
//
// Pure data and parsing, any thread.  Fleet-wide settings and each clock's
// own are written in the same form; a clock's text is applied on top of the
// fleet's (see ApplyFaultSpec).
#ifndef TVN_CLOCK_SIM_FAULTS_H
#define TVN_CLOCK_SIM_FAULTS_H

#include <cstdint>
#include <string>
#include <string_view>

namespace tvn::clock_sim {

struct FaultSettings {
  bool silent = false;          // takes no request, sends nothing
  double request_loss = 0;      // chance that a request never reaches it
  double answer_loss = 0;       // chance that one answer datagram is lost
  uint32_t delay_min_ms = 0;    // each answer waits a uniform time in
  uint32_t delay_max_ms = 0;    //   [min, max] milliseconds
  uint32_t duplicates = 0;      // extra copies of every answer
  bool broadcast_answers = false;  // answers to 255.255.255.255, not unicast
  double hostile = 0;           // chance that an answer comes with a
                                //   malformed datagram sent just before it

  bool operator==(const FaultSettings&) const = default;
};

// Applies the comma-separated items of `spec` to `settings`, left to right:
//   none                 clears every fault
//   silent               never answers
//   request-loss=P       P in [0,1]
//   answer-loss=P
//   delay=MS | MIN-MAX   answer delay in milliseconds (at most 600000)
//   duplicate[=N]        N extra copies of each answer (default 1, at most 100)
//   broadcast            answers by broadcast
//   hostile[=P]          malformed datagrams mixed in (default P = 0.5)
// An empty spec changes nothing.  On error `settings` is unchanged and
// `error` names the bad item.
bool ApplyFaultSpec(std::string_view spec, FaultSettings& settings,
                    std::string& error);

// The settings in the form above; "none" when no fault is on.
std::string FormatFaults(const FaultSettings& settings);

}  // namespace tvn::clock_sim

#endif  // TVN_CLOCK_SIM_FAULTS_H
