// config_window_interfaces_test.cpp - the PC's interfaces as the window
// sees them: which ones requests leave by, which chosen names are unknown,
// and which interface a clock's address belongs to.
#include <QHostAddress>
#include <QTest>
#include <vector>

#include "config_window/local_interfaces.h"
#include "tests/support/config_window_fixture.h"

using namespace tvn::window;
using namespace tvn::window::testing;

// Checks how local interfaces are chosen, matched to a clock's address and looked up by name,
// using made-up lists so the result does not depend on the PC running it. Each `_data` slot fills
// a table, and Qt Test runs the slot of the same name once per row, fetching the columns by name.
// The lists travel through that table inside QVariant, which is why the vector is declared as a
// metatype here.
Q_DECLARE_METATYPE(std::vector<LocalInterface>)

namespace {

// Keeps the order of the list, so comparing names also checks the order of the result.
QStringList Names(const std::vector<LocalInterface>& interfaces) {
  QStringList names;
  for (const LocalInterface& each : interfaces) names << each.name;
  return names;
}

// Works on a copy: the caller's interface stays up and can be used again in another row.
LocalInterface Down(LocalInterface local) {
  local.up = false;
  return local;
}

LocalInterface WithoutIpv4(LocalInterface local) {
  local.addresses.clear();
  return local;
}

}  // namespace

class InterfacesTest : public QObject {
  Q_OBJECT

 private slots:
  void interfacesInUse_data() {
    QTest::addColumn<std::vector<LocalInterface>>("all");
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<QStringList>("in_use");

    const LocalInterface lo = MakeInterface("lo", "127.0.0.1/8", true);
    const LocalInterface eth0 = MakeInterface("eth0", "192.168.1.5/24");
    const LocalInterface eth1 = MakeInterface("eth1", "10.20.0.5/16");
    const std::vector<LocalInterface> pc = {lo, eth0, Down(eth1),
                                            WithoutIpv4(MakeInterface("wlan0", "0.0.0.0/0"))};
    QTest::newRow("every usable one, not loopback")
        << pc << QStringList() << QStringList({"eth0"});
    QTest::newRow("loopback when nothing else is usable")
        << std::vector<LocalInterface>{lo, Down(eth0)} << QStringList() << QStringList({"lo"});
    // Naming lo lets it through although eth0 is usable; eth1 is named too but dropped because it
    // is down.
    QTest::newRow("chosen ones, loopback too, down ones not")
        << pc << QStringList({"eth1", "lo"}) << QStringList({"lo"});
    QTest::newRow("nothing usable") << std::vector<LocalInterface>{Down(eth0)}
                                    << QStringList() << QStringList();
  }

  void interfacesInUse() {
    QFETCH(std::vector<LocalInterface>, all);
    QFETCH(QStringList, chosen);
    QFETCH(QStringList, in_use);
    QCOMPARE(Names(InterfacesInUse(all, chosen)), in_use);
  }

  void answeringInterface_data() {
    QTest::addColumn<std::vector<LocalInterface>>("in_use");
    QTest::addColumn<QString>("clock");
    QTest::addColumn<QString>("expected");  // empty: not known

    const LocalInterface eth0 = MakeInterface("eth0", "192.168.1.5/24");
    const LocalInterface eth1 = MakeInterface("eth1", "10.20.0.5/16");
    LocalInterface two_addresses = MakeInterface("eth2", "172.16.0.5/24");
    two_addresses.addresses.push_back(MakeInterface("", "10.30.0.5/16").addresses.front());
    const std::vector<LocalInterface> both = {eth0, eth1};

    QTest::newRow("subnet of the second") << both << "10.20.7.9" << "eth1";
    QTest::newRow("subnet of the first") << both << "192.168.1.200" << "eth0";
    QTest::newRow("second address of an interface")
        << std::vector<LocalInterface>{eth0, two_addresses} << "10.30.1.1" << "eth2";
    QTest::newRow("the most specific subnet")
        << std::vector<LocalInterface>{MakeInterface("wide", "10.0.0.1/8"),
                                       MakeInterface("narrow", "10.20.0.1/16")}
        << "10.20.0.9" << "narrow";
    // Equal prefixes leave a tie, so both names come back, joined with ", " in list order.
    QTest::newRow("two cards on one subnet")
        << std::vector<LocalInterface>{MakeInterface("a", "10.0.0.1/24"),
                                       MakeInterface("b", "10.0.0.2/24")}
        << "10.0.0.9" << "a, b";
    // With a single interface the subnet does not matter: the answer can only have come through
    // it.
    QTest::newRow("no match, one interface")
        << std::vector<LocalInterface>{MakeInterface("lo", "127.0.0.1/8", true)}
        << "192.168.10.21" << "lo";
    QTest::newRow("no match, two interfaces") << both << "172.16.0.1" << "";
    QTest::newRow("no interface") << std::vector<LocalInterface>{} << "10.0.0.1" << "";
  }

  void answeringInterface() {
    QFETCH(std::vector<LocalInterface>, in_use);
    QFETCH(QString, clock);
    QFETCH(QString, expected);
    const uint32_t address = QHostAddress(clock).toIPv4Address();
    const uint8_t ip[4] = {static_cast<uint8_t>(address >> 24),
                           static_cast<uint8_t>(address >> 16),
                           static_cast<uint8_t>(address >> 8),
                           static_cast<uint8_t>(address)};
    QCOMPARE(AnsweringInterface(in_use, ip), expected);
  }

  void namesAreSplitAndCheckedLikeTheLibraryDoes() {
    // Spaces and tabs around a name go, and the blank entry between two commas is dropped.
    QCOMPARE(SplitInterfaceNames(QStringLiteral(" eth0 , ,eth1,\teth0.20 ")),
             QStringList({"eth0", "eth1", "eth0.20"}));
    QCOMPARE(SplitInterfaceNames(QString()), QStringList());
    const std::vector<LocalInterface> pc = {MakeInterface("lo", "127.0.0.1/8", true),
                                            Down(MakeInterface("eth0", "10.0.0.1/8"))};
    // eth0 counts as known even though it is down, and nosuch0, asked for twice, is reported once,
    // in the order first given.
    QCOMPARE(UnknownInterfaces(pc, {"eth0", "nosuch0", "lo", "nosuch1", "nosuch0"}),
             QStringList({"nosuch0", "nosuch1"}));
    QCOMPARE(UnknownInterfaces(pc, {}), QStringList());
  }
};

QTEST_MAIN(InterfacesTest)
#include "config_window_interfaces_test.moc"
