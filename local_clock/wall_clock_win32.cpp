// wall_clock_win32.cpp - the system's clock on Windows: the precise system
// time where the system has it (Windows 8 and later), the performance
// counter for the monotonic clock, localtime_s for the calendar.
#include <windows.h>

#include <ctime>

#include "local_clock/wall_clock.h"

namespace tvn::local_clock {
namespace {

// 100-ns intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochIn100ns = 116444736000000000LL;

using PreciseTimeFunction = void(WINAPI*)(LPFILETIME);

// Windows 7 has only the coarse (one tick, up to 16 ms) system time; the
// precise one is looked up so that the program still starts there.
PreciseTimeFunction FindPreciseTime() {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<PreciseTimeFunction>(reinterpret_cast<void*>(
      GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime")));
}

class Win32WallClock final : public WallClock {
 public:
  Win32WallClock() : precise_(FindPreciseTime()) {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    counter_frequency_ = frequency.QuadPart > 0 ? frequency.QuadPart : 1;
  }

  WallReading Now() override {
    FILETIME now{};
    if (precise_ != nullptr) {
      precise_(&now);
    } else {
      GetSystemTimeAsFileTime(&now);
    }
    const int64_t ticks =
        static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) |
                             now.dwLowDateTime) -
        kUnixEpochIn100ns;
    return {ticks / 10000000, static_cast<int32_t>((ticks % 10000000) * 100)};
  }

  int64_t MonotonicNanoseconds() override {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    const int64_t whole = counter.QuadPart / counter_frequency_;
    const int64_t part = counter.QuadPart % counter_frequency_;
    return whole * 1000000000 + part * 1000000000 / counter_frequency_;
  }

  void SleepFor(std::chrono::nanoseconds duration) override {
    if (duration.count() <= 0) return;
    // Sleep() counts whole milliseconds and may add up to a timer tick; the
    // callers re-read the clock after waking.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration);
    Sleep(static_cast<DWORD>(ms.count()));
  }

  std::tm LocalCalendar(int64_t seconds) override {
    const time_t at = static_cast<time_t>(seconds);
    std::tm local{};
    localtime_s(&local, &at);
    return local;
  }

  // Windows gives a program no plain yes or no about its time service.
  ClockSync Synchronisation() override { return ClockSync::kUnknown; }

 private:
  PreciseTimeFunction precise_;
  int64_t counter_frequency_ = 1;
};

}  // namespace

WallClock& SystemWallClock() {
  static Win32WallClock clock;
  return clock;
}

}  // namespace tvn::local_clock
