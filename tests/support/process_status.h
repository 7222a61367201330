// process_status.h - this process's memory figures from /proc/self/status,
// for the soaks' memory lines.  Linux only; any thread.
#ifndef TVN_TESTS_SUPPORT_PROCESS_STATUS_H
#define TVN_TESTS_SUPPORT_PROCESS_STATUS_H

namespace tvn::testing {

// The value of a line such as "VmRSS:" or "VmHWM:" in KiB; -1 when absent.
long StatusKib(const char* key);

}  // namespace tvn::testing

#endif  // TVN_TESTS_SUPPORT_PROCESS_STATUS_H
