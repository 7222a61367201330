// config_window_startup_test.cpp - the window's start-up with the real
// libtvn.so and with broken ones: log lines, message boxes, the window
// closing after a failure.  Opens sockets: runs in a private namespace.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QSlider>
#include <QTest>
#include <QTreeView>
#include <memory>

#include "config_window/port_owner.h"
#include "tests/support/config_window_fixture.h"
#include "tests/support/child_process.h"

using namespace tvn::window;
using namespace tvn::window::testing;

namespace {

QStringList BoundLines(const QStringList& missing = {}) {
  QStringList lines;
  for (const char* name :
       {"ethtablo_init", "ethtablo_deinit", "ethtablo_search", "ethtablo_set_nv",
        "ethtablo_get_nv", "ethtablo_set_net", "ethtablo_get_net",
        "ethtablo_set_config", "ethtablo_get_config", "ethtablo_set_datetime",
        "ethtablo_get_datetime"}) {
    if (!missing.contains(QLatin1String(name))) {
      lines << QString::fromLatin1(name) + QStringLiteral(" Ok");
    }
  }
  return lines;
}

// Holds a UDP port the way another program would (no address reuse).
class TakenPort {
 public:
  explicit TakenPort(uint16_t port) : socket_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    bound_ = socket_ >= 0 &&
             ::bind(socket_, reinterpret_cast<const sockaddr*>(&address),
                    sizeof address) == 0;
  }
  ~TakenPort() {
    if (socket_ >= 0) ::close(socket_);
  }
  bool bound() const { return bound_; }

 private:
  int socket_;
  bool bound_ = false;
};

}  // namespace

class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { window_ = std::make_unique<WindowUnderTest>(); }
  void cleanup() { window_.reset(); }

  void startsWithTheRealLibrary() {
    TForm1& form = window_->Start(QStringLiteral(TVN_LIBRARY_PATH));
    QCOMPARE(window_->messages.texts, QStringList());
    QCOMPARE(form.LogLines(),
             QStringList({"libtvn.so loading...", "libtvn.so loaded"}) + BoundLines() +
                 QStringList({"dll loading Ok", "init Ok"}));
    QVERIFY(form.Running());
    // Without config.csv: an empty, disabled tree and nothing chosen.
    QCOMPARE(form.DeviceTable().Count(), 0);
    QVERIFY(!form.Devices->isEnabled());
    for (const QLineEdit* field : {form.eName, form.eIP, form.eMASK, form.eGW}) {
      QVERIFY(!field->isEnabled());
    }
    QVERIFY(!form.cbSync->isEnabled());
    QVERIFY(!form.tbBright->isVisibleTo(&form));
    QCOMPARE(form.ePass->text(), QStringLiteral("0000"));
    QVERIFY(form.isVisible());
  }

  void missingLibraryEndsTheProgram() {
    TForm1& form = window_->Start(window_->Path("libtvn.so"));
    QCOMPARE(form.LogLines(), QStringList({"libtvn.so loading..."}));
    QCOMPARE(window_->messages.texts,
             QStringList({"dll load error: libtvn.so not found"}));
    QTRY_VERIFY(!form.isVisible());
    QVERIFY(!form.Running());
    QVERIFY(form.StartFailed());
  }

  void missingExportsAreEachReportedThenTheProgramEnds() {
    TForm1& form = window_->Start(QStringLiteral(STANDIN_LACKING_PATH));
    QCOMPARE(window_->messages.texts,
             QStringList({"dll load error: ethtablo_set_nv",
                          "dll load error: ethtablo_get_datetime",
                          "Dll loading error!"}));
    QCOMPARE(form.LogLines(),
             QStringList({"libtvn.so loading...", "libtvn.so loaded"}) +
                 BoundLines({"ethtablo_set_nv", "ethtablo_get_datetime"}));
    QTRY_VERIFY(!form.isVisible());
    QVERIFY(!form.Running());
    QVERIFY(form.StartFailed());
  }

  void takenPortFailsTheStartAndNamesTheHolder() {
    const TakenPort taken(kLocalPort);
    QVERIFY(taken.bound());
    TForm1& form = window_->Start(QStringLiteral(TVN_LIBRARY_PATH));
    // The design's text, then the cause: here this test program holds it.
    QCOMPARE(window_->messages.texts.size(), 1);
    const QString text = window_->messages.texts.first();
    QVERIFY2(text.startsWith(QStringLiteral("init fail\n\nПорт UDP 5002 занят другой программой: ")),
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("(PID %1)").arg(QCoreApplication::applicationPid())),
             qPrintable(text));
    QCOMPARE(form.LogLines().last(), QStringLiteral("dll loading Ok"));
    QTRY_VERIFY(!form.isVisible());
    QVERIFY(!form.Running());
    QVERIFY(form.StartFailed());
  }

  void aSecondWindowNamesTheFirst() {
    // The first window: the real program, offscreen, in a directory of its
    // own.  Started by posix_spawn rather than a fork of this threaded
    // process, which ThreadSanitizer cannot follow.
    QTemporaryDir first_dir;
    tvn::testing::ChildOptions killed;
    killed.stop_signal = SIGKILL;
    tvn::testing::ChildProcess first(
        {"/bin/sh", "-c", "cd \"$1\" && QT_QPA_PLATFORM=offscreen exec \"$2\"", "sh",
         first_dir.path().toStdString(), TVRN_CONFIG_PATH},
        killed);
    QVERIFY(first.started());
    QVERIFY(QTest::qWaitFor([] { return FindUdpPortOwner(kLocalPort).has_value(); }, 20000));

    TForm1& form = window_->Start(QStringLiteral(TVN_LIBRARY_PATH));
    QCOMPARE(window_->messages.texts,
             QStringList({QStringLiteral("init fail\n\nПорт UDP 5002 занят другой "
                                         "программой: tvrn_config (PID %1). Закройте её "
                                         "и запустите окно снова.")
                              .arg(first.pid())}));
    QVERIFY(form.StartFailed());
    QVERIFY(first.Stop().has_value());  // by its PID
  }

  void closingStopsTheLibrarySoItCanStartAgain() {
    window_->Start(QStringLiteral(TVN_LIBRARY_PATH));
    window_->Close();
    // The port is free again: a second window starts.
    TForm1& again = window_->Start(QStringLiteral(TVN_LIBRARY_PATH));
    QCOMPARE(window_->messages.texts, QStringList());
    QVERIFY(again.Running());
    QVERIFY(!again.StartFailed());
  }

 private:
  std::unique_ptr<WindowUnderTest> window_;
};

QTEST_MAIN(StartupTest)
#include "config_window_startup_test.moc"
