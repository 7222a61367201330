// config_window_fleet_test.cpp - the window end to end: the real libtvn.so
// against clock_sim running as a child process in the same private network
// namespace.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/support/config_window_fixture.h"
#include "tests/support/clock_sim_process.h"
#include "text/forms.h"

using namespace tvn::window;
using namespace tvn::window::testing;

namespace {

constexpr int kWait = 20000;  // ms; generous for a loaded machine

const QString kLibrary = QStringLiteral(TVN_LIBRARY_PATH);

// Three clocks; "Office" has its own password.
constexpr char kFleet[] =
    "[defaults]\n"
    "password = 0000\n"
    "mask = 255.255.255.0\n"
    "gateway = 192.168.10.1\n"
    "version = 1.2\n"
    "version_date = 2013-11-10\n"
    "\n"
    "[clock]\n"
    "mac = 00:11:22:33:44:01\n"
    "name = \"\\xD7\\xE0\\xF1\\xFB Hall\"\n"
    "ip = 192.168.10.21\n"
    "\n"
    "[clock]\n"
    "mac = 00:11:22:33:44:02\n"
    "name = Gym\n"
    "ip = 192.168.10.22\n"
    "\n"
    "[clock]\n"
    "mac = 00:11:22:33:44:03\n"
    "name = Office\n"
    "ip = 192.168.10.23\n"
    "password = 1A2B\n";

// The clocks differ in the last MAC byte alone, which lets the tests name a clock by that number.
ethtablo_mac FleetMac(uint8_t last) { return {{0x00, 0x11, 0x22, 0x33, 0x44, last}}; }

// Answers may arrive in any order, so a clock's place in the table is looked up by MAC and not
// assumed from the fleet file. The result is negative for a clock that is not listed.
int IndexOf(const TForm1& form, uint8_t mac_last) {
  return form.DeviceTable().Find(FleetMac(mac_last));
}

QStringList Nodes(const TForm1& form, int index) {
  QStringList texts;
  for (int node = 0; node < kNodesPerDevice; ++node) {
    texts << form.DeviceTable().NodeText(index * kNodesPerDevice + node);
  }
  return texts;
}

}  // namespace

// Every test starts the simulator first and the window second, because a clock that is not yet
// ready would miss the search. From there a click goes through the window and the library to the
// simulator over the network, and the answer returns through the event loop. Checks on answers
// therefore poll for up to kWait, while checks on what a click does by itself follow it directly.
class FleetTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    window_ = std::make_unique<WindowUnderTest>();
    // The namespace's own interfaces: lo alone.
    window_->UseSystemInterfaces();
    clocks_ = std::make_unique<tvn::testing::ClockSimProcess>();
  }
  void cleanup() {
    // The window goes first, so its library is shut down while the simulator is still there to
    // talk to.
    window_.reset();
    clocks_.reset();
    // A failed check leaves its test early, but cleanup() still runs. Removing the variable here
    // keeps one test's choice of interfaces out of the next.
    qunsetenv("TVN_INTERFACES");
  }

  void searchFillsTheTree() {
    QVERIFY(StartFleet());
    QVERIFY(SearchAll(3));
    TForm1& form = window_->form();
    const struct {
      uint8_t mac_last;
      QStringList nodes;
    } expected[] = {
        {1, {"Часы Hall", "mac = 00:11:22:33:44:01", "ip = 192.168.10.21",
             "mask = 255.255.255.0", "gw = 192.168.10.1", "version = 1.2 (10/11/2013)",
             "iface = lo"}},
        {2, {"Gym", "mac = 00:11:22:33:44:02", "ip = 192.168.10.22",
             "mask = 255.255.255.0", "gw = 192.168.10.1", "version = 1.2 (10/11/2013)",
             "iface = lo"}},
        {3, {"Office", "mac = 00:11:22:33:44:03", "ip = 192.168.10.23",
             "mask = 255.255.255.0", "gw = 192.168.10.1", "version = 1.2 (10/11/2013)",
             "iface = lo"}},
    };
    // The fleet file's date 2013-11-10 is shown day first as 10/11/2013, and the escaped bytes of
    // the first name are windows-1251 for "Часы".
    for (const auto& clock : expected) {
      const int index = IndexOf(form, clock.mac_last);
      QVERIFY(index >= 0);
      QCOMPARE(Nodes(form, index), clock.nodes);
      QCOMPARE(form.DeviceTable().StateImageOf(index), int{kImageUndecided});
    }
    // Every new clock was asked for its configuration, and answered.
    QTRY_COMPARE_WITH_TIMEOUT(
        form.LogLines().filter(QStringLiteral("ETH_ANS_CONFIG ")).size(), 3, kWait);
    QCOMPARE(form.LogLines().count(QStringLiteral("new_param")), 3);
    QCOMPARE(window_->messages.texts, QStringList());
  }

  // The choice reaches the library through TVN_INTERFACES, only for the
  // start.
  void aChosenInterfaceIsUsed() {
    QVERIFY(StartFleet());
    WindowSettings settings;
    settings.interfaces = QStringList({"lo"});
    QVERIFY(SearchAll(3, settings));
    QCOMPARE(window_->messages.texts, QStringList());
    QCOMPARE(window_->form().DeviceTable().NodeText(kInterfaceNode),
             QStringLiteral("iface = lo"));
    // The window sets the variable for the library's start and takes it back afterwards, so the
    // process is left as it was found.
    QVERIFY(!qEnvironmentVariableIsSet("TVN_INTERFACES"));
  }

  // An empty environment column means the variable is left unset. The last row gives a valid name
  // in the environment and a wrong one in the option: that the wrong one is reported shows that
  // the option wins.
  void anUnknownInterfaceIsNamedAndNothingIsSent_data() {
    QTest::addColumn<QStringList>("option");  // --interface names
    QTest::addColumn<QByteArray>("environment");  // TVN_INTERFACES, or none
    QTest::addColumn<QString>("cause");
    QTest::newRow("option") << QStringList({"lo", "nosuch0"}) << QByteArray()
                            << "нет сетевого интерфейса nosuch0. ";
    QTest::newRow("two in the option")
        << QStringList({"nosuch0", "lo", "nosuch1"}) << QByteArray()
        << "нет сетевых интерфейсов nosuch0, nosuch1. ";
    QTest::newRow("environment") << QStringList() << QByteArray("nosuch2")
                                 << "нет сетевого интерфейса nosuch2. ";
    QTest::newRow("option over environment")
        << QStringList({"nosuch0"}) << QByteArray("lo") << "интерфейса nosuch0. ";
  }

  void anUnknownInterfaceIsNamedAndNothingIsSent() {
    QFETCH(QStringList, option);
    QFETCH(QByteArray, environment);
    QFETCH(QString, cause);
    // The empty list replaces the default "--quiet", without which an empty log would say nothing
    // about whether requests were sent.
    QVERIFY(StartFleet({}));  // logging every request
    // The variable has to be set before Start(), which is when the library looks at it.
    if (!environment.isEmpty()) qputenv("TVN_INTERFACES", environment);
    WindowSettings settings;
    settings.interfaces = option;
    TForm1& form = window_->Start(kLibrary, settings);
    QCOMPARE(window_->messages.texts.size(), 1);
    const QString& text = window_->messages.texts.first();
    QVERIFY2(text.startsWith(QStringLiteral("init fail\n\n")), qPrintable(text));
    QVERIFY2(text.contains(cause), qPrintable(text));
    QVERIFY(form.StartFailed());
    // The window hides by way of the event loop and not before Start() returns, hence the polling.
    QTRY_VERIFY(!form.isVisible());
    // The search is clicked although the start failed: even then no request may leave. The pause
    // after it gives a stray one time to reach the simulator's log.
    QTest::mouseClick(form.bSearch, Qt::LeftButton);
    QTest::qWait(300);
    QCOMPARE(QString::fromStdString(clocks_->Log()), QString());
    // The operator's value must survive a failed start as well. An unset variable reads as an
    // empty array, which equals the empty column.
    QCOMPARE(qgetenv("TVN_INTERFACES"), environment);
  }

  void wrongPasswordShowsTheRedCross() {
    QVERIFY(StartFleet());
    QVERIFY(SearchAll(3));
    TForm1& form = window_->form();
    const int office = IndexOf(form, 3);
    ClickNode(form, office);
    QCOMPARE(form.SelectedDevice(), office);
    // "0000" suits the other two clocks but not Office, whose password is 1A2B.
    form.ePass->setText(QStringLiteral("0000"));
    QTest::mouseClick(form.bNet, Qt::LeftButton);
    // The click marks the clock as pending before it returns; the red cross can come only with the
    // clock's answer, so the next check has to wait.
    QCOMPARE(form.DeviceTable().StateImageOf(office), int{kImageUpdate});
    QTRY_COMPARE_WITH_TIMEOUT(form.DeviceTable().StateImageOf(office),
                              int{kImageBadPassword}, kWait);
    // While settings are pending the name node reads "update", so the refusal must also bring the
    // name back.
    QCOMPARE(form.DeviceTable().NodeText(office * kNodesPerDevice),
             QStringLiteral("Office"));
    QVERIFY(form.LogLines().contains(QStringLiteral("ETH_BAD_PASS 00:11:22:33:44:03")));
  }

  void nowGoesToTheClockTheKeysHighlightedAndShowsItsAnswer() {
    QVERIFY(StartFleet({}));  // logging every request
    QVERIFY(SearchAll(3));
    TForm1& form = window_->form();
    ClickNode(form, 0);
    QTest::keyClick(form.Devices, Qt::Key_Down);
    QTest::keyClick(form.Devices, Qt::Key_Down);
    // The row equals the device index because the current item is a device node. That two presses
    // lead from 0 to 2 relies on the nodes being collapsed; in an open device they would stop at
    // its details.
    const int highlighted = form.Devices->currentIndex().row();
    QCOMPARE(highlighted, 2);
    QCOMPARE(form.SelectedDevice(), highlighted);
    // Which clock sits in row 2 depends on the order of the answers. Its record is taken here so
    // that the passwords and the expected log text fit whichever it is.
    const DeviceRecord clock = form.DeviceTable().Record(highlighted);
    const std::string mac = "mac=" + tvn::text::MacToStr(clock.mac.bytes);

    // A wrong password first (Office has its own), then the right one.
    const bool office = clock.mac.bytes[5] == 3;
    // Each choice is wrong for the clock in hand: Office does not take 0000, and the others, whose
    // password that is, do not take FFFF.
    form.ePass->setText(QString::fromLatin1(office ? "0000" : "FFFF"));
    QTest::mouseClick(form.bNow, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(form.DeviceTable().StateImageOf(highlighted),
                              int{kImageBadPassword}, kWait);
    form.ePass->setText(QString::fromLatin1(office ? "1A2B" : "0000"));
    QTest::mouseClick(form.bNow, Qt::LeftButton);
    // An accepted request puts back the image that belongs to the stored sync flag, so the red
    // cross of the first attempt does not stay.
    QTRY_COMPARE_WITH_TIMEOUT(form.DeviceTable().StateImageOf(highlighted),
                              int{RestingImage(clock.sync)}, kWait);

    // Both requests reached the highlighted clock and no other.
    std::istringstream log(clocks_->Log());
    int set_datetime = 0;
    for (std::string line; std::getline(log, line);) {
      if (line.find("type=SET_DATETIME") == std::string::npos) continue;
      // The space after the MAC ties the match to a whole field of the log line.
      QVERIFY2(line.find(mac + " ") != std::string::npos, line.c_str());
      ++set_datetime;
    }
    // One request for the refused password and one for the accepted one. More would mean that a
    // click had sent to several clocks or had been repeated.
    QCOMPARE(set_datetime, 2);
  }

  void setNetChangesWhatTheClockReports() {
    QVERIFY(StartFleet());
    QVERIFY(SearchAll(3));
    TForm1& form = window_->form();
    const int gym = IndexOf(form, 2);
    ClickNode(form, gym);
    form.eName->setText(QStringLiteral("Спортзал"));
    form.eIP->setText(QStringLiteral("192.168.10.99"));
    QTest::mouseClick(form.bNet, Qt::LeftButton);
    // The new name is not shown on the strength of the click: the node reads "update" until the
    // clock confirms the change.
    QCOMPARE(form.DeviceTable().NodeText(gym * kNodesPerDevice), QStringLiteral("update"));
    QTRY_COMPARE_WITH_TIMEOUT(form.DeviceTable().NodeText(gym * kNodesPerDevice),
                              QStringLiteral("Спортзал"), kWait);
    QCOMPARE(form.DeviceTable().NodeText(gym * kNodesPerDevice + 2),
             QStringLiteral("ip = 192.168.10.99"));

    // A new search shows what the clock itself now reports.
    QTest::mouseClick(form.bSearch, Qt::LeftButton);
    // A search marks the known clocks in their name nodes. The mark disappears when the clock
    // answers, so waiting for the plain name proves that the values below are freshly reported.
    QCOMPARE(form.DeviceTable().NodeText(gym * kNodesPerDevice),
             QStringLiteral("Спортзал (поиск...)"));
    QTRY_COMPARE_WITH_TIMEOUT(form.DeviceTable().NodeText(gym * kNodesPerDevice),
                              QStringLiteral("Спортзал"), kWait);
    QCOMPARE(form.DeviceTable().NodeText(gym * kNodesPerDevice + 2),
             QStringLiteral("ip = 192.168.10.99"));
    // The clock has a new name and address but the same MAC, so the second search updates its
    // entry instead of adding a fourth.
    QCOMPARE(form.DeviceTable().Count(), 3);
  }

  void saveAndRestartGiveTheSameDevices() {
    QVERIFY(StartFleet());
    QVERIFY(SearchAll(3));
    TForm1& form = window_->form();
    QStringList before;
    // Name, MAC and address are the first three nodes and the ones a row of config.csv restores;
    // mask, gateway, version and interface are not in the file and would differ after a restart.
    for (int i = 0; i < 3; ++i) before << Nodes(form, i).mid(0, 3);
    QTest::mouseClick(form.bSave, Qt::LeftButton);
    window_->Close();

    TForm1& again = window_->Start(kLibrary);
    QCOMPARE(again.DeviceTable().Count(), 3);
    QStringList after;
    for (int i = 0; i < 3; ++i) after << Nodes(again, i).mid(0, 3);
    QCOMPARE(after, before);
    for (int i = 0; i < 3; ++i) {
      // Clocks found by a search are saved with the flag -1, which must read back as undecided and
      // not as one of the listed states.
      QCOMPARE(again.DeviceTable().Record(i).sync, kSyncUndecided);
    }
    QCOMPARE(window_->messages.texts, QStringList());
  }

  // Names the file cannot hold as they are: a clock that reports none is
  // saved so that both programs read it back, a ';' from a clock is saved
  // as '?', and the rows of the others keep their bytes.
  void namesFromClocksAreSavedSoThatTheyAreReadBack() {
    const std::string fleet = clocks_->PathOf("odd_names.ini");
    std::ofstream(fleet, std::ios::binary)
        << "[defaults]\npassword = 0000\nmask = 255.255.255.0\n"
           "[clock]\nmac = 00:11:22:33:44:04\nname = \"\"\nip = 192.168.10.24\n"
           "[clock]\nmac = 00:11:22:33:44:05\nname = \"A;B\"\nip = 192.168.10.25\n"
           "[clock]\nmac = 00:11:22:33:44:06\nname = Hall\nip = 192.168.10.26\n";
    QVERIFY(clocks_->StartAndWaitReady({"--fleet", fleet, "--quiet"}));
    QVERIFY(SearchAll(3));
    TForm1& form = window_->form();
    QTest::mouseClick(form.bSave, Qt::LeftButton);
    const QByteArray saved = window_->ReadFile("config.csv");
    // The rows are looked up separately because their order follows the answers. The -1 is the
    // undecided flag, and 0000 is the window's password, saved with each of these clocks.
    for (const char* row : {"00:11:22:33:44:04;-1;192.168.10.24;0000;;\r\n",
                            "00:11:22:33:44:05;-1;192.168.10.25;0000;A?B;\r\n",
                            "00:11:22:33:44:06;-1;192.168.10.26;0000;Hall;\r\n"}) {
      QVERIFY2(saved.contains(row), saved.constData());
    }
    // One line break per clock shows that none of the odd names split a row or added one.
    QCOMPARE(saved.count('\n'), 3);
    window_->Close();

    TForm1& again = window_->Start(kLibrary);
    QCOMPARE(again.DeviceTable().Count(), 3);
    QCOMPARE(QByteArray(again.DeviceTable().Record(IndexOf(again, 4)).name), QByteArray());
    QCOMPARE(QByteArray(again.DeviceTable().Record(IndexOf(again, 5)).name),
             QByteArray("A?B"));
    // The window has to be closed before the control program runs, since both need the same port.
    window_->Close();

    // The nightly run sets the nameless clock too (the window holds the
    // port no longer).
    QProcess run;
    const QString log = window_->Path(QStringLiteral("result.log"));
    run.start(QStringLiteral(TVRN_CONTROL_PATH),
              {QStringLiteral("config=") + window_->Path(QStringLiteral("config.csv")),
               QStringLiteral("log=") + log});
    QVERIFY(run.waitForFinished(kWait));
    QCOMPARE(run.exitCode(), 0);
    const QByteArray result = window_->ReadFile(QStringLiteral("result.log"));
    // The empty name leaves an empty field between two semicolons, so the columns of this row
    // still line up. The MAC is written here without its colons.
    for (const char* line : {";OK;001122334404;192.168.10.24;;\n",
                             ";OK;001122334405;192.168.10.25;A?B;\n",
                             ";OK;001122334406;192.168.10.26;Hall;\n"}) {
      QVERIFY2(result.contains(line), result.constData());
    }
  }

  // 300 clocks: the default list shows 256 and says how many it left out;
  // MaxDevices in the settings file makes room for all.
  void moreClocksThanTheListHolds_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("listed");
    QTest::addColumn<QString>("notice");  // empty: hidden
    QTest::newRow("default") << QByteArray() << 256
                             << "256 часов в списке, ещё 44 не показаны";
    QTest::newRow("MaxDevices=1000") << QByteArray("[General]\nMaxDevices=1000\n") << 300
                                     << "";
  }

  void moreClocksThanTheListHolds() {
    QFETCH(QByteArray, ini);
    QFETCH(int, listed);
    QFETCH(QString, notice);
    QVERIFY(clocks_->StartAndWaitReady({"--count", "300", "--quiet"}));
    // The default case writes no file at all, and loading must still succeed, since a missing
    // settings file means default values.
    if (!ini.isEmpty()) window_->WriteFile(QString::fromLatin1(kSettingsFile), ini);
    WindowSettings settings;
    QString message;
    QCOMPARE(LoadWindowSettings(window_->Path(QString::fromLatin1(kSettingsFile)),
                                {"tvrn_config"}, settings, message),
             SettingsResult::kOk);
    TForm1& form = window_->Start(kLibrary, settings);
    QTest::mouseClick(form.bSearch, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(form.DeviceTable().Count(), listed, kWait);
    if (notice.isEmpty()) {
      // With room for all 300 the notice should stay hidden. No event marks that, so a short pause
      // lets a late answer show it if something is wrong.
      QTest::qWait(300);
      QVERIFY(form.lLeftOut->isHidden());
    } else {
      // The count reaches 256 while answers are still coming in, and the notice counts upwards
      // from there. Waiting for the final text covers the last of the 300 - 256 = 44.
      QTRY_COMPARE_WITH_TIMEOUT(form.lLeftOut->text(), notice, kWait);
      QVERIFY(!form.lLeftOut->isHidden());
      QCOMPARE(form.LogLines().filter(QStringLiteral("Список полон")).size(), 1);
    }
    QTest::mouseClick(form.bSave, Qt::LeftButton);
    // The file holds what the table holds: clocks that were left out of the list are not saved
    // either.
    QCOMPARE(window_->ReadFile("config.csv").count('\n'), listed);
  }

  void closingWhileAnswersArriveIsSafe() {
    QVERIFY(clocks_->StartAndWaitReady({"--count", "256", "--quiet"}));
    TForm1& form = window_->Start(kLibrary);
    QTest::mouseClick(form.bSearch, Qt::LeftButton);
    // Waiting for the first clock and not for all 256 makes the close fall in the middle of the
    // answers.
    QTRY_VERIFY_WITH_TIMEOUT(form.DeviceTable().Count() > 0, kWait);
    form.close();
    QVERIFY(!form.Running());
    QTest::qWait(200);  // let copies queued before the close come in
    // Closing empties the table, and copies that were queued before it must not fill it again.
    QCOMPARE(form.DeviceTable().Count(), 0);
  }

 private:
  bool StartFleet(const std::vector<std::string>& options = {"--quiet"}) {
    const std::string fleet = clocks_->PathOf("fleet.ini");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the simulator is started to read it.
    std::ofstream(fleet, std::ios::binary) << kFleet;
    std::vector<std::string> arguments = {"--fleet", fleet};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return clocks_->StartAndWaitReady(arguments);
  }

  // Starts the window, searches and waits until `count` clocks are shown.
  bool SearchAll(int count, const WindowSettings& settings = {}) {
    TForm1& form = window_->Start(kLibrary, settings);
    QTest::mouseClick(form.bSearch, Qt::LeftButton);
    // The count must match exactly: too few clocks and too many both end in false after kWait,
    // which the callers turn into a failure with QVERIFY.
    return QTest::qWaitFor([&] { return form.DeviceTable().Count() == count; },
                           kWait);
  }

  std::unique_ptr<WindowUnderTest> window_;
  std::unique_ptr<tvn::testing::ClockSimProcess> clocks_;
};

QTEST_MAIN(FleetTest)
#include "config_window_fleet_test.moc"
