// main.cpp - tvrn_config: the configuration window for the Ethernet wall
// clocks.  Reads the options and then the settings file (before the GUI
// starts, so that --help and --version work without a display and whatever
// the file holds), makes the window and runs the UI thread's event loop
// until the window closes.  On Windows it is a GUI program (no console
// window opens beside it); --help, --version and a bad option still reach
// the console it was started from.
#include <QApplication>
#include <cstdio>
#include <exception>

#include "config_window/form1.h"
#include "config_window/library_binding.h"
#include "config_window/message_boxes.h"
#include "config_window/program_console.h"
#include "config_window/window_settings.h"

int main(int argc, char** argv) {
  using namespace tvn::window;
  const QStringList arguments = ProgramArguments(argc, argv);
  WindowSettings settings;
  QString message;
  switch (LoadWindowSettings(QString::fromLatin1(kSettingsFile), arguments,
                             settings, message)) {
    case SettingsResult::kOk:
      break;
    case SettingsResult::kHelpShown:
      PrintToConsole(stdout, message);
      return 0;
    case SettingsResult::kVersionShown:
      PrintToConsole(stdout, QStringLiteral("tvrn_config " TVN_VERSION "\n"));
      return 0;
    case SettingsResult::kBadOption:
      PrintToConsole(stderr, QStringLiteral("tvrn_config: ") + message +
                                 QLatin1Char('\n'));
      return 2;
    case SettingsResult::kBadFile: {
      // Started from the desktop menu nobody reads standard error: the box
      // says it, as for the other failed starts.
      PrintToConsole(stderr, QStringLiteral("tvrn_config: ") + message +
                                 QLatin1Char('\n'));
      QApplication app(argc, argv);
      QApplication::setApplicationName(QStringLiteral("tvrn_config"));
      ModalMessageBoxes().Show(nullptr, message, MessageKind::kFailure);
      return 1;
    }
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("tvrn_config"));
  try {
    // The library comes from the program's own directory or the installed
    // library directory, never from a search that could find a file planted
    // in the working directory.  The path stays UTF-8 all the way to the
    // loader, so a folder such as "Программа" is found on Windows too,
    // whatever the ANSI code page.
    const QString library = QString::fromStdString(LocateProtocolLibrary(
        QApplication::applicationDirPath().toStdString(),
        TVN_INSTALLED_LIBRARY_DIR));
    ModalMessageBoxes messages;
    TForm1 form(settings, library, messages);
    form.show();
    QApplication::exec();
    // The operator has been told why in a message box; scripts see the code.
    return form.StartFailed() ? 1 : 0;
  } catch (const std::exception& error) {
    ModalMessageBoxes().Show(nullptr, QString::fromLocal8Bit(error.what()),
                             MessageKind::kFailure);
    return 1;
  }
}
