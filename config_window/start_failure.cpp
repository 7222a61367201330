// start_failure.cpp - the causes of a failed start.
#include "config_window/start_failure.h"

#include "protocol/wire.h"
#include "tvn.h"

namespace tvn::window {

QString StartFailureCause(int32_t result, const QStringList& unknown_interfaces,
                          const std::optional<PortOwner>& port_owner) {
  switch (result) {
    case ETH_ERR_INTERFACE: {
      const QString where = QStringLiteral(
          "Интерфейсы выбирают параметр --interface, ключ Interfaces в "
          "tvrn_config.ini и переменная окружения TVN_INTERFACES.");
      if (unknown_interfaces.isEmpty()) {
        return QStringLiteral("Выбранного сетевого интерфейса нет на этом "
                              "компьютере. ") + where;
      }
      return (unknown_interfaces.size() == 1
                  ? QStringLiteral("На этом компьютере нет сетевого интерфейса %1. ")
                  : QStringLiteral("На этом компьютере нет сетевых интерфейсов %1. "))
                 .arg(unknown_interfaces.join(QStringLiteral(", "))) +
             where;
    }
    case ETH_ERR_BIND: {
      const QString port = QString::number(wire::kLocalPort);
      if (port_owner) {
        return QStringLiteral("Порт UDP %1 занят другой программой: %2 (PID %3). "
                              "Закройте её и запустите окно снова.")
            .arg(port, QString::fromLocal8Bit(port_owner->program))
            .arg(port_owner->pid);
      }
      return QStringLiteral("Порт UDP %1 занят другой программой (например, "
                            "tvrn_control или вторым окном). Закройте её и "
                            "запустите окно снова.")
          .arg(port);
    }
    case ETH_ERR_SOCKET:
      return QStringLiteral("Система не дала открыть сокет UDP.");
    case ETH_ERR_BROADCAST:
      return QStringLiteral("Система не разрешила широковещательную рассылку.");
    case ETH_ERR_THREAD:
      return QStringLiteral("Не удалось запустить поток приёма ответов.");
    case ETH_ERR_STARTUP:
      return QStringLiteral("Не удалось запустить сетевую подсистему.");
    default:
      return QStringLiteral("Код ошибки библиотеки: %1.").arg(result);
  }
}

}  // namespace tvn::window
