// window_bench.cpp - how fast the configuration window fills its tree: the
// real window and libtvn.so against clock_sim (a child process), offscreen,
// from the click on "Поиск" until every clock is shown and painted.
//
// The first search adds every clock; later ones find them all marked
// "(поиск...)" and wait until each has its name back.  With --grab the
// window is rendered after a search to a PNG: a few clocks are listed in
// config.csv first (synchronised, one left alone) so the tree shows its
// different state images, and one clock is chosen and opened.
//
// Usage (inside scripts/netns_run.sh):
//   window_bench [--clocks N] [--runs R] [--grab FILE.png]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config_window/form1.h"
#include "config_window/message_boxes.h"
#include "config_window/window_settings.h"
#include "local_clock/wall_clock.h"

using namespace tvn::window;

namespace {

class PrintedMessages final : public MessageBoxes {
 public:
  SaveChoice AskToSave(QWidget*, const QString&) override {
    return SaveChoice::kDiscard;
  }
  void Show(QWidget*, const QString& text, MessageKind) override {
    std::fprintf(stderr, "message box: %s\n", text.toUtf8().constData());
    ++count;
  }
  int count = 0;
};

bool NoneSearching(const TForm1& form) {
  const DeviceTableModel& table = form.DeviceTable();
  for (int i = 0; i < table.Count(); ++i) {
    if (table.StateImageOf(i) == kImageSearch) return false;
  }
  return true;
}

// Runs the event loop until `done` holds; false after `limit_ms`.
template <typename Done>
bool RunUntil(Done done, int limit_ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit_ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// One search; milliseconds from the click until every clock is shown and
// the tree has painted, or -1 on timeout.
double TimeSearch(TForm1& form, int clocks) {
  QElapsedTimer timer;
  timer.start();
  form.bSearch->click();
  const bool all = RunUntil(
      [&] { return form.DeviceTable().Count() == clocks && NoneSearching(form); },
      30000);
  form.Devices->viewport()->repaint();
  return all ? static_cast<double>(timer.nsecsElapsed()) / 1e6 : -1;
}

// A few of the generated clocks as config.csv rows (their MACs are
// 0A:54:56:00:00:01 and up): three synchronised, one left alone.
void WriteListedClocks() {
  QFile file(QStringLiteral("config.csv"));
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write("0A:54:56:00:00:01;0;10.0.0.2;0000;x;\r\n"
             "0A:54:56:00:00:02;0;10.0.0.3;0000;x;\r\n"
             "0A:54:56:00:00:03;1;10.0.0.4;0000;x;\r\n"
             "0A:54:56:00:00:04;0;10.0.0.5;0000;x;\r\n");
}

// The PC's clock, keeping the window's readings: the first one after the
// turn of a second is the one "Сейчас" sends the time by.
class WatchedClock final : public tvn::local_clock::WallClock {
 public:
  tvn::local_clock::WallReading Now() override {
    const tvn::local_clock::WallReading now = system_.Now();
    readings.push_back(now);
    return now;
  }
  int64_t MonotonicNanoseconds() override { return system_.MonotonicNanoseconds(); }
  void SleepFor(std::chrono::nanoseconds duration) override { system_.SleepFor(duration); }
  std::tm LocalCalendar(int64_t seconds) override { return system_.LocalCalendar(seconds); }
  tvn::local_clock::ClockSync Synchronisation() override {
    return system_.Synchronisation();
  }
  std::vector<tvn::local_clock::WallReading> readings;

 private:
  tvn::local_clock::WallClock& system_ = tvn::local_clock::SystemWallClock();
};

// "Сейчас" on the first clock `times` times: microseconds after the turn of
// the second at which each request left, or nothing on a timeout.
std::vector<double> TimeNow(TForm1& form, WatchedClock& clock, int times) {
  form.Devices->setCurrentIndex(form.Devices->model()->index(0, 0));
  form.DevicesClick();
  std::vector<double> late_us;
  for (int i = 0; i < times; ++i) {
    // Early in a second, as a click mostly is.
    RunUntil([] { return tvn::local_clock::SystemWallClock().Now().nanoseconds < 200000000; },
             2000);
    form.lStatus->clear();
    clock.readings.clear();
    form.bNow->click();
    // Sent, or already confirmed by the clock.
    if (!RunUntil([&] { return form.lStatus->text().contains(QStringLiteral(": время")); },
                  3000)) {
      return {};
    }
    const int64_t turn = clock.readings.front().seconds + 1;
    for (const tvn::local_clock::WallReading& reading : clock.readings) {
      if (reading.seconds < turn) continue;
      late_us.push_back(static_cast<double>(reading.seconds - turn) * 1e6 +
                        reading.nanoseconds / 1e3);
      break;
    }
  }
  return late_us;
}

double TimeSave(TForm1& form) {
  QElapsedTimer timer;
  timer.start();
  form.bSave->click();
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

bool Grab(TForm1& form, const QString& path) {
  // Choose a clock the search found and open its node, as an operator would.
  const QModelIndex node = form.Devices->model()->index(5, 0);
  form.Devices->setCurrentIndex(node);
  form.Devices->expand(node);
  form.DevicesClick();
  QApplication::processEvents();
  return form.grab().save(path, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  int clocks = 256;
  int runs = 10;
  QString grab;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--clocks") == 0 && i + 1 < argc) {
      clocks = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--grab") == 0 && i + 1 < argc) {
      grab = QString::fromLocal8Bit(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--clocks N] [--runs R] [--grab FILE.png]\n",
                   argv[0]);
      return 2;
    }
  }
  if (clocks < 1 || clocks > kMaxMaxDevices || runs < 1) {
    std::fprintf(stderr, "--clocks must be 1..%d and --runs at least 1\n",
                 kMaxMaxDevices);
    return 2;
  }
  if (!grab.isEmpty()) grab = QFileInfo(grab).absoluteFilePath();

  QApplication app(argc, argv);
  QTemporaryDir scratch;
  if (!scratch.isValid() || !QDir::setCurrent(scratch.path())) return 1;

  QProcess sim;
  const QString ready = scratch.filePath(QStringLiteral("sim.ready"));
  sim.start(QStringLiteral(CLOCK_SIM_PATH),
            {QStringLiteral("--count"), QString::number(clocks),
             QStringLiteral("--quiet"), QStringLiteral("--ready-file"), ready});
  if (!sim.waitForStarted() ||
      !RunUntil([&] { return QFile::exists(ready); }, 10000)) {
    std::fprintf(stderr, "clock_sim did not get ready\n");
    return 1;
  }

  if (!grab.isEmpty()) WriteListedClocks();
  PrintedMessages messages;
  const QString library = QApplication::applicationDirPath() +
                          QStringLiteral("/libtvn.so");
  int status = 0;
  {
    // A list that holds them all, as MaxDevices gives a big site.
    WindowSettings settings;
    settings.maxDevices = std::max(clocks, kMaxDevices);
    WatchedClock clock;
    TForm1 form(settings, library, messages, SystemInterfaces(), clock);
    form.show();
    if (!form.Running()) return 1;

    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
      const double ms = TimeSearch(form, clocks);
      if (ms < 0) {
        std::fprintf(stderr, "run %d: not every clock shown within 30 s\n", run + 1);
        status = 1;
        break;
      }
      times.push_back(ms);
      // Let the configuration answers of the new clocks settle between runs.
      RunUntil([] { return false; }, 200);
    }
    if (!times.empty()) {
      std::printf("window search, %d clocks: first %.1f ms", clocks, times.front());
      if (times.size() > 1) {
        std::vector<double> again(times.begin() + 1, times.end());
        std::sort(again.begin(), again.end());
        std::printf(", again (%zu runs) min %.1f / median %.1f / max %.1f ms",
                    again.size(), again.front(), again[again.size() / 2],
                    again.back());
      }
      std::printf("\n");
      std::printf("window save, %d clocks: %.1f ms\n", clocks, TimeSave(form));
      const std::vector<double> late = TimeNow(form, clock, 5);
      if (late.empty()) {
        std::fprintf(stderr, "\"Сейчас\" sent nothing within 3 s\n");
        status = 1;
      } else {
        std::vector<double> sorted = late;
        std::sort(sorted.begin(), sorted.end());
        std::printf("\"Сейчас\": request left after the turn of the second: "
                    "min %.0f / median %.0f / max %.0f us (%zu clicks)\n",
                    sorted.front(), sorted[sorted.size() / 2], sorted.back(),
                    sorted.size());
      }
    }
    if (!grab.isEmpty() && status == 0) {
      if (Grab(form, grab)) {
        std::printf("window rendered to %s\n", grab.toLocal8Bit().constData());
      } else {
        std::fprintf(stderr, "cannot write %s\n", grab.toLocal8Bit().constData());
        status = 1;
      }
    }
    form.close();
  }
  sim.terminate();
  sim.waitForFinished(5000);
  return status;
}
