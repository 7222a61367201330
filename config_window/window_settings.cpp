// window_settings.cpp - settings file and command line.
#include "config_window/window_settings.h"

#include <QCommandLineParser>
#include <QHash>
#include <cctype>
#include <string>

#include "config_window/local_interfaces.h"
#include "files/file_system.h"

namespace tvn::window {
namespace {

// A settings file is a few lines; anything this big is not one.
constexpr long kMaxSettingsFileBytes = 64 * 1024;

// SavePassword is written with "%04X" into config.csv for the console tool
// to send, so it must be exactly a password: one to four hexadecimal digits.
bool ReadSavePassword(const QString& text, uint16_t& out) {
  const QString digits = text.trimmed();
  if (digits.isEmpty() || digits.size() > 4) return false;
  for (const QChar c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1()))) return false;
  }
  const uint value = digits.toUInt(nullptr, 16);
  out = static_cast<uint16_t>(value);
  return true;
}

bool ReadMaxDevices(const QString& text, int& out) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok, 10);
  if (!ok || value < 1 || value > kMaxMaxDevices) return false;
  out = value;
  return true;
}

// Names separated by commas, in one item or several.
QStringList InterfaceNames(const QStringList& items) {
  QStringList names;
  for (const QString& item : items) names << SplitInterfaceNames(item);
  names.removeDuplicates();
  return names;
}

// The keys of the file's [General] section and of the lines before any
// section; a value loses its blanks and one pair of enclosing quotes.
// Lines beginning with ';' or '#' are comments.
QHash<QString, QString> ParseIni(const QString& text) {
  QHash<QString, QString> keys;
  bool general = true;
  for (QString line : text.split(QLatin1Char('\n'))) {
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
        line.startsWith(QLatin1Char('#'))) {
      continue;
    }
    if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      general = line.mid(1, line.size() - 2).trimmed() == QLatin1String("General");
      continue;
    }
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (!general || equals <= 0) continue;
    QString value = line.mid(equals + 1).trimmed();
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) &&
        value.endsWith(QLatin1Char('"'))) {
      value = value.mid(1, value.size() - 2);
    }
    keys.insert(line.left(equals).trimmed(), value);
  }
  return keys;
}

// The file's text; false with `problem` set when it is there but could not
// be read.  A missing file reads as empty.
bool ReadSettingsText(files::FileSystem& fs, const QString& path, QString& text,
                      QString& problem) {
  std::string refusal;
  const files::FileHandle file =
      fs.OpenForReading(path.toStdString(), refusal);
  if (file == files::kNoFile) {
    if (!refusal.empty()) {
      problem = QStringLiteral("это не обычный файл (канал, устройство или папка)");
      return false;
    }
    return true;  // missing (or unreadable, which the defaults cover too)
  }
  std::string bytes;
  char chunk[4096];
  long got = 0;
  while ((got = fs.Read(file, chunk, sizeof chunk)) > 0 &&
         static_cast<long>(bytes.size()) <= kMaxSettingsFileBytes) {
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  fs.Close(file);
  if (got < 0) {
    problem = QStringLiteral("ошибка чтения");
    return false;
  }
  if (static_cast<long>(bytes.size()) > kMaxSettingsFileBytes) {
    problem = QStringLiteral("файл больше %1 КиБ").arg(kMaxSettingsFileBytes / 1024);
    return false;
  }
  text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return true;
}

}  // namespace

SettingsResult LoadWindowSettings(const QString& settings_path,
                                  const QStringList& arguments,
                                  WindowSettings& out, QString& message) {
  return LoadWindowSettings(files::NativeFileSystem(), settings_path, arguments,
                            out, message);
}

SettingsResult LoadWindowSettings(files::FileSystem& fs,
                                  const QString& settings_path,
                                  const QStringList& arguments,
                                  WindowSettings& out, QString& message) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Finds the Ethernet wall clocks on the network and "
                     "configures them."));
  // Help and version are options of our own: the parser's built-in ones
  // want an application object, which needs a display.
  const QCommandLineOption help(
      {QStringLiteral("h"), QStringLiteral("help")},
      QStringLiteral("Show these options and exit."));
  const QCommandLineOption version(QStringLiteral("version"),
                                   QStringLiteral("Show the version and exit."));
  parser.addOption(help);
  parser.addOption(version);
  const QCommandLineOption initial(
      QStringLiteral("initial-password"),
      QStringLiteral("Initial text of the password field (overrides "
                     "InitialPassword)."),
      QStringLiteral("text"));
  const QCommandLineOption save(
      QStringLiteral("save-password"),
      QStringLiteral("Password written into config.csv, 1 to 4 hexadecimal "
                     "digits (overrides SavePassword)."),
      QStringLiteral("hex"));
  const QCommandLineOption show_log(
      QStringLiteral("show-log"),
      QStringLiteral("Open with the event log shown (Ctrl+L toggles it)."));
  const QCommandLineOption interfaces(
      QStringLiteral("interface"),
      QStringLiteral("Send requests out of this network interface only; "
                     "repeat it, or separate names with commas, for more "
                     "(replaces Interfaces)."),
      QStringLiteral("name"));
  parser.addOption(initial);
  parser.addOption(save);
  parser.addOption(interfaces);
  parser.addOption(show_log);
  if (!parser.parse(arguments)) {
    message = parser.errorText();
    return SettingsResult::kBadOption;
  }
  if (parser.isSet(help)) {
    // Without an application object the parser cannot name the program.
    message = parser.helpText().replace(QStringLiteral("<executable_name>"),
                                        QStringLiteral("tvrn_config"));
    return SettingsResult::kHelpShown;
  }
  if (parser.isSet(version)) return SettingsResult::kVersionShown;
  if (!parser.positionalArguments().isEmpty()) {
    message = QStringLiteral("unexpected argument: ") +
              parser.positionalArguments().first();
    return SettingsResult::kBadOption;
  }
  WindowSettings settings;
  if (parser.isSet(save) &&
      !ReadSavePassword(parser.value(save), settings.savePassword)) {
    message = QStringLiteral("--save-password must be 1 to 4 hexadecimal digits");
    return SettingsResult::kBadOption;
  }
  if (parser.isSet(interfaces)) {
    // The command line replaces the file's list, so that a run can narrow
    // it as well as widen it.
    settings.interfaces = InterfaceNames(parser.values(interfaces));
    if (settings.interfaces.isEmpty()) {
      message = QStringLiteral("--interface needs an interface name");
      return SettingsResult::kBadOption;
    }
  }

  // The file, for what the command line left open.
  QString text;
  QString problem;
  if (!ReadSettingsText(fs, settings_path, text, problem)) {
    message = settings_path + QStringLiteral(": ") + problem;
    return SettingsResult::kBadFile;
  }
  const QHash<QString, QString> keys = ParseIni(text);
  const auto bad_key = [&](const char* key, const QString& rule) {
    message = settings_path + QStringLiteral(": ") + QLatin1String(key) +
              QStringLiteral("=") + keys.value(QLatin1String(key)) +
              QStringLiteral(" - ") + rule;
    return SettingsResult::kBadFile;
  };
  settings.initialPassword =
      parser.isSet(initial)
          ? parser.value(initial)
          : keys.value(QStringLiteral("InitialPassword"), settings.initialPassword);
  if (!parser.isSet(save) && keys.contains(QStringLiteral("SavePassword")) &&
      !ReadSavePassword(keys.value(QStringLiteral("SavePassword")),
                        settings.savePassword)) {
    return bad_key("SavePassword",
                   QStringLiteral("нужны от одной до четырёх шестнадцатеричных цифр"));
  }
  if (!parser.isSet(interfaces)) {
    settings.interfaces =
        InterfaceNames({keys.value(QStringLiteral("Interfaces"))});
  }
  if (keys.contains(QStringLiteral("MaxDevices")) &&
      !ReadMaxDevices(keys.value(QStringLiteral("MaxDevices")),
                      settings.maxDevices)) {
    return bad_key("MaxDevices",
                   QStringLiteral("нужно число от 1 до %1").arg(kMaxMaxDevices));
  }
  settings.showLog = parser.isSet(show_log);
  out = settings;
  return SettingsResult::kOk;
}

}  // namespace tvn::window
