// config_window_settings_test.cpp - the window's settings: defaults, the
// settings file, and command-line options that override it.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "config_window/window_settings.h"

using namespace tvn::window;

// Exercises the loading of the window's settings in two ways: by calling LoadWindowSettings
// directly, and by starting the built program and watching its exit code and output. The
// table-driven tests go through Load, which gives each row a temporary directory and, if wanted, a
// settings file in it. The tests that start the program put the file in its working directory or
// change its environment instead. SettingsResult is declared as a metatype so that it can be a
// table column.
Q_DECLARE_METATYPE(SettingsResult)

namespace {

// Loads the settings from `file` (none when empty) and `options`.
SettingsResult Load(const QByteArray& file, const QStringList& options,
                    WindowSettings& settings, QString& message) {
  // The directory is deleted when this function returns, so the settings must be fully read by
  // then. With an empty `file` the path names a file that does not exist, which is the "no
  // settings file" case.
  QTemporaryDir dir;
  const QString path = dir.filePath(QString::fromLatin1(kSettingsFile));
  if (!file.isEmpty()) {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size()) {
      message = QStringLiteral("cannot write the settings file");
      return SettingsResult::kBadFile;
    }
  }
  // The first entry is the program's name, as in argv; the options follow it.
  return LoadWindowSettings(path, QStringList({"tvrn_config"}) + options, settings, message);
}

}  // namespace

class SettingsTest : public QObject {
  Q_OBJECT

 private slots:
  void readsFileThenOptions_data() {
    QTest::addColumn<QByteArray>("file");  // empty: no settings file
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<SettingsResult>("result");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<int>("save");
    QTest::addColumn<bool>("show_log");

    const auto ok = SettingsResult::kOk;
    const auto error = SettingsResult::kBadOption;
    const auto bad_file = SettingsResult::kBadFile;
    QTest::newRow("defaults") << QByteArray() << QStringList() << ok << "0000" << 0 << false;
    // The initial password stays text, while the save password is read as hexadecimal: "BEEF"
    // becomes 0xBEEF.
    QTest::newRow("file") << QByteArray("[General]\nInitialPassword=1a2b\nSavePassword=BEEF\n")
                          << QStringList() << ok << "1a2b" << 0xBEEF << false;
    // Keys before any section header count as those of [General]. "12" is hexadecimal here too, so
    // the value is 0x12, which is 18.
    QTest::newRow("file without a section")
        << QByteArray("SavePassword=12\n") << QStringList() << ok << "0000" << 0x12 << false;
    QTest::newRow("options override the file")
        << QByteArray("InitialPassword=1111\nSavePassword=2222\n")
        << QStringList({"--initial-password", "abcd", "--save-password", "f00d", "--show-log"})
        << ok << "abcd" << 0xF00D << true;
    // The initial text is only what the password field starts with; a bad
    // one turns the field red when used.
    QTest::newRow("any initial text") << QByteArray() << QStringList({"--initial-password", "zz"})
                                      << ok << "zz" << 0 << false;
    // Five digits do not fit the four-digit password. In rows that fail, the last three columns
    // are not compared.
    QTest::newRow("save password too long in the file")
        << QByteArray("SavePassword=12345\n") << QStringList() << bad_file << "" << 0 << false;
    // The options come first: a valid one stands in for the file's bad key.
    QTest::newRow("valid option over a bad key")
        << QByteArray("SavePassword=12345\n") << QStringList({"--save-password", "beef"})
        << ok << "0000" << 0xBEEF << false;
    // With both sources bad the result is kBadOption, which shows that the option is judged before
    // the file's key.
    QTest::newRow("bad option over a bad key")
        << QByteArray("SavePassword=12345\n") << QStringList({"--save-password", "12345"})
        << error << "" << 0 << false;
    // The five-digit value under [Other] would be refused if it were read; only the 7 under
    // [General] counts.
    QTest::newRow("keys of another section are not ours")
        << QByteArray("[Other]\nSavePassword=12345\n[General]\nSavePassword=7\n")
        << QStringList() << ok << "0000" << 7 << false;
    // Digits alone are accepted: the "0x" prefix makes the value invalid.
    QTest::newRow("save password not hexadecimal")
        << QByteArray() << QStringList({"--save-password", "0x12"}) << error << "" << 0 << false;
    // An empty value given on purpose is an error, unlike leaving the option out, which gives 0.
    QTest::newRow("empty save password")
        << QByteArray() << QStringList({"--save-password", ""}) << error << "" << 0 << false;
    QTest::newRow("unknown option") << QByteArray() << QStringList({"--bogus"}) << error << ""
                                    << 0 << false;
    QTest::newRow("stray argument") << QByteArray() << QStringList({"config.csv"}) << error
                                    << "" << 0 << false;
  }

  void readsFileThenOptions() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, options);
    QFETCH(SettingsResult, result);
    QFETCH(QString, initial);
    QFETCH(int, save);
    QFETCH(bool, show_log);

    WindowSettings settings;
    QString message;
    QCOMPARE(Load(file, options, settings, message), result);
    // After a failure only the message matters, so the settings are not looked at.
    if (result != SettingsResult::kOk) {
      QVERIFY(!message.isEmpty());
      return;
    }
    QCOMPARE(settings.initialPassword, initial);
    // QCOMPARE wants both sides of one type. The braces refuse a narrowing conversion, so a wider
    // password type would fail to compile here rather than be cut short.
    QCOMPARE(int{settings.savePassword}, save);
    QCOMPARE(settings.showLog, show_log);
  }

  void maxDevicesFromTheFile_data() {
    QTest::addColumn<QByteArray>("file");
    // Zero can mark a refusal because 0 is itself not an accepted value, as the "zero" row checks.
    QTest::addColumn<int>("max_devices");  // 0: the file is refused
    QTest::newRow("default") << QByteArray() << 256;
    // 10000 is the largest value accepted; the row with 10001 checks the other side of that limit.
    QTest::newRow("a big site") << QByteArray("MaxDevices=10000\n") << 10000;
    QTest::newRow("fewer") << QByteArray("[General]\nMaxDevices = 40\n") << 40;
    QTest::newRow("above the most") << QByteArray("MaxDevices=10001\n") << 0;
    QTest::newRow("zero") << QByteArray("MaxDevices=0\n") << 0;
    QTest::newRow("not a number") << QByteArray("MaxDevices=many\n") << 0;
  }

  void maxDevicesFromTheFile() {
    QFETCH(QByteArray, file);
    QFETCH(int, max_devices);
    WindowSettings settings;
    QString message;
    const SettingsResult result = Load(file, {}, settings, message);
    if (max_devices == 0) {
      QCOMPARE(result, SettingsResult::kBadFile);
      // The message has to name the key, so that the operator can tell which line to correct.
      QVERIFY2(message.contains(QStringLiteral("MaxDevices")), qPrintable(message));
    } else {
      QCOMPARE(result, SettingsResult::kOk);
      QCOMPARE(settings.maxDevices, max_devices);
    }
  }

  // A FIFO (or a device) in the file's place is refused at once, not
  // waited on; --help and --version do not even look.
  void aFifoIsRefusedWithoutWaiting() {
#ifdef _WIN32
    QSKIP("Windows has no FIFO in the file system (its named pipes live apart, under \\\\.\\pipe\\)");
#else
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(kSettingsFile));
    // Nobody opens the writing end, so an ordinary blocking open for reading would hang the test
    // at the next load.
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    WindowSettings settings;
    QString message;
    QCOMPARE(LoadWindowSettings(path, {"tvrn_config"}, settings, message),
             SettingsResult::kBadFile);
    QVERIFY2(message.startsWith(path), qPrintable(message));
    // The same FIFO is still in place: getting kHelpShown instead of kBadFile shows that the
    // option is handled first.
    QCOMPARE(LoadWindowSettings(path, {"tvrn_config", "--help"}, settings, message),
             SettingsResult::kHelpShown);
    // The same check on the real program, started in the FIFO's directory. If it waited on the
    // FIFO, waitForFinished would give up after 10 seconds and return false.
    for (const char* option : {"--version", "--help"}) {
      QProcess program;
      program.setWorkingDirectory(dir.path());
      program.start(QStringLiteral(TVRN_CONFIG_PATH), {QString::fromLatin1(option)});
      QVERIFY(program.waitForFinished(10000));
      QCOMPARE(program.exitCode(), 0);
    }
#endif
  }

  // Started from the menu nobody reads standard error: a bad file gives a
  // box (which holds the program until the operator closes it), and the
  // line on standard error for scripts; --help still works.
  void aBadFileGivesABoxButHelpStillWorks() {
    QTemporaryDir dir;
    QFile file(dir.filePath(QString::fromLatin1(kSettingsFile)));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("SavePassword=12345\n");
    // Closing writes out the buffered line before another process reads the file.
    file.close();

    QProcess help;
    help.setWorkingDirectory(dir.path());
    help.start(QStringLiteral(TVRN_CONFIG_PATH), {QStringLiteral("--help")});
    QVERIFY(help.waitForFinished(10000));
    QCOMPARE(help.exitCode(), 0);
    QVERIFY(help.readAllStandardOutput().startsWith("Usage: tvrn_config"));

    QProcess window;
    window.setWorkingDirectory(dir.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
#ifdef _WIN32
    // The program has the one platform Windows gives it.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
#else
    // The offscreen platform lets the box open on a machine without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
#endif
    window.setProcessEnvironment(environment);
    window.start(QStringLiteral(TVRN_CONFIG_PATH), QStringList());
    QVERIFY(window.waitForStarted());
    QByteArray error;
    // Output may arrive in pieces, so each turn waits up to 100 ms and appends what came; a line
    // split over two reads is still found. The whole wait ends after 10 seconds.
    QVERIFY(QTest::qWaitFor([&] {
      window.waitForReadyRead(100);
      error += window.readAllStandardError();
      return error.contains("SavePassword=12345");
    }, 10000));
    // Still running: the box waits for the operator (the old way ended at
    // once with exit code 2 and nothing on screen).
    QVERIFY(!window.waitForFinished(500));
    // The box would keep the program running for ever, so it is killed, and waited for before its
    // working directory is removed.
    window.kill();
    window.waitForFinished();
  }

  // The command line replaces the file's list; its own options add up.
  void interfacesFromFileAndOptions_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<SettingsResult>("result");
    QTest::addColumn<QStringList>("interfaces");

    const auto ok = SettingsResult::kOk;
    QTest::newRow("none") << QByteArray() << QStringList() << ok << QStringList();
    QTest::newRow("file list") << QByteArray("[General]\nInterfaces=eth0.20,eth0.30\n")
                               << QStringList() << ok << QStringList({"eth0.20", "eth0.30"});
    // Quoted or not, the list comes out as separate names, and the space after the comma is
    // trimmed.
    QTest::newRow("quoted file list") << QByteArray("Interfaces=\"eth1, eth2\"\n")
                                      << QStringList() << ok << QStringList({"eth1", "eth2"});
    // An empty key means the same as no key, whereas an --interface option holding only blanks and
    // a comma is refused.
    QTest::newRow("empty key") << QByteArray("Interfaces=\n") << QStringList() << ok
                               << QStringList();
    // Repeated options add up in the order given, and each may itself hold a list: "lan1" and then
    // "lan2, lan3" give three names.
    QTest::newRow("repeated option")
        << QByteArray() << QStringList({"--interface", "lan1", "--interface", "lan2, lan3"})
        << ok << QStringList({"lan1", "lan2", "lan3"});
    // eth0 is gone from the result, so the lists are not merged.
    QTest::newRow("option replaces the file")
        << QByteArray("Interfaces=eth0,eth1\n") << QStringList({"--interface", "eth1"}) << ok
        << QStringList({"eth1"});
    QTest::newRow("option without a name")
        << QByteArray() << QStringList({"--interface", " , "}) << SettingsResult::kBadOption
        << QStringList();
  }

  void interfacesFromFileAndOptions() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, options);
    QFETCH(SettingsResult, result);
    QFETCH(QStringList, interfaces);

    WindowSettings settings;
    QString message;
    QCOMPARE(Load(file, options, settings, message), result);
    if (result == SettingsResult::kOk) QCOMPARE(settings.interfaces, interfaces);
  }

  // Over ssh or in a script there is no display: these must not need one.
  void helpAndVersionNeedNoDisplay_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("begins");
    QTest::newRow("help") << "--help" << "Usage: tvrn_config [options]\n";
    // The literals join into one string at compile time; its closing newline makes the version
    // match to the end of the line, not just as a prefix.
    QTest::newRow("version") << "--version" << "tvrn_config " TVN_VERSION "\n";
  }

  void helpAndVersionNeedNoDisplay() {
    QFETCH(QString, option);
    QFETCH(QString, begins);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes as well: an inherited "offscreen" would let the program start its
    // graphics and hide that it needed a display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      environment.remove(QString::fromLatin1(name));
    }
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(TVRN_CONFIG_PATH), {option});
    QVERIFY(program.waitForFinished());
    // Checked first because the exit code means something only if the program did not crash.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    QVERIFY2(out.startsWith(begins), qPrintable(out));
  }
};

// Supplies main(). The include after it brings in the meta-object code that a Q_OBJECT class
// defined in a .cpp file needs.
QTEST_MAIN(SettingsTest)
#include "config_window_settings_test.moc"
