// window_settings.cpp - settings file and command line.
#include "config_window/window_settings.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QSettings>
#include <cctype>

#include "config_window/local_interfaces.h"

namespace tvn::window {
namespace {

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

// Items may hold several comma-separated names each (QSettings hands an
// unquoted INI list over as items).
QStringList InterfaceNames(const QStringList& items) {
  QStringList names;
  for (const QString& item : items) names << SplitInterfaceNames(item);
  names.removeDuplicates();
  return names;
}

}  // namespace

SettingsResult LoadWindowSettings(const QString& settings_path,
                                  const QStringList& arguments,
                                  WindowSettings& out, QString& message) {
  WindowSettings settings;
  if (QFileInfo::exists(settings_path)) {
    QSettings file(settings_path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError) {
      message = settings_path + QStringLiteral(": cannot be read");
      return SettingsResult::kError;
    }
    settings.initialPassword =
        file.value(QStringLiteral("InitialPassword"), settings.initialPassword)
            .toString();
    const QVariant save = file.value(QStringLiteral("SavePassword"));
    if (save.isValid() && !ReadSavePassword(save.toString(),
                                            settings.savePassword)) {
      message = settings_path +
                QStringLiteral(": SavePassword must be 1 to 4 hexadecimal digits");
      return SettingsResult::kError;
    }
    settings.interfaces =
        InterfaceNames(file.value(QStringLiteral("Interfaces")).toStringList());
  }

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
    return SettingsResult::kError;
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
    return SettingsResult::kError;
  }
  if (parser.isSet(initial)) settings.initialPassword = parser.value(initial);
  if (parser.isSet(save) &&
      !ReadSavePassword(parser.value(save), settings.savePassword)) {
    message = QStringLiteral("--save-password must be 1 to 4 hexadecimal digits");
    return SettingsResult::kError;
  }
  if (parser.isSet(interfaces)) {
    // The command line replaces the file's list, so that a run can narrow
    // it as well as widen it.
    settings.interfaces = InterfaceNames(parser.values(interfaces));
    if (settings.interfaces.isEmpty()) {
      message = QStringLiteral("--interface needs an interface name");
      return SettingsResult::kError;
    }
  }
  settings.showLog = parser.isSet(show_log);
  out = settings;
  return SettingsResult::kOk;
}

}  // namespace tvn::window
