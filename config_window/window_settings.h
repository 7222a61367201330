// window_settings.h - the window's settings: the settings file beside
// config.csv, and command-line options that override it.
//
// Settings file tvrn_config.ini (INI format), read from the current
// directory; every key is optional:
//   [General]
//   InitialPassword=0000   initial text of the password field
//   SavePassword=0000      password written into every new row of config.csv
//   Interfaces=eth1,eth2   interfaces requests leave by (default: all)
//   MaxDevices=256         clocks the window lists, 1 to 10000
// Options: --initial-password TEXT, --save-password HEX, --interface NAME
// (repeatable; replaces Interfaces), --show-log, --help, --version.  The
// options are read first: --help and --version do not read the file, and
// an option replaces the file's key without the key being checked.
// Called once on the main thread before the GUI starts: needs no
// application object and no display.
#ifndef TVN_CONFIG_WINDOW_WINDOW_SETTINGS_H
#define TVN_CONFIG_WINDOW_WINDOW_SETTINGS_H

#include <QString>
#include <QStringList>
#include <cstdint>

#include "config_window/device_record.h"

namespace tvn::files {
class FileSystem;
}

namespace tvn::window {

inline constexpr char kSettingsFile[] = "tvrn_config.ini";
inline constexpr char kDefaultInitialPassword[] = "0000";
inline constexpr uint16_t kDefaultSavePassword = 0x0000;
// The most clocks MaxDevices may ask the window to list (kMaxDevices, 256,
// unless it asks).
inline constexpr int kMaxMaxDevices = 10000;

struct WindowSettings {
  QString initialPassword = QString::fromLatin1(kDefaultInitialPassword);
  uint16_t savePassword = kDefaultSavePassword;
  bool showLog = false;  // open with the event log revealed
  // Interfaces for the library (TVN_INTERFACES); empty leaves the
  // environment's choice, or every usable interface.
  QStringList interfaces;
  int maxDevices = kMaxDevices;
};

enum class SettingsResult {
  kOk,
  kHelpShown,
  kVersionShown,
  kBadOption,  // the command line is wrong: a line on standard error
  kBadFile,    // the settings file is wrong or not a file: a message box
};

// Reads the command line `arguments` (arguments[0] is the program), then,
// unless they ask for help or the version, `settings_path` through `fs`
// (a missing file leaves the defaults; only a regular file is read).  On
// kBadOption and kBadFile `message` says what was wrong; on kHelpShown it
// holds the usage text.
SettingsResult LoadWindowSettings(const QString& settings_path,
                                  const QStringList& arguments,
                                  WindowSettings& out, QString& message);
SettingsResult LoadWindowSettings(files::FileSystem& fs,
                                  const QString& settings_path,
                                  const QStringList& arguments,
                                  WindowSettings& out, QString& message);

}  // namespace tvn::window

#endif  // TVN_CONFIG_WINDOW_WINDOW_SETTINGS_H
