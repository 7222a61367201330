// config_window_commands_test.cpp - the operator's commands: guards, tree
// clicks, field readings and colours, the requests they send (recorded by
// the stand-in library), and saving config.csv.
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <memory>

#include "config_window/field_reading.h"
#include "local_clock/wall_clock.h"
#include "tests/support/config_window_fixture.h"
#include "device_list/device_list.h"
#include "protocol/wire.h"

using namespace tvn::window;
using namespace tvn::window::testing;

// Drives the configuration window with clicks, keys and field texts, then checks the requests
// sent, the log, the status line, the messages and config.csv. A typical test writes config.csv,
// starts a form through window_, searches so that the tree takes clicks, and chooses a node.
// standin_->Reset() then drops the calls made so far, which leaves Calls() with those of the
// command under test. Clock replies travel the other way: they are delivered through standin_ and
// their effect is awaited with the QTRY macros, because it need not show at once.
enum class Command { kNow, kNet, kConfig, kSync };
// kChild is a line below a clock, not the clock itself; the commands must treat it as no choice at
// all.
enum class Choice { kNothing, kChild };
// QTest carries table columns in QVariants, so both enums have to be registered before addColumn
// and QFETCH can use them.
Q_DECLARE_METATYPE(Command)
Q_DECLARE_METATYPE(Choice)

namespace {

const QString kStandIn = QStringLiteral(STANDIN_RECORDER_PATH);
const QString kNoDevices = QStringLiteral("Нет ни одного устройства");
const QString kChoose = QStringLiteral("Выберите устройство");
// The window words this message in two ways, and the table pins which command uses which: bNow
// shows kChoose, the other three show this one.
const QString kChooseMisspelt = QStringLiteral("Выбирете устройство");

// Two listed clocks: "Вход" (windows-1251) left alone, "Hall" synchronised.
const QByteArray kTwoClocks =
    "00:1A:2B:3C:00:01;1;192.168.1.1;0;\xC2\xF5\xEE\xE4;\r\n"
    "00:1A:2B:3C:00:02;0;192.168.1.2;0;Hall;\r\n";

// The PC's clock, keeping the last reading the window took.
class WatchedClock final : public tvn::local_clock::WallClock {
 public:
  // Stores and returns the same reading. Every caller overwrites it, so a test has to look at last
  // before much more time passes.
  tvn::local_clock::WallReading Now() override { return last = system_.Now(); }
  int64_t MonotonicNanoseconds() override { return system_.MonotonicNanoseconds(); }
  void SleepFor(std::chrono::nanoseconds duration) override { system_.SleepFor(duration); }
  std::tm LocalCalendar(int64_t seconds) override { return system_.LocalCalendar(seconds); }
  tvn::local_clock::ClockSync Synchronisation() override {
    return system_.Synchronisation();
  }
  tvn::local_clock::WallReading last;

 private:
  // Everything is forwarded to the real clock, so waits and turns of the second happen in real
  // time.
  tvn::local_clock::WallClock& system_ = tvn::local_clock::SystemWallClock();
};

QColor TextColour(const QLineEdit* field) {
  return field->palette().color(QPalette::Text);
}

// The colour is taken for the field's present state, so a disabled field is compared by its
// disabled colour.
QColor Background(const QLineEdit* field) {
  return field->palette().color(QPalette::Base);
}

}  // namespace

class CommandsTest : public StandInWindowTest {
  Q_OBJECT

 public:
  CommandsTest() : StandInWindowTest(STANDIN_RECORDER_PATH) {}

 private slots:
  // Each command is tried with an empty tree and with clocks listed but none chosen; bNow and bNet
  // also with a child line chosen. The flag listed decides whether config.csv is written before
  // the start.
  void guardsStopTheCommands_data() {
    QTest::addColumn<Command>("command");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<Choice>("choice");
    QTest::addColumn<QString>("message");
    const struct {
      const char* tag;
      Command command;
      bool listed;
      Choice choice;
      QString message;
    } cases[] = {
        {"now, empty tree", Command::kNow, false, Choice::kNothing, kNoDevices},
        {"net, empty tree", Command::kNet, false, Choice::kNothing, kNoDevices},
        {"config, empty tree", Command::kConfig, false, Choice::kNothing, kNoDevices},
        {"sync, empty tree", Command::kSync, false, Choice::kNothing, kNoDevices},
        {"now, none chosen", Command::kNow, true, Choice::kNothing, kChoose},
        {"net, none chosen", Command::kNet, true, Choice::kNothing, kChooseMisspelt},
        {"config, none chosen", Command::kConfig, true, Choice::kNothing, kChooseMisspelt},
        {"sync, none chosen", Command::kSync, true, Choice::kNothing, kChooseMisspelt},
        {"now, child chosen", Command::kNow, true, Choice::kChild, kChoose},
        {"net, child chosen", Command::kNet, true, Choice::kChild, kChooseMisspelt},
    };
    for (const auto& c : cases) {
      QTest::newRow(c.tag) << c.command << c.listed << c.choice << c.message;
    }
  }

  void guardsStopTheCommands() {
    QFETCH(Command, command);
    QFETCH(bool, listed);
    QFETCH(Choice, choice);
    QFETCH(QString, message);
    if (listed) window_->WriteFile("config.csv", kTwoClocks);
    TForm1& form = window_->Start(kStandIn);
    // Only this case needs a search, since the tree takes no clicks before the first one. The
    // clock is chosen first, then released by the click on its child line.
    if (choice == Choice::kChild) {
      QTest::mouseClick(form.bSearch, Qt::LeftButton);
      ClickNode(form, 0);
      ClickNode(form, 0, 1);
    }
    // Drops the start-up and search calls, so that the empty list below proves the command itself
    // sent nothing.
    standin_->Reset();
    switch (command) {
      case Command::kNow:
        QTest::mouseClick(form.bNow, Qt::LeftButton);
        break;
      case Command::kNet:
        QTest::mouseClick(form.bNet, Qt::LeftButton);
        break;
      case Command::kConfig:
        form.bConfigClick();
        break;
      case Command::kSync:
        // Called as a function, the handler's own guard is reached even if the box is disabled; a
        // mouse click would then do nothing.
        form.cbSyncClick();
        break;
    }
    // Comparing the whole list also catches a second message box for the same click.
    QCOMPARE(window_->messages.texts, QStringList({message}));
    QCOMPARE(standin_->Calls(), QStringList());
  }

  void searchMarksEveryDeviceUntilItAnswers() {
    window_->WriteFile("config.csv", kTwoClocks);
    TForm1& form = window_->Start(kStandIn);
    standin_->Reset();
    QTest::mouseClick(form.bSearch, Qt::LeftButton);

    QVERIFY(form.Devices->isEnabled());
    QCOMPARE(standin_->Calls(), QStringList({"search"}));
    // The name stays beside the mark (type-ahead finds a silent clock).
    const QString marks[] = {QStringLiteral("Вход (поиск...)"),
                             QStringLiteral("Hall (поиск...)")};
    for (int i = 0; i < 2; ++i) {
      // NodeText counts the child lines as well, so clock i stands at i * kNodesPerDevice, while
      // StateImageOf takes the clock's own number.
      QCOMPARE(form.DeviceTable().NodeText(i * kNodesPerDevice), marks[i]);
      QCOMPARE(form.DeviceTable().StateImageOf(i), int{kImageSearch});
    }

    // Only the second clock answers. Its mark must go while the first one keeps its own, which
    // shows that an answer is matched to its device.
    standin_->DeliverInfo(MakeInfo(2, "Hall", 2));
    QTRY_COMPARE(form.DeviceTable().NodeText(kNodesPerDevice), QStringLiteral("Hall"));
    QCOMPARE(form.DeviceTable().StateImageOf(1), int{kImageSynced});
    QCOMPARE(form.DeviceTable().StateImageOf(0), int{kImageSearch});
    // Type-ahead compares the start of the text, so "Вх" finds "Вход (поиск...)" only because the
    // name comes before the mark.
    form.Devices->keyboardSearch(QStringLiteral("Вх"));  // what typing does
    QCOMPARE(form.SelectedDevice(), 0);
  }

  void clickingNodesChoosesAndReleasesTheDevice() {
    window_->WriteFile("config.csv", kTwoClocks);
    TForm1& form = window_->Start(kStandIn);
    QTest::mouseClick(form.bSearch, Qt::LeftButton);
    standin_->Reset();

    ClickNode(form, 0);
    // The list is compared whole: a click leaves its own two lines in the log and none from
    // before.
    QCOMPARE(form.LogLines(), QStringList({"index = 0", "level = 0"}));
    QCOMPARE(form.SelectedDevice(), 0);
    QVERIFY(SameMac(form.CurrentMac(), Mac(1)));
    QCOMPARE(form.lMAC->text(), QStringLiteral("MAC = 00:1A:2B:3C:00:01"));
    QCOMPARE(form.eName->text(), QStringLiteral("Вход"));
    QCOMPARE(form.eIP->text(), QStringLiteral("192.168.1.1"));
    // config.csv has no columns for mask and gateway (a row holds MAC, flag, address, password and
    // name), so both are zero until the clock reports them.
    QCOMPARE(form.eMASK->text(), QStringLiteral("0.0.0.0"));
    QCOMPARE(form.eGW->text(), QStringLiteral("0.0.0.0"));
    for (const QLineEdit* field : {form.eName, form.eIP, form.eMASK, form.eGW}) {
      QVERIFY(field->isEnabled());
      QCOMPARE(Background(field), QColor(Qt::white));
    }
    QVERIFY(form.cbSync->isEnabled());
    // The flag is inverted against the wording of "synchronise": 1 in the file means left alone,
    // which gives a ticked box and kImageNoSync; 0 means synchronised.
    QVERIFY(form.cbSync->isChecked());
    // The search mark gives way to the resting image.
    QCOMPARE(form.DeviceTable().NodeText(0), QStringLiteral("Вход"));
    QCOMPARE(form.DeviceTable().StateImageOf(0), int{kImageNoSync});

    ClickNode(form, 0, 2);
    QCOMPARE(form.LogLines(), QStringList({"index = 2", "level = 1"}));
    // A child line releases the clock although the line belongs to it.
    QCOMPARE(form.SelectedDevice(), -1);
    // The MAC of the last chosen clock stays behind after the release. Whether a clock is chosen
    // can therefore be told from SelectedDevice() but not from CurrentMac().
    QVERIFY(SameMac(form.CurrentMac(), Mac(1)));
    QCOMPARE(form.lMAC->text(), QStringLiteral("Выберите устройство..."));
    for (const QLineEdit* field : {form.eName, form.eIP, form.eMASK, form.eGW}) {
      QVERIFY(!field->isEnabled());
      QVERIFY(field->text().isEmpty());
      // The released fields take the window's button colour, so they look as inactive as they are.
      QCOMPARE(Background(field), form.palette().color(QPalette::Button));
    }
    QVERIFY(!form.cbSync->isEnabled());
    QVERIFY(!form.cbSync->isChecked());
    QCOMPARE(standin_->Calls(), QStringList());
    QCOMPARE(window_->messages.texts, QStringList());
  }

  // Before the first search the tree takes no clicks, whatever the event
  // path: the start-up lines stay in the log and nothing is chosen.
  void theTreeTakesNoClicksBeforeTheFirstSearch() {
    window_->WriteFile("config.csv", kTwoClocks);
    TForm1& form = window_->Start(kStandIn);
    // Kept for comparison, because a click that got through would replace these lines with its
    // index and level.
    const QStringList start_lines = form.LogLines();
    QVERIFY(start_lines.contains(QStringLiteral("init Ok")));
    QVERIFY(!form.Devices->isEnabled());
    const QRect node = form.Devices->visualRect(form.DeviceTable().index(0, 0));
    // Three ways in are tried: a click on a real node, a click on a fixed point of the viewport,
    // and the handler called directly. The last does not depend on the tree being disabled, so the
    // handler must refuse by itself.
    QTest::mouseClick(form.Devices->viewport(), Qt::LeftButton, {}, node.center());
    QTest::mouseClick(form.Devices->viewport(), Qt::LeftButton, {}, QPoint(100, 200));
    form.DevicesClick();
    QCOMPARE(form.LogLines(), start_lines);
    QCOMPARE(form.SelectedDevice(), -1);

    // The counter-check: after a search the same kind of click is taken, so the silence above was
    // not caused by a click that missed.
    QTest::mouseClick(form.bSearch, Qt::LeftButton);
    ClickNode(form, 1);
    QCOMPARE(form.LogLines(), QStringList({"index = 1", "level = 0"}));
  }

  // The column sent holds the request from the address onwards. Rows where it is empty have at
  // least one unreadable field, and one is enough to hold back the whole request.
  void netReadsEveryField_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("sent");  // the call's tail, empty: nothing sent
    // The password is read as hexadecimal and recorded with eight digits: "1a2B" becomes 00001A2B.
    QTest::newRow("hex digits of either case")
        << "1a2B" << "10.1.2.3" << "255.255.0.0"
        << "ip=10.1.2.3 mask=255.255.0.0 gw=10.1.0.1 password=00001A2B";
    QTest::newRow("blanks, then one digit")
        << " f" << " 10.1.2.3" << "255.0.0.0"
        << "ip=10.1.2.3 mask=255.0.0.0 gw=10.1.0.1 password=0000000F";
    // Reading stops after four digits, so "12345" gives 1234 and the 5 is dropped without an
    // error.
    QTest::newRow("five digits read as four")
        << "12345" << "10.1.2.3" << "255.0.0.0"
        << "ip=10.1.2.3 mask=255.0.0.0 gw=10.1.0.1 password=00001234";
    // An address has to use up its whole text, in contrast to the password above, where the
    // surplus digit is ignored.
    QTest::newRow("text after an address") << "1" << "10.1.2.3xyz" << "255.0.0.0" << "";
    QTest::newRow("an address with its prefix") << "1" << "10.1.2.3/8" << "255.0.0.0" << "";
    QTest::newRow("mask with a gap") << "1" << "10.1.2.3" << "255.0.255.0" << "";
    QTest::newRow("empty password") << "" << "10.1.2.3" << "255.0.0.0" << "";
    QTest::newRow("letter after F") << "G1" << "10.1.2.3" << "255.0.0.0" << "";
    QTest::newRow("number above 255") << "1" << "256.1.2.3" << "255.0.0.0" << "";
    QTest::newRow("three numbers") << "1" << "10.1.2" << "255.0.0.0" << "";
    // Two faults at once: the reading must not stop at the first, or the second field would keep
    // its old colour.
    QTest::newRow("bad mask and bad password") << "x" << "10.1.2.3" << "255.0" << "";
  }

  void netReadsEveryField() {
    QFETCH(QString, password);
    QFETCH(QString, ip);
    QFETCH(QString, mask);
    QFETCH(QString, sent);
    TForm1& form = ChooseFirstOfTwo();
    form.ePass->setText(password);
    form.eName->setText(QStringLiteral("Hall"));
    form.eIP->setText(ip);
    form.eMASK->setText(mask);
    form.eGW->setText(QStringLiteral("10.1.0.1"));
    QTest::mouseClick(form.bNet, Qt::LeftButton);

    if (sent.isEmpty()) {
      QCOMPARE(standin_->Calls(), QStringList());
      // The flag is stored only along with a request that goes out, so a refused one leaves the 1
      // from config.csv.
      QCOMPARE(form.DeviceTable().Record(0).sync, 1);  // flag untouched
      QCOMPARE(form.DeviceTable().NodeText(0), QStringLiteral("Вход"));
    } else {
      // The name is recorded as the hex of its bytes: "Hall" is 48 61 6C 6C.
      QCOMPARE(standin_->Calls(),
               QStringList({"set_net 00:1A:2B:3C:00:01 name=48616C6C " + sent}));
    }
    // Every field was read and coloured, whatever the others gave; a red
    // one says why in its tooltip.
    uint16_t ignored_password = 0;
    uint8_t ignored_ip[4];
    // The expected colours come from calling the reading functions here, so this part checks that
    // the window agrees with them. What counts as readable is pinned by the column sent.
    const bool password_reads =
        ReadPasswordText(password, ignored_password).ok();
    QCOMPARE(TextColour(form.ePass), QColor(password_reads ? Qt::black : Qt::red));
    const struct {
      const QLineEdit* field;
      // The decoded addresses are not needed, so the three readings share one buffer; only ok()
      // and problem are used afterwards.
      FieldReading reading;
    } fields[] = {{form.eIP, ReadAddressText(form.eIP->text(), ignored_ip)},
                  {form.eMASK, ReadMaskText(form.eMASK->text(), ignored_ip)},
                  {form.eGW, ReadAddressText(form.eGW->text(), ignored_ip)}};
    for (const auto& [field, reading] : fields) {
      QCOMPARE(TextColour(field), QColor(reading.ok() ? Qt::black : Qt::red));
      QCOMPARE(field->toolTip(), reading.problem);
    }
    // A readable password keeps the field's usual tooltip, which begins with this text; an
    // unreadable one has it replaced by the reason.
    QCOMPARE(form.ePass->toolTip().startsWith(QStringLiteral("Пароль устройства:")),
             password_reads);
    QCOMPARE(window_->messages.texts, QStringList());
  }

  void netStoresTheFlagAndMarksTheDevice() {
    TForm1& form = ChooseFirstOfTwo();
    // The box starts ticked because the first clock has flag 1, so one click clears it.
    QTest::mouseClick(form.cbSync, Qt::LeftButton);  // no message: guards pass
    QVERIFY(!form.cbSync->isChecked());
    form.eName->setText(QStringLiteral("Часы 1"));
    QTest::mouseClick(form.bNet, Qt::LeftButton);

    // "Часы 1" goes out as windows-1251, one byte a character: D7 E0 F1 FB, then 20 for the blank
    // and 31 for the digit.
    QCOMPARE(standin_->Calls(),
             QStringList({"set_net 00:1A:2B:3C:00:01 name=D7E0F1FB2031 "
                          "ip=192.168.1.1 mask=0.0.0.0 gw=0.0.0.0 password=00000000"}));
    QCOMPARE(form.DeviceTable().Record(0).sync, 0);
    // The node shows this mark in place of any name while the answer is pending.
    QCOMPARE(form.DeviceTable().NodeText(0), QStringLiteral("update"));
    QCOMPARE(form.DeviceTable().StateImageOf(0), int{kImageUpdate});
    // The record changes only when the clock answers.
    QCOMPARE(QByteArray(form.DeviceTable().Record(0).name), QByteArray("\xC2\xF5\xEE\xE4"));
    standin_->DeliverAnswer(MakeAnswer(1, ETH_BAD_PASS));
    QTRY_COMPARE(form.DeviceTable().StateImageOf(0), int{kImageBadPassword});
    // After a refusal the listed name returns, not the "Часы 1" that was typed, since the clock
    // never took it.
    QCOMPARE(form.DeviceTable().NodeText(0), QStringLiteral("Вход"));
    QCOMPARE(window_->messages.texts, QStringList());
  }

  void nameMustFitThirtyOneWindows1251Bytes_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sent_hex");  // empty: refused
    // An empty name would take the clock out of the nightly run.
    QTest::newRow("empty") << "" << "";
    // The longest name allowed: each 'A' is byte 41, so 62 hex digits are expected. One more
    // letter in the next row is refused.
    QTest::newRow("31 bytes") << QString(31, QLatin1Char('A')) << QString("41").repeated(31);
    QTest::newRow("32 bytes") << QString(32, QLatin1Char('A')) << "";
    // U+0416 is the single byte C6 in windows-1251 but two bytes in UTF-8. The row passes only if
    // the limit is counted after the conversion, as 31 bytes and not 62.
    QTest::newRow("31 Cyrillic letters") << QString(31, QChar(0x0416)) << QString("C6").repeated(31);
    QTest::newRow("not in windows-1251") << QStringLiteral("時計") << "";
    // config.csv could not hold these: ';' ends the name, CR and LF the row.
    QTest::newRow("semicolon") << QStringLiteral("Вокзал; север") << "";
    QTest::newRow("carriage return") << QStringLiteral("Hall\rB") << "";
    QTest::newRow("line feed") << QStringLiteral("Hall\nB") << "";
  }

  void nameMustFitThirtyOneWindows1251Bytes() {
    QFETCH(QString, name);
    QFETCH(QString, sent_hex);
    TForm1& form = ChooseFirstOfTwo();
    form.eName->setText(name);
    QTest::mouseClick(form.bNet, Qt::LeftButton);
    if (sent_hex.isEmpty()) {
      QCOMPARE(standin_->Calls(), QStringList());
      QCOMPARE(TextColour(form.eName), QColor(Qt::red));
      QCOMPARE(form.DeviceTable().NodeText(0), QStringLiteral("Вход"));
    } else {
      QCOMPARE(standin_->Calls().size(), 1);
      // The blank after the hex digits marks the end of the name, so a longer name with the same
      // beginning would fail.
      QVERIFY2(standin_->Calls().first().startsWith(
                   "set_net 00:1A:2B:3C:00:01 name=" + sent_hex + " "),
               qPrintable(standin_->Calls().first()));
      QCOMPARE(TextColour(form.eName), QColor(Qt::black));
    }
  }

  void nowSendsThePcTime() {
    TForm1& form = ChooseFirstOfTwo();
    form.ePass->setText(QStringLiteral("BEEF"));
    // Read before the click, and again once the request has been recorded, so the two values
    // enclose the time sent. With a click at second 100.3, before is 100 and the request must
    // carry at least 101.
    const uint32_t before = DeviceTimeNow();
    QTest::mouseClick(form.bNow, Qt::LeftButton);
    QTRY_COMPARE(standin_->Calls().size(), 1);
    const uint32_t after = DeviceTimeNow();

    // The time is captured instead of compared, as it differs on every run; the MAC and the
    // password are matched literally.
    const QRegularExpressionMatch match =
        QRegularExpression("^set_datetime 00:1A:2B:3C:00:01 time=(\\d+) password=0000BEEF$")
            .match(standin_->Calls().first());
    QVERIFY2(match.hasMatch(), qPrintable(standin_->Calls().first()));
    const uint32_t sent = match.captured(1).toUInt();
    // Sent at the next turn of a second, so never the second of the click.
    QVERIFY2(before < sent && sent <= after,
             qPrintable(QStringLiteral("%1 %2 %3").arg(before).arg(sent).arg(after)));
  }

  // "Сейчас" waits for the turn of the second on a timer: the event loop
  // runs meanwhile (the old wait blocked it up to a second), and the
  // request leaves right after the turn.
  void nowLeavesTheEventLoopFreeAndSendsAtTheTurn() {
    WatchedClock clock;
    // The clock has to be in place before ChooseFirstOfTwo starts the form.
    window_->clock = &clock;
    TForm1& form = ChooseFirstOfTwo();
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // The ticker fires only while the event loop runs, so its count measures whether the wait left
    // the loop free.
    ticker.start(10);
    // Click early in a second, so that the wait is most of one.
    QVERIFY(QTest::qWaitFor(
        [] { return tvn::local_clock::SystemWallClock().Now().nanoseconds < 100000000; },
        2000));
    QTest::mouseClick(form.bNow, Qt::LeftButton);
    QCOMPARE(standin_->Calls(), QStringList());  // the click returned at once
    QTRY_COMPARE_WITH_TIMEOUT(standin_->Calls().size(), 1, 3000);
    // The bar is far below the 80 or so ticks to be expected, so a slow machine passes, while a
    // wait that blocks the loop gives almost none.
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    // The last reading before the request went out (the status line's, a
    // few microseconds after it).  A loaded machine may wake the timer
    // late; the window benchmark measures the usual offset.
    const int late_us = clock.last.nanoseconds / 1000;
    qInfo("request left %d us after the turn of the second", late_us);
    QVERIFY2(late_us < 20000, qPrintable(QString::number(late_us)));
    QVERIFY(form.lStatus->text().endsWith(QStringLiteral(" Вход: время отправлено")));
  }

  void gatewayOutsideTheSubnetIsSentWithAWarning() {
    TForm1& form = ChooseFirstOfTwo();
    form.eIP->setText(QStringLiteral("192.168.1.1"));
    form.eMASK->setText(QStringLiteral("255.255.255.0"));
    form.eGW->setText(QStringLiteral("10.0.0.1"));
    QTest::mouseClick(form.bNet, Qt::LeftButton);
    QCOMPARE(standin_->Calls().size(), 1);
    const QString warning =
        QStringLiteral("шлюз вне подсети часов 192.168.1.0/24 - отправлен как есть");
    QCOMPARE(form.eGW->toolTip(), warning);
    QVERIFY2(form.lStatus->text().endsWith(
                 QStringLiteral(" Вход: настройки отправлены; ") + warning),
             qPrintable(form.lStatus->text()));
    // A warning is no reading error: the field stays black and the request has gone out, unlike
    // with an unreadable address.
    QCOMPARE(TextColour(form.eGW), QColor(Qt::black));
  }

  // Closing asks only when "Сохранить" would write something else than
  // config.csv holds.
  void closingAsksToSaveUnsavedChanges() {
    window_->WriteFile("config.csv", kTwoClocks);
    // Nothing was changed in this form, so it must close without a question.
    window_->Start(kStandIn).close();
    QCOMPARE(window_->messages.questions, QStringList());

    TForm1& form = ChooseFirstOfTwo();
    QTest::mouseClick(form.cbSync, Qt::LeftButton);  // Вход: synchronise now
    QVERIFY(form.lStatus->text().contains(QStringLiteral("Вход: синхронизировать")));
    window_->messages.save_choice = SaveChoice::kCancel;
    // Cancelling makes close() return false; the window stays open and the file keeps its old
    // bytes.
    QVERIFY(!form.close());
    QVERIFY(form.isVisible());
    QCOMPARE(window_->messages.questions.size(), 1);
    QCOMPARE(window_->ReadFile("config.csv"), kTwoClocks);

    window_->messages.save_choice = SaveChoice::kSave;
    // The same form is closed again, this time with saving. The questions add up over the whole
    // test, so two are expected now.
    QVERIFY(form.close());
    QCOMPARE(window_->messages.questions.size(), 2);
    QVERIFY(window_->ReadFile("config.csv").startsWith("00:1A:2B:3C:00:01;0;"));

    // Saved by hand: nothing left to ask.
    TForm1& again = ChooseFirstOfTwo();
    QTest::mouseClick(again.cbSync, Qt::LeftButton);
    QTest::mouseClick(again.bSave, Qt::LeftButton);
    QVERIFY(again.lStatus->text().endsWith(QStringLiteral(" config.csv сохранён: часов - 2")));
    QVERIFY(again.close());
    // Still two: the save by hand brought the file level with the list.
    QCOMPARE(window_->messages.questions.size(), 2);
    QCOMPARE(window_->messages.texts, QStringList());
  }

  void configAndBrightnessUseTheirConstants() {
    window_->WriteFile("config.csv", kTwoClocks);
    TForm1& form = window_->Start(kStandIn);
    standin_->Reset();
    // No guard: with no clock ever chosen it goes to the all-zero MAC.
    form.tbBright->setValue(3);
    QCOMPARE(standin_->Calls(),
             QStringList({"set_nv 00:00:00:00:00:00 value=3 password=00000000"}));

    QTest::mouseClick(form.bSearch, Qt::LeftButton);
    ClickNode(form, 1);
    // Drops the search, so that only the request of bConfigClick remains.
    standin_->Reset();
    form.bConfigClick();
    // The values are fixed, with every bit set; apart from the MAC, nothing here comes from the
    // chosen clock.
    QCOMPARE(standin_->Calls(),
             QStringList({"set_config 00:1A:2B:3C:00:02 a=FFFFFFFF b=FFFF c=FFFF "
                          "password=00000000"}));
    QCOMPARE(window_->messages.texts, QStringList());
  }

  void saveKeepsEachListedPasswordAndRestartReadsItBack() {
    // Rows as the window writes them, each with its own password.
    const QByteArray listed =
        "00:1A:2B:3C:00:01;1;192.168.1.1;1A2B;\xC2\xF5\xEE\xE4;\r\n"
        "00:1A:2B:3C:00:02;0;192.168.1.2;BEEF;Hall;\r\n";
    window_->WriteFile("config.csv", listed);
    WindowSettings settings;
    // Differs from both listed passwords, so a row that wrongly received it would show.
    settings.savePassword = 0x0C0C;
    TForm1& form = window_->Start(kStandIn, settings);
    QTest::mouseClick(form.bSave, Qt::LeftButton);
    // The rows must come back byte for byte, each with its own password and not 0C0C.
    QCOMPARE(window_->ReadFile("config.csv"), listed);

    // Only a clock the list did not have gets SavePassword.
    QTest::mouseClick(form.bSearch, Qt::LeftButton);
    standin_->DeliverInfo(MakeInfo(3, "Lobby", 3));
    QTRY_COMPARE(form.DeviceTable().Count(), 3);
    QTest::mouseClick(form.bSave, Qt::LeftButton);
    // A clock found by the search has the flag -1, neither 0 nor 1, until somebody decides. It is
    // written as it is and must survive the restart below.
    const QByteArray expected =
        listed + "00:1A:2B:3C:00:03;-1;192.168.1.3;0C0C;Lobby;\r\n";
    QCOMPARE(window_->ReadFile("config.csv"), expected);
    QCOMPARE(window_->messages.texts, QStringList());

    TForm1& again = window_->Start(kStandIn, settings);
    QCOMPARE(again.DeviceTable().Count(), 3);
    for (int i = 0; i < 3; ++i) {
      const DeviceRecord& record = again.DeviceTable().Record(i);
      // Clock i was made with number i + 1, which shows in both its MAC and the last byte of its
      // address; this also proves that the order was kept.
      QVERIFY(SameMac(record.mac, Mac(static_cast<uint16_t>(i + 1))));
      QCOMPARE(record.ip[3], uint8_t(i + 1));
    }
    QCOMPARE(again.DeviceTable().Record(2).sync, -1);
    QCOMPARE(again.DeviceTable().NodeText(0), QStringLiteral("Вход"));
    QCOMPARE(again.DeviceTable().NodeText(2 * kNodesPerDevice), QStringLiteral("Lobby"));
    QTest::mouseClick(again.bSave, Qt::LeftButton);
    // Loading and saving again must change nothing, or the file would drift with every run.
    QCOMPARE(window_->ReadFile("config.csv"), expected);
  }

  void theTickAloneIsKeptAndSaved() {
    TForm1& form = ChooseFirstOfTwo();  // "Вход", left alone
    QTest::mouseClick(form.cbSync, Qt::LeftButton);
    // The click alone changes the record; no request is needed, and the empty call list at the end
    // confirms that none was sent.
    QCOMPARE(form.DeviceTable().Record(0).sync, 0);
    QCOMPARE(form.DeviceTable().StateImageOf(0), int{kImageSynced});
    // Choosing another clock and coming back keeps it.
    ClickNode(form, 1);
    // Choosing a clock fills the fields from its record, so the tick returns only if it was stored
    // there.
    ClickNode(form, 0);
    QVERIFY(!form.cbSync->isChecked());
    ClickNode(form, 1);  // "Hall", synchronised: tick it
    QTest::mouseClick(form.cbSync, Qt::LeftButton);
    QCOMPARE(form.DeviceTable().StateImageOf(1), int{kImageNoSync});
    QTest::mouseClick(form.bSave, Qt::LeftButton);
    // Both flags are swapped against kTwoClocks. The password written there as 0 comes out as
    // 0000, because saving uses four hex digits.
    QCOMPARE(window_->ReadFile("config.csv"),
             QByteArray("00:1A:2B:3C:00:01;0;192.168.1.1;0000;\xC2\xF5\xEE\xE4;\r\n"
                        "00:1A:2B:3C:00:02;1;192.168.1.2;0000;Hall;\r\n"));
    QCOMPARE(standin_->Calls(), QStringList());
    QCOMPARE(window_->messages.texts, QStringList());
  }

  // Every row starts from the first clock with its child lines folded, so one step down reaches
  // the next clock. After X unfolds them, the same step lands on a child line and releases the
  // choice.
  void keysMoveTheCommandTarget_data() {
    QTest::addColumn<QString>("keys");  // D down, U up, E end, H home, X expand
    QTest::addColumn<int>("chosen");
    QTest::addColumn<QString>("target");  // bNow's request, or the message
    QTest::newRow("down") << "D" << 1 << "00:1A:2B:3C:00:02";
    QTest::newRow("down, up") << "DU" << 0 << "00:1A:2B:3C:00:01";
    QTest::newRow("end") << "E" << 2 << "00:1A:2B:3C:00:03";
    QTest::newRow("end, home") << "EH" << 0 << "00:1A:2B:3C:00:01";
    // L is not one of the command letters, so it is typed into the tree and finds "Lobby".
    QTest::newRow("type-ahead") << "L" << 2 << "00:1A:2B:3C:00:03";
    QTest::newRow("into a child line") << "XD" << -1 << kChoose;
  }

  void keysMoveTheCommandTarget() {
    QFETCH(QString, keys);
    QFETCH(int, chosen);
    QFETCH(QString, target);
    TForm1& form = ChooseFirstOfThree();
    for (const QChar key : keys) {
      switch (key.unicode()) {
        case 'D': QTest::keyClick(form.Devices, Qt::Key_Down); break;
        case 'U': QTest::keyClick(form.Devices, Qt::Key_Up); break;
        case 'E': QTest::keyClick(form.Devices, Qt::Key_End); break;
        case 'H': QTest::keyClick(form.Devices, Qt::Key_Home); break;
        case 'X': QTest::keyClick(form.Devices, Qt::Key_Right); break;
        // Any other character is typed as text. D, U, E, H and X are taken, so a type-ahead row
        // needs a name that starts with something else.
        default: QTest::keyClicks(form.Devices, QString(key)); break;
      }
    }
    QCOMPARE(form.SelectedDevice(), chosen);
    if (chosen >= 0) {
      QCOMPARE(form.lMAC->text(), QStringLiteral("MAC = ") + target);
      QCOMPARE(form.eName->text(), NameText(form.DeviceTable().Record(chosen).name));
    } else {
      QVERIFY(!form.eName->isEnabled());
    }
    // bNow serves as the probe: its request names the clock the command really goes to, whatever
    // the fields show.
    QTest::mouseClick(form.bNow, Qt::LeftButton);
    if (chosen >= 0) {
      QTRY_COMPARE(standin_->Calls().size(), 1);
      // The blank ends the MAC, so that the whole address is compared.
      QVERIFY2(standin_->Calls().first().startsWith("set_datetime " + target + " "),
               qPrintable(standin_->Calls().first()));
      QCOMPARE(window_->messages.texts, QStringList());
    } else {
      QCOMPARE(standin_->Calls(), QStringList());
      // With a child line chosen, target holds the expected message instead of a MAC.
      QCOMPARE(window_->messages.texts, QStringList({target}));
    }
  }

  void nowShowsTheClocksAnswer() {
    TForm1& form = ChooseFirstOfTwo();
    // Remembered before the first answer, to check later that a confirmation restores just this
    // image.
    const int resting = form.DeviceTable().StateImageOf(0);
    QTest::mouseClick(form.bNow, Qt::LeftButton);
    standin_->DeliverAnswer(MakeAnswer(1, ETH_BAD_PASS));
    QTRY_COMPARE(form.DeviceTable().StateImageOf(0), int{kImageBadPassword});
    // The status line is compared by its end, since other text stands in front of the message.
    QVERIFY(form.lStatus->text().endsWith(QStringLiteral(" Вход: неверный пароль")));
    // A later confirmation takes the red cross away.
    QTest::mouseClick(form.bNow, Qt::LeftButton);
    standin_->DeliverAnswer(MakeAnswer(1, ETH_ANS_DATETIME));
    QTRY_COMPARE(form.DeviceTable().StateImageOf(0), resting);
    QVERIFY(form.lStatus->text().endsWith(QStringLiteral(" Вход: время установлено")));
    QCOMPARE(form.DeviceTable().NodeText(0), QStringLiteral("Вход"));
    QVERIFY(form.LogLines().contains(QStringLiteral("ETH_ANS_DATETIME 00:1A:2B:3C:00:01")));
  }

  void failedSaveIsReportedAndLosesNothing() {
    // config.csv is a directory here: the new file cannot take its place.
    QVERIFY(QDir().mkdir(window_->Path("config.csv")));
    TForm1& form = window_->Start(kStandIn);
    QTest::mouseClick(form.bSearch, Qt::LeftButton);
    standin_->DeliverInfo(MakeInfo(3, "Lobby", 3));
    QTRY_COMPARE(form.DeviceTable().Count(), 1);
    QTest::mouseClick(form.bSave, Qt::LeftButton);
    // Reading it at the start was refused with a message, too.
    QCOMPARE(window_->messages.texts,
             QStringList({QStringLiteral("config.csv - не обычный файл (канал, "
                                         "устройство или папка), список часов не "
                                         "прочитан."),
                          QStringLiteral("Не удалось сохранить config.csv: на его "
                                         "месте папка")}));
    QVERIFY(form.lStatus->text().endsWith(window_->messages.texts.last()));
    // Both are warnings, and there are no further messages.
    QCOMPARE(window_->messages.kinds,
             std::vector<MessageKind>({MessageKind::kWarning, MessageKind::kWarning}));
    QVERIFY(QFileInfo(window_->Path("config.csv")).isDir());
    // Only plain files are listed, so the directory config.csv does not count; an empty list shows
    // that the failed save left no partly written file behind.
    QCOMPARE(QDir(window_->Path(".")).entryList(QDir::Files), QStringList());
  }

 private:
  // Starts with the two listed clocks, searches and chooses the first.
  TForm1& ChooseFirstOfTwo() {
    window_->WriteFile("config.csv", kTwoClocks);
    TForm1& form = window_->Start(kStandIn);
    QTest::mouseClick(form.bSearch, Qt::LeftButton);
    ClickNode(form, 0);
    // Reset comes last, so that the search is forgotten and a test sees only its own calls.
    standin_->Reset();
    return form;
  }

  // Three clocks (the third found by the search, "Lobby"); the first chosen.
  TForm1& ChooseFirstOfThree() {
    window_->WriteFile("config.csv", kTwoClocks);
    TForm1& form = window_->Start(kStandIn);
    QTest::mouseClick(form.bSearch, Qt::LeftButton);
    // This answer belongs to a listed clock and adds no row; the next one brings a new MAC, which
    // raises the count from 2 to 3.
    standin_->DeliverInfo(MakeInfo(2, "Hall", 2));
    standin_->DeliverInfo(MakeInfo(3, "Lobby", 3));
    // The QTRY macros leave with a plain return, which a function returning a reference cannot
    // have, so the wait is written out and a failure ends the run.
    if (!QTest::qWaitFor([&] { return form.DeviceTable().Count() == 3; })) {
      qFatal("the search found no third clock");
    }
    ClickNode(form, 0);
    standin_->Reset();
    return form;
  }

  static uint32_t DeviceTimeNow() {
    // The clock is read once, so the date and time parts belong to the same moment even at
    // midnight.
    const QDateTime now = QDateTime::currentDateTime();
    return tvn::wire::DeviceTimeFromLocal(now.date().year(), now.date().month(),
                                          now.date().day(), now.time().hour(),
                                          now.time().minute(), now.time().second());
  }
};

// Supplies main() with the application object that widgets need. The .moc file is included after
// it because a class with Q_OBJECT in a .cpp file needs its generated code in the same file.
QTEST_MAIN(CommandsTest)
#include "config_window_commands_test.moc"
