// main.cpp - tvrn_config: the configuration window for the Ethernet wall
// clocks.  Reads the options and then the settings file (before the GUI
// starts, so that --help and --version work without a display and whatever
// the file holds), makes the window and runs the UI thread's event loop
// until the window closes.
#include <QApplication>
#include <QFile>
#include <cstdio>
#include <exception>

#include "config_window/form1.h"
#include "config_window/library_binding.h"
#include "config_window/message_boxes.h"
#include "config_window/window_settings.h"

int main(int argc, char** argv) {
  using namespace tvn::window;
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  WindowSettings settings;
  QString message;
  switch (LoadWindowSettings(QString::fromLatin1(kSettingsFile), arguments,
                             settings, message)) {
    case SettingsResult::kOk:
      break;
    case SettingsResult::kHelpShown:
      std::fputs(message.toLocal8Bit().constData(), stdout);
      return 0;
    case SettingsResult::kVersionShown:
      std::printf("tvrn_config %s\n", TVN_VERSION);
      return 0;
    case SettingsResult::kBadOption:
      std::fprintf(stderr, "tvrn_config: %s\n", message.toLocal8Bit().constData());
      return 2;
    case SettingsResult::kBadFile: {
      // Started from the desktop menu nobody reads standard error: the box
      // says it, as for the other failed starts.
      std::fprintf(stderr, "tvrn_config: %s\n", message.toLocal8Bit().constData());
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
    // in the working directory.
    const QString library = QFile::decodeName(
        LocateProtocolLibrary(
            QFile::encodeName(QApplication::applicationDirPath()).toStdString(),
            TVN_INSTALLED_LIBRARY_DIR)
            .c_str());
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
