// soak_window_test.cpp - the window, offscreen, with the real libtvn.so,
// through forty searches of 200 simulated clocks that lose answers, send
// each answer twice and precede half of them with a malformed datagram
// (among them device-info answers whose name has no zero byte).
//
// After every search the table holds each clock once and never more than
// 256; at the end every clock is known with the name it reports (or the cut
// one a hostile device-info carried), no message box came up, and closing
// stops the library.  Prints the window process's
// memory (VmRSS, VmHWM) after the first and the last search.  Runs inside
// its private network namespace with clock_sim as a child process.
//
// Then a flood: 300,000 device-info datagrams nobody asked for, from a
// socket of the test, after one search.  The event log stays at its
// maximum number of lines, the table at 256 clocks, and the memory flat.
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "tests/support/clock_sim_process.h"
#include "tests/support/config_window_fixture.h"
#include "clock_sim/text_forms.h"
#include "protocol/wire.h"
#include "tests/support/engine_peer.h"
#include "tests/support/process_status.h"

using namespace tvn::window;
using namespace tvn::window::testing;
using tvn::testing::StatusKib;

namespace {

constexpr int kClocks = 200;
constexpr int kSearches = 40;

QString MacKey(const ethtablo_mac& mac) {
  return QString::asprintf("%02X:%02X:%02X:%02X:%02X:%02X", mac.bytes[0],
                           mac.bytes[1], mac.bytes[2], mac.bytes[3],
                           mac.bytes[4], mac.bytes[5]);
}

// Each clock's name (windows-1251 bytes) by MAC, from clock_sim's summary.
std::map<QString, std::string> NamesFromSummary(const std::string& log) {
  std::map<QString, std::string> names;
  std::istringstream lines(log.substr(log.rfind("summary clocks=")));
  for (std::string line; std::getline(lines, line) && line != "summary end";) {
    const std::size_t mac_at = line.find("clock mac=");
    const std::size_t name_at = line.find(" name=\"");
    if (mac_at == std::string::npos || name_at == std::string::npos) continue;
    std::size_t end = name_at + 7;
    while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
    std::string bytes;
    if (tvn::clock_sim::UnescapeName(line.substr(name_at + 7, end - name_at - 7), bytes))
      names[QString::fromStdString(line.substr(mac_at + 10, 17))] = bytes;
  }
  return names;
}

// A counter of clock_sim's last summary, added up over the clocks.
long SumOverClocks(const std::string& log, const std::string& key) {
  long sum = 0;
  std::istringstream lines(log.substr(log.rfind("summary clocks=")));
  for (std::string line; std::getline(lines, line) && line != "summary end";) {
    const std::size_t at = line.find(" " + key + "=");
    if (line.rfind("clock ", 0) == 0 && at != std::string::npos)
      sum += std::stol(line.substr(at + key.size() + 2));
  }
  return sum;
}

}  // namespace

class WindowSoak : public QObject {
  Q_OBJECT

 private slots:
  void repeatedSearchesOfAHostileFleet() {
    tvn::testing::ClockSimProcess clocks;
    QVERIFY(clocks.StartAndWaitReady(
        {"--count", std::to_string(kClocks), "--quiet", "--seed", "5",
         "--faults", "answer-loss=0.1,duplicate,hostile=0.5"}));
    WindowUnderTest window;
    TForm1& form = window.Start(QStringLiteral(TVN_LIBRARY_PATH));
    QVERIFY(form.Running());

    long rss_first = 0, hwm_first = 0;
    for (int search = 0; search < kSearches; ++search) {
      QTest::mouseClick(form.bSearch, Qt::LeftButton);
      // Until every clock is back (answers may be lost: then at most 1 s).
      const auto all_back = [&] {
        if (form.DeviceTable().Count() < kClocks) return false;
        for (int i = 0; i < form.DeviceTable().Count(); ++i) {
          if (form.DeviceTable().StateImageOf(i) == kImageSearch) return false;
        }
        return true;
      };
      static_cast<void>(QTest::qWaitFor(all_back, search == 0 ? 3000 : 1000));
      const DeviceTableModel& table = form.DeviceTable();
      QVERIFY(table.Count() <= kMaxDevices);
      QSet<QString> macs;
      for (int i = 0; i < table.Count(); ++i) macs.insert(MacKey(table.Record(i).mac));
      QCOMPARE(macs.size(), table.Count());
      if (search == 0) {
        rss_first = StatusKib("VmRSS:");
        hwm_first = StatusKib("VmHWM:");
      }
      if (search % 10 == 9) {
        std::printf("soak memory: after search %d VmRSS=%ld KiB VmHWM=%ld KiB\n",
                    search + 1, StatusKib("VmRSS:"), StatusKib("VmHWM:"));
      }
    }
    // Configuration answers of the last search still on their way.
    QTest::qWait(200);
    std::printf("soak memory: after search 1 VmRSS=%ld KiB VmHWM=%ld KiB; after "
                "search %d VmRSS=%ld KiB VmHWM=%ld KiB\n",
                rss_first, hwm_first, kSearches, StatusKib("VmRSS:"),
                StatusKib("VmHWM:"));

    const DeviceTableModel& table = form.DeviceTable();
    QCOMPARE(table.Count(), kClocks);
    QCOMPARE(clocks.Stop(), 0);
    const std::map<QString, std::string> names = NamesFromSummary(clocks.Log());
    QCOMPARE(static_cast<int>(names.size()), kClocks);
    int padded_names = 0;
    for (int i = 0; i < table.Count(); ++i) {
      const DeviceRecord& record = table.Record(i);
      const auto known = names.find(MacKey(record.mac));
      QVERIFY(known != names.end());
      // The clock's name, or what a hostile device-info without a zero byte
      // carried (the name padded with '#', cut to 31 bytes) when that came
      // after the clock's last good device-info (it may precede any answer).
      const QByteArray shown(record.name);
      const QByteArray own = QByteArray::fromStdString(known->second);
      const QByteArray padded = (own + QByteArray(31, '#')).left(31);
      QVERIFY2(shown == own || shown == padded, shown.constData());
      if (shown != own) ++padded_names;
    }
    const std::string log = clocks.Log();
    std::printf("soak figures: %d searches of %d clocks, all known (%d by a "
                "hostile datagram's cut name); clock_sim took %ld requests, sent %ld answers "
                "(%ld more lost by fault) and %ld malformed datagrams\n",
                kSearches, kClocks, padded_names, SumOverClocks(log, "requests"),
                SumOverClocks(log, "answers"), SumOverClocks(log, "answers_lost"),
                SumOverClocks(log, "malformed_sent"));
    QCOMPARE(window.messages.texts, QStringList());
    form.close();
    QVERIFY(!form.Running());
  }

  void floodOfUnaskedDeviceInfo() {
    constexpr int kFlood = 300000;
    constexpr int kWarmUp = 50000;
    WindowUnderTest window;
    TForm1& form = window.Start(QStringLiteral(TVN_LIBRARY_PATH));
    QVERIFY(form.Running());
    // After a search device-info counts: the worst case for the window.
    QTest::mouseClick(form.bSearch, Qt::LeftButton);

    const unsigned seed = std::random_device{}();
    std::printf("flood seed %u\n", seed);
    std::mt19937 random(seed);
    tvn::testing::UdpPeer forger(0, "127.0.0.1", false);
    QVERIFY(forger.bound());
    tvn::testing::Bytes datagram(tvn::wire::kMaxDatagram);
    long rss_warm = 0;
    for (int sent = 0; sent < kFlood; ++sent) {
      const auto index = static_cast<uint16_t>(random());
      const ethtablo_info info = MakeInfo(index, "Forged", static_cast<uint8_t>(index));
      datagram.resize(tvn::wire::kMaxDatagram);
      datagram.resize(tvn::wire::BuildInfoAnswer(datagram.data(), info));
      forger.SendTo(datagram);
      // The test's thread is the UI thread: let it take the answers.
      if (sent % 500 == 0) QApplication::processEvents();
      if (sent == kWarmUp) rss_warm = StatusKib("VmRSS:");
    }
    QTest::qWait(500);
    const long rss_end = StatusKib("VmRSS:");
    std::printf("flood memory: after %d datagrams VmRSS=%ld KiB, after %d VmRSS=%ld "
                "KiB VmHWM=%ld KiB; log %lld lines\n",
                kWarmUp, rss_warm, kFlood, rss_end, StatusKib("VmHWM:"),
                static_cast<long long>(form.LogLines().size()));
    QCOMPARE(form.DeviceTable().Count(), kMaxDevices);
    QVERIFY(form.LogLines().size() <= kMaxLogLines);
    // Unbounded, the log grew by hundreds of MiB over such a flood.
    QVERIFY2(rss_end - rss_warm < 16 * 1024, "memory grew under the flood");
    form.close();
  }
};

QTEST_MAIN(WindowSoak)
#include "soak_window_test.moc"
