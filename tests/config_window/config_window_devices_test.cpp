// config_window_devices_test.cpp - the window's device table and tree: rows
// of config.csv, device-info answers and the other answers, as delivered by
// the recording stand-in library from a thread of its own.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QImage>
#include <QTreeView>
#include <memory>

#include "tests/support/config_window_fixture.h"

using namespace tvn::window;
using namespace tvn::window::testing;

namespace {

const QString kStandIn = QStringLiteral(STANDIN_RECORDER_PATH);

// "Вход" in windows-1251.
const QByteArray kEntranceCp1251("\xC2\xF5\xEE\xE4");

// Builds the 15 lines the window logs before it touches a device: two for the library file, one
// for each of the 11 resolved functions, two closing ones. LogAfterStart() cuts the log by this
// count, so a line added to the window's start must be added here too, or the device checks read
// shifted lists.
QStringList StartLog() {
  const QString file = LibraryFileName(STANDIN_RECORDER_PATH);
  QStringList lines = {file + QStringLiteral(" loading..."),
                       file + QStringLiteral(" loaded")};
  for (const char* name :
       {"ethtablo_init", "ethtablo_deinit", "ethtablo_search", "ethtablo_set_nv",
        "ethtablo_get_nv", "ethtablo_set_net", "ethtablo_get_net",
        "ethtablo_set_config", "ethtablo_get_config", "ethtablo_set_datetime",
        "ethtablo_get_datetime"}) {
    lines << QString::fromLatin1(name) + QStringLiteral(" Ok");
  }
  lines << QStringLiteral("dll loading Ok") << QStringLiteral("init Ok");
  return lines;
}

// The seven node texts of device `index`.
QStringList Nodes(const TForm1& form, int index) {
  QStringList texts;
  // Node texts are numbered flat across the table: device 1 owns nodes 7 to 13, so its address
  // line is node 1 * 7 + 2 = 9.
  for (int node = 0; node < kNodesPerDevice; ++node) {
    texts << form.DeviceTable().NodeText(index * kNodesPerDevice + node);
  }
  return texts;
}

// Whether the tree as painted shows a clearly green pixel on the line of
// device `index`.
bool HasGreenPixel(TForm1& form, int index) {
  // visualRect() answers in viewport coordinates, so the viewport is what gets grabbed; a picture
  // of the whole tree widget would be offset by its frame.
  const QImage tree = form.Devices->viewport()->grab().toImage();
  const QRect line = form.Devices->visualRect(form.Devices->model()->index(index, 0));
  for (int y = line.top(); y <= line.bottom(); ++y) {
    for (int x = 0; x < tree.width(); ++x) {
      const QColor c = tree.pixelColor(x, y);
      // Grey has three equal channels, so a grey tick of 128 passes the green limit but fails the
      // red and blue ones. That is what tells the coloured tick from a greyed one.
      if (c.green() > 100 && c.red() < 60 && c.blue() < 60) return true;
    }
  }
  return false;
}

// Gives an empty list while nothing but the start has been logged. The cut is by count alone; the
// first test compares the prefix itself with StartLog().
QStringList LogAfterStart(const TForm1& form) {
  return form.LogLines().mid(StartLog().size());
}

}  // namespace

class DevicesTest : public StandInWindowTest {
  Q_OBJECT

 public:
  DevicesTest() : StandInWindowTest(STANDIN_RECORDER_PATH) {}

 private slots:
  void listedRowsAreLoggedAndShown() {
    // The fields of a row are MAC, sync flag, address, password and name. The second MAC is in
    // lower case on purpose: the log, the tree and the requests below must all show it in upper
    // case.
    window_->WriteFile("config.csv",
                       "00:1A:2B:3C:00:01;0;192.168.1.1;1234;Hall;\r\n"
                       "00:1a:2b:3c:00:02;1;192.168.1.2;1234;" +
                           kEntranceCp1251 +
                           ";\r\n"
                           "00:1A:2B:3C:00:03;2;192.168.1.3;1234;Lobby;\r\n");
    TForm1& form = window_->Start(kStandIn);

    QCOMPARE(window_->messages.texts, QStringList());
    QCOMPARE(form.LogLines().mid(0, StartLog().size()), StartLog());
    // Flag 0 is logged as "( )", while both 1 and 2 give "(*)". The log thus does not separate the
    // last two; the state images checked below do.
    QCOMPARE(LogAfterStart(form),
             QStringList({"( ) mac=00:1A:2B:3C:00:01, ip=192.168.1.1, name=Hall",
                          "(*) mac=00:1A:2B:3C:00:02, ip=192.168.1.2, name=Вход",
                          "(*) mac=00:1A:2B:3C:00:03, ip=192.168.1.3, name=Lobby"}));
    QCOMPARE(form.DeviceTable().Count(), 3);
    // A row carries no mask, gateway, version or interface, so these nodes show zeros, the date
    // 1/1/2000 and "?" until a clock reports them.
    QCOMPARE(Nodes(form, 1),
             QStringList({"Вход", "mac = 00:1A:2B:3C:00:02", "ip = 192.168.1.2",
                          "mask = 0.0.0.0", "gw = 0.0.0.0",
                          "version = 0.0 (1/1/2000)", "iface = ?"}));
    QCOMPARE(form.DeviceTable().StateImageOf(0), int{kImageSynced});
    QCOMPARE(form.DeviceTable().StateImageOf(1), int{kImageNoSync});
    QCOMPARE(form.DeviceTable().StateImageOf(2), int{kImageUndecided});
    // A row that adds a device asks for its configuration and then its NV data at once, in file
    // order, without waiting for a search. A valid password in the window is needed for that, as
    // unreadablePasswordAddsButAsksNothing() shows.
    QCOMPARE(standin_->Calls(),
             QStringList({"init 5002", "get_config 00:1A:2B:3C:00:01",
                          "get_nv 00:1A:2B:3C:00:01",
                          "get_config 00:1A:2B:3C:00:02",
                          "get_nv 00:1A:2B:3C:00:02",
                          "get_config 00:1A:2B:3C:00:03",
                          "get_nv 00:1A:2B:3C:00:03"}));
    // Nothing is chosen and the tree takes no clicks before a search, yet
    // it shows the green tick in colour, not greyed like the grey one.
    QVERIFY(!form.Devices->isEnabled());
    QVERIFY(HasGreenPixel(form, 0));
    QVERIFY(!HasGreenPixel(form, 1));
    QVERIFY(!form.eName->isEnabled());
    QVERIFY(!form.tbBright->isVisibleTo(&form));
    QCOMPARE(form.SelectedDevice(), -1);
  }

  // Devices are keyed by MAC: the second row overwrites name, address and flag of entry 0 instead
  // of adding an entry, and logs the index it found.
  void duplicateListedMacUpdatesTheFirst() {
    window_->WriteFile("config.csv",
                       "00:1A:2B:3C:00:01;1;192.168.1.1;0;First;\r\n"
                       "00:1A:2B:3C:00:01;0;192.168.1.9;0;Second;\r\n");
    TForm1& form = window_->Start(kStandIn);

    QCOMPARE(LogAfterStart(form),
             QStringList({"(*) mac=00:1A:2B:3C:00:01, ip=192.168.1.1, name=First",
                          "( ) mac=00:1A:2B:3C:00:01, ip=192.168.1.9, name=Second",
                          "exist device = 0"}));
    QCOMPARE(form.DeviceTable().Count(), 1);
    QCOMPARE(form.Devices->model()->rowCount(), 1);
    QCOMPARE(form.DeviceTable().NodeText(0), QStringLiteral("Second"));
    QCOMPARE(form.DeviceTable().Record(0).sync, 0);
    QCOMPARE(form.DeviceTable().Record(0).ip[3], uint8_t{9});
    // The image comes from the flag stored before the update.
    QCOMPARE(form.DeviceTable().StateImageOf(0), int{kImageNoSync});
    // An added device is asked get_config and then get_nv, a known one get_config alone. If the
    // second row had asked nothing, the last call would be the first row's get_nv, so this line
    // proves the repeated request.
    QCOMPARE(standin_->Calls().last(),
             QStringLiteral("get_config 00:1A:2B:3C:00:01"));
  }

  void newDeviceFromInfoRestsUndecidedAndIsAsked() {
    TForm1& form = StartAndSearch();
    QCOMPARE(LogAfterStart(form), QStringList());
    standin_->DeliverInfo(MakeInfo(5, "Clock", 5));
    // The delivery returns before the UI thread has applied the copy, so the count is polled while
    // events run. Once it is 1 the entry is complete, and the later checks can compare directly.
    QTRY_COMPARE(form.DeviceTable().Count(), 1);

    QCOMPARE(LogAfterStart(form), QStringList({"new_param"}));
    QCOMPARE(Nodes(form, 0),
             QStringList({"Clock", "mac = 00:1A:2B:3C:00:05", "ip = 192.168.1.5",
                          "mask = 255.255.255.0", "gw = 192.168.1.1",
                          "version = 1.2 (9/9/2013)", "iface = lan0"}));
    QCOMPARE(form.DeviceTable().StateImageOf(0), int{kImageUndecided});
    QCOMPARE(form.DeviceTable().Record(0).sync, kSyncUndecided);
    // The requests come after "search" because this clock was not in a file: it is the device-info
    // that adds it and triggers the same pair of requests a listed row does.
    QCOMPARE(standin_->Calls(),
             QStringList({"init 5002", "search", "get_config 00:1A:2B:3C:00:05",
                          "get_nv 00:1A:2B:3C:00:05"}));
    // The tree's model shows the image beside the device node only.
    const QModelIndex device = form.Devices->model()->index(0, 0);
    QCOMPARE(device.data(DeviceTableModel::kStateImageRole).toInt(),
             int{kImageUndecided});
    QVERIFY(!device.data(Qt::DecorationRole).isNull());
    QVERIFY(form.Devices->model()->index(0, 0, device).data(Qt::DecorationRole).isNull());
  }

  // Device-info for a known MAC replaces what the clock reports about itself, here the name and
  // the address ending in 7, but must leave the flag 1 that came from the file.
  void infoForListedDeviceKeepsItsFlagAndStoredVersion() {
    window_->WriteFile("config.csv", "00:1A:2B:3C:00:01;1;192.168.1.1;0;Old;\r\n");
    TForm1& form = StartAndSearch();
    // The start has already recorded init, two requests for the listed row and the search.
    // Clearing them lets the check below see just what the device-info causes.
    standin_->Reset();
    standin_->DeliverInfo(MakeInfo(1, "New", 7));
    // Three lines are one from the listed row and two from the device-info. Waiting for the last
    // of them makes sure the update is finished before the nodes are read.
    QTRY_COMPARE(LogAfterStart(form).size(), 3);

    QCOMPARE(LogAfterStart(form).mid(1), QStringList({"new_param", "exist device = 0"}));
    QCOMPARE(Nodes(form, 0),
             QStringList({"New", "mac = 00:1A:2B:3C:00:01", "ip = 192.168.1.7",
                          "mask = 255.255.255.0", "gw = 192.168.1.1",
                          "version = 1.2 (9/9/2013)", "iface = lan0"}));
    QCOMPARE(form.DeviceTable().Count(), 1);
    QCOMPARE(form.DeviceTable().Record(0).sync, 1);
    QCOMPARE(form.DeviceTable().StateImageOf(0), int{kImageNoSync});
    QCOMPARE(standin_->Calls(), QStringList({"get_config 00:1A:2B:3C:00:01"}));

    // The stored version stayed 0, so a redraw shows it.
    standin_->DeliverAnswer(MakeAnswer(1, ETH_ANS_CONFIG));
    QTRY_COMPARE(LogAfterStart(form).size(), 5);
    QCOMPARE(LogAfterStart(form).mid(3),
             QStringList({"ETH_ANS_CONFIG 00:1A:2B:3C:00:01", "exist device = 0"}));
    QCOMPARE(Nodes(form, 0).mid(4),
             QStringList({"gw = 192.168.1.1", "version = 0.0 (1/1/2000)", "iface = lan0"}));
    QCOMPARE(form.DeviceTable().NodeText(0), QStringLiteral("New"));
  }

  void answersUpdateTheKnownDevice() {
    window_->interfaces.list.push_back(MakeInterface("lan1", "10.0.0.100/8"));
    TForm1& form = StartAndSearch();
    standin_->DeliverInfo(MakeInfo(5, "Clock", 5));
    QTRY_COMPARE(form.DeviceTable().Count(), 1);
    // The bare node number serves as a flat index here because the clock is device 0; for another
    // device its index times kNodesPerDevice would have to be added.
    QCOMPARE(form.DeviceTable().NodeText(kInterfaceNode), QStringLiteral("iface = lan0"));

    // New settings move the clock to the other card's subnet.
    standin_->DeliverAnswer(MakeAnswer(5, ETH_ANS_NET, "Renamed", 9));
    QTRY_COMPARE(form.DeviceTable().NodeText(0), QStringLiteral("Renamed"));
    QCOMPARE(form.DeviceTable().NodeText(kInterfaceNode), QStringLiteral("iface = lan1"));
    QCOMPARE(LogAfterStart(form).mid(1),
             QStringList({"ETH_ANS_NET 00:1A:2B:3C:00:05", "exist device = 0"}));
    QCOMPARE(Nodes(form, 0).mid(2, 3),
             QStringList({"ip = 10.0.0.9", "mask = 255.0.0.0", "gw = 10.0.0.1"}));
    QCOMPARE(QByteArray(form.DeviceTable().Record(0).name), QByteArray("Renamed"));
    QCOMPARE(form.DeviceTable().StateImageOf(0), int{kImageUndecided});

    // A refused password changes the image and adds a log line, but leaves the name and settings
    // as they were.
    standin_->DeliverAnswer(MakeAnswer(5, ETH_BAD_PASS));
    QTRY_COMPARE(form.DeviceTable().StateImageOf(0), int{kImageBadPassword});
    QCOMPARE(form.LogLines().last(), QStringLiteral("ETH_BAD_PASS 00:1A:2B:3C:00:05"));
    QCOMPARE(form.DeviceTable().NodeText(0), QStringLiteral("Renamed"));

    // Unknown clocks and answer types nobody handles change nothing.
    const int lines = form.LogLines().size();
    standin_->DeliverAnswer(MakeAnswer(6, ETH_BAD_PASS));
    standin_->DeliverAnswer(MakeAnswer(5, ETH_ANS_NV));
    // Nothing is expected to change, so there is no condition to poll for. Both copies are already
    // queued when the deliveries return, and one pass over the events applies or drops them before
    // the comparison.
    QApplication::processEvents();
    QCOMPARE(form.LogLines().size(), lines);
    QCOMPARE(form.DeviceTable().StateImageOf(0), int{kImageBadPassword});
  }

  // The library compares chosen names with the adapters' names in UTF-8
  // (Windows' wide names converted), whatever the ANSI code page; after the
  // start the variable is the operator's again.
  void chosenInterfacesReachTheLibraryInUtf8() {
    window_->interfaces.list.push_back(MakeInterface("Сеть 2", "10.0.0.100/8"));
    WindowSettings settings;
    // The names go to the library joined by commas in the order chosen, not in the order of the
    // interface list, where "Сеть 2" was appended after lan0.
    settings.interfaces = QStringList({QStringLiteral("Сеть 2"), QStringLiteral("lan0")});
    window_->Start(kStandIn, settings);
    QCOMPARE(standin_->InterfacesAtInit(),
             QByteArray("\xD0\xA1\xD0\xB5\xD1\x82\xD1\x8C 2,lan0"));
    // The variable was unset before the start, so restoring it means removing it, not leaving it
    // empty.
    QVERIFY(!qEnvironmentVariableIsSet("TVN_INTERFACES"));
  }

  void answersApplyInArrivalOrder() {
    TForm1& form = StartAndSearch();
    // Both copies are queued before the UI thread runs: the refusal must be
    // applied after the clock was added, or it would be dropped.
    standin_->DeliverInfo(MakeInfo(5, "Clock", 5));
    standin_->DeliverAnswer(MakeAnswer(5, ETH_BAD_PASS));
    // The count proves that the device-info was applied, not yet the refusal behind it; the extra
    // pass over the events takes care of that one.
    QTRY_COMPARE(form.DeviceTable().Count(), 1);
    QApplication::processEvents();
    QCOMPARE(form.DeviceTable().StateImageOf(0), int{kImageBadPassword});
  }

  void tableHoldsAtMost256DevicesAndSaysSo() {
    TForm1& form = StartAndSearch();
    QVERIFY(form.lLeftOut->isHidden());
    // The bound is inclusive, so 257 clocks answer for 256 places. The number i goes into the last
    // two MAC bytes, which makes the one too many 256 = 0x0100, or 01:00. All share one address,
    // which does not matter because entries are told apart by MAC.
    for (uint16_t i = 0; i <= kMaxDevices; ++i) {
      standin_->DeliverInfo(MakeInfo(i, "Clock", 1));
    }
    QTRY_COMPARE(form.DeviceTable().Count(), kMaxDevices);
    // The count stops at 256 whether or not the last copy has been handled. Running the events
    // once more gives that copy its chance to overflow the table.
    QApplication::processEvents();
    QCOMPARE(form.DeviceTable().Count(), kMaxDevices);
    QCOMPARE(form.Devices->model()->rowCount(), kMaxDevices);
    // init and search, then get_config and get_nv for each of the 256 clocks taken in: 2 + 512 =
    // 514 calls. A clock without a place must not be asked anything.
    QCOMPARE(standin_->Calls().size(), 2 + 2 * kMaxDevices);
    QVERIFY(!standin_->Calls().join(' ').contains("00:1A:2B:3C:01:00"));
    QVERIFY(!form.LogLines().join(' ').contains("exist device"));
    // The clock left out is said in the log and beneath the tree, once
    // however often it answers.
    standin_->DeliverInfo(MakeInfo(kMaxDevices, "Clock", 1));
    QApplication::processEvents();
    QCOMPARE(form.LogLines().filter(QStringLiteral("Список полон: 256 часов")).size(), 1);
    QVERIFY(!form.lLeftOut->isHidden());
    QCOMPARE(form.lLeftOut->text(), QStringLiteral("256 часов в списке, ещё 1 не показаны"));
    // The tree and the notice share a fixed height, so showing the notice has to take its rows
    // from the tree instead of covering it or growing the form.
    QCOMPARE(form.Devices->height() + form.lLeftOut->height(), 240 - 1);
    // Answers for the dropped clock are ignored like any unknown MAC.
    standin_->DeliverAnswer(MakeAnswer(kMaxDevices, ETH_BAD_PASS));
    QApplication::processEvents();
    QVERIFY(!form.LogLines().join(' ').contains("ETH_BAD_PASS"));
  }

  void unreadablePasswordAddsButAsksNothing() {
    WindowSettings settings;
    // The text cannot be read as a password, so the field turns red and the two requests that
    // normally follow a new device are left out. The clock itself still gets its entry.
    settings.initialPassword = QStringLiteral("zz");
    TForm1& form = StartAndSearch(settings);
    standin_->DeliverInfo(MakeInfo(5, "Clock", 5));
    QTRY_COMPARE(form.DeviceTable().Count(), 1);
    QCOMPARE(form.ePass->palette().color(QPalette::Text), QColor(Qt::red));
    QCOMPARE(standin_->Calls(), QStringList({"init 5002", "search"}));
  }

  void copiesArrivingAfterCloseAreDiscarded() {
    TForm1& form = StartAndSearch();
    standin_->DeliverInfo(MakeInfo(5, "Clock", 5));  // queued, not yet applied
    // No events may run between the delivery and this call, or the copy would be applied while the
    // window is still open and the test would prove nothing.
    form.close();
    QApplication::processEvents();
    QVERIFY(!form.LogLines().contains(QStringLiteral("new_param")));
    QCOMPARE(form.DeviceTable().Count(), 0);
    QCOMPARE(standin_->Calls(), QStringList({"init 5002", "search", "deinit"}));
  }

  // Clocks send device-info only when searched for.
  void deviceInfoBeforeTheFirstSearchIsIgnored() {
    window_->WriteFile("config.csv", "00:1A:2B:3C:00:01;1;192.168.1.1;0;Old;\r\n");
    // Start() is called directly instead of StartAndSearch(), because the search click is what
    // opens the window to device-info. One delivery below has a listed MAC and one an unknown MAC,
    // covering both the update and the add path.
    TForm1& form = window_->Start(kStandIn);
    const QStringList log = form.LogLines();
    standin_->Reset();
    standin_->DeliverInfo(MakeInfo(1, "Forged", 7));
    standin_->DeliverInfo(MakeInfo(9, "Forged", 9));
    // With no change to wait for, a fixed pause gives the copies time to do harm if they were
    // accepted.
    QTest::qWait(100);
    QCOMPARE(form.DeviceTable().Count(), 1);
    QCOMPARE(form.DeviceTable().NodeText(0), QStringLiteral("Old"));
    QCOMPARE(form.LogLines(), log);
    QCOMPARE(standin_->Calls(), QStringList());
  }

  // Repeated device-info must not make the window a reflector.
  void eachClockIsAskedAtMostOncePerSearch() {
    window_->WriteFile("config.csv", "00:1A:2B:3C:00:01;1;192.168.1.1;0;Old;\r\n");
    TForm1& form = StartAndSearch();
    standin_->Reset();
    for (int round = 0; round < 3; ++round) {
      standin_->DeliverInfo(MakeInfo(1, "Listed", 1));
      standin_->DeliverInfo(MakeInfo(5, "Found", 5));
    }
    // Three rounds of two clocks log six lines, yet the repeats cause no requests: the listed
    // clock is asked once for its configuration, the found one once for both, being new.
    QTRY_COMPARE(form.LogLines().count(QStringLiteral("new_param")), 6);
    QCOMPARE(standin_->Calls(),
             QStringList({"get_config 00:1A:2B:3C:00:01", "get_config 00:1A:2B:3C:00:05",
                          "get_nv 00:1A:2B:3C:00:05"}));
    // The next search asks each once again.
    QTest::mouseClick(form.bSearch, Qt::LeftButton);
    // Clearing after the click also removes the recorded "search", so the list below holds device
    // requests alone.
    standin_->Reset();
    for (int round = 0; round < 3; ++round) {
      standin_->DeliverInfo(MakeInfo(5, "Found", 5));
      standin_->DeliverInfo(MakeInfo(1, "Listed", 1));
    }
    // The log is cumulative, so the second batch of six brings the count to 12. Clock 5 is known
    // by now and gets just get_config; the two requests follow the order of arrival, which is
    // reversed this time.
    QTRY_COMPARE(form.LogLines().count(QStringLiteral("new_param")), 12);
    QCOMPARE(standin_->Calls(),
             QStringList({"get_config 00:1A:2B:3C:00:05", "get_config 00:1A:2B:3C:00:01"}));
  }

  void theLogKeepsTheNewestLines() {
    TForm1& form = StartAndSearch();
    // Each device-info logs at least one line, so with the start's lines before them these exceed
    // the limit and push the oldest out.
    for (uint16_t i = 0; i < kMaxLogLines; ++i) {
      standin_->DeliverInfo(MakeInfo(static_cast<uint16_t>(1000 + i), "Flood", 1));
    }
    // Clock 1000, or 0x03E8, was delivered first and so has a place in the table. From 1256 on the
    // table was full, and a refusal from such a clock would be ignored without a log line.
    standin_->DeliverAnswer(MakeAnswer(1000, ETH_BAD_PASS));
    QTRY_COMPARE(form.LogLines().last(), QStringLiteral("ETH_BAD_PASS 00:1A:2B:3C:03:E8"));
    QCOMPARE(form.LogLines().size(), kMaxLogLines);
    QVERIFY(!form.LogLines().contains(QStringLiteral("init Ok")));
  }

 private:
  // Device-info is ignored until the search button has been clicked, so tests that deliver it
  // start here. A config.csv has to be written before the call, since the rows are read during the
  // start.
  TForm1& StartAndSearch(WindowSettings settings = {}) {
    TForm1& form = window_->Start(kStandIn, settings);
    QTest::mouseClick(form.bSearch, Qt::LeftButton);
    return form;
  }
};

// The class is declared in a .cpp file, so its moc output has to be included below, or Q_OBJECT's
// members would be undefined at link time.
QTEST_MAIN(DevicesTest)
#include "config_window_devices_test.moc"
