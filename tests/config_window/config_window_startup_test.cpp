// config_window_startup_test.cpp - the window's start-up with the real
// protocol library and with broken ones: log lines, message boxes, the
// window closing after a failure.  Opens sockets: runs in a private
// namespace (on Windows the Wine session's).
#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QSlider>
#include <QTest>
#include <QTreeView>
#include <memory>

#include "config_window/port_owner.h"
#include "tests/support/config_window_fixture.h"
#ifdef _WIN32
#include <QProcess>
#else
#include "tests/support/child_process.h"
#endif

using namespace tvn::window;
using namespace tvn::window::testing;

namespace {

// What the log and the messages call the real library and the lacking
// stand-in (the same file name) and the program.
const QString kLibraryFile = LibraryFileName(TVN_LIBRARY_PATH);
const QString kProgramFile = QFileInfo(QStringLiteral(TVRN_CONFIG_PATH)).fileName();

QStringList LoadedLines() {
  return {kLibraryFile + QStringLiteral(" loading..."),
          kLibraryFile + QStringLiteral(" loaded")};
}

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

// Holds a UDP port the way another program would (no address reuse), and
// waits for datagrams on it as such a program does.  (Wine keeps a socket
// that was only bound in its wineserver, and its UDP table then gives the
// owner as PID 0; the first receive hands the socket to this process.)
#ifdef _WIN32
class TakenPort {
 public:
  explicit TakenPort(uint16_t port, bool receives = true) {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    socket_ = started_ ? ::socket(AF_INET, SOCK_DGRAM, 0) : INVALID_SOCKET;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    bound_ = socket_ != INVALID_SOCKET &&
             ::bind(socket_, reinterpret_cast<const sockaddr*>(&address),
                    sizeof address) == 0;
    u_long non_blocking = 1;
    char datagram[16];
    if (bound_ && receives && ::ioctlsocket(socket_, FIONBIO, &non_blocking) == 0) {
      ::recv(socket_, datagram, sizeof datagram, 0);
    }
  }
  ~TakenPort() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    if (started_) WSACleanup();
  }
  bool bound() const { return bound_; }

 private:
  bool started_ = false;
  SOCKET socket_;
  bool bound_ = false;
};
#else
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
#endif

#ifdef _WIN32
// True under Wine, whose ntdll says its version.
bool RunsUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The program with its drive, made absolute before the fixture changes the
// working directory (on Windows a path without a drive means the current
// one's).
const QString kProgramPath = QFileInfo(QStringLiteral(TVRN_CONFIG_PATH)).absoluteFilePath();

// The real program in directory `dir`, with the one platform it has
// (Windows'), stopped by its PID.
class OtherWindow {
 public:
  explicit OtherWindow(const QString& dir) {
    program_.setWorkingDirectory(dir);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    program_.setProcessEnvironment(environment);
    program_.start(kProgramPath, QStringList());
    program_.waitForStarted();
  }
  ~OtherWindow() { Stop(); }
  bool started() const { return program_.processId() != 0; }
  long pid() const { return static_cast<long>(program_.processId()); }
  bool Stop() {
    if (program_.state() == QProcess::NotRunning) return false;
    program_.kill();
    return program_.waitForFinished(10000);
  }

 private:
  QProcess program_;
};
#else
// The real program, offscreen, in directory `dir`, stopped by its PID.
// Started by posix_spawn rather than a fork of this threaded process, which
// ThreadSanitizer cannot follow.
class OtherWindow {
 public:
  explicit OtherWindow(const QString& dir)
      : child_({"/bin/sh", "-c", "cd \"$1\" && QT_QPA_PLATFORM=offscreen exec \"$2\"",
                "sh", dir.toStdString(), TVRN_CONFIG_PATH},
               Killed()) {}
  bool started() const { return child_.started(); }
  long pid() const { return child_.pid(); }
  bool Stop() { return child_.Stop().has_value(); }

 private:
  static tvn::testing::ChildOptions Killed() {
    tvn::testing::ChildOptions killed;
    killed.stop_signal = SIGKILL;
    return killed;
  }
  tvn::testing::ChildProcess child_;
};
#endif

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
             LoadedLines() + BoundLines() +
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
    TForm1& form = window_->Start(window_->Path(kLibraryFile));
    QCOMPARE(form.LogLines(), QStringList({kLibraryFile + " loading..."}));
    QCOMPARE(window_->messages.texts,
             QStringList({"dll load error: " + kLibraryFile + " not found"}));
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
             LoadedLines() +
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

#ifdef _WIN32
  // Wine's UDP table gives PID 0 for a socket that never received (it lives
  // in the wineserver): the holder is unknown, and no program is named.
  void aHolderWineCannotTellIsNotNamed() {
    if (!RunsUnderWine()) QSKIP("Windows itself always gives the owner");
    const TakenPort taken(kLocalPort, /*receives=*/false);
    QVERIFY(taken.bound());
    QVERIFY(!FindUdpPortOwner(kLocalPort).has_value());
    TForm1& form = window_->Start(QStringLiteral(TVN_LIBRARY_PATH));
    QCOMPARE(window_->messages.texts,
             QStringList({QStringLiteral("init fail\n\nПорт UDP 5002 занят другой "
                                         "программой (например, tvrn_control или "
                                         "вторым окном). Закройте её и запустите "
                                         "окно снова.")}));
    QVERIFY(form.StartFailed());
  }
#endif

  void aSecondWindowNamesTheFirst() {
    QTemporaryDir first_dir;
    OtherWindow first(first_dir.path());
    QVERIFY(first.started());
    QVERIFY(QTest::qWaitFor([] { return FindUdpPortOwner(kLocalPort).has_value(); }, 20000));

    TForm1& form = window_->Start(QStringLiteral(TVN_LIBRARY_PATH));
    QCOMPARE(window_->messages.texts,
             QStringList({QStringLiteral("init fail\n\nПорт UDP 5002 занят другой "
                                         "программой: %1 (PID %2). Закройте её "
                                         "и запустите окно снова.")
                              .arg(kProgramFile)
                              .arg(first.pid())}));
    QVERIFY(form.StartFailed());
    QVERIFY(first.Stop());  // by its PID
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
