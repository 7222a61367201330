// start_failure.cpp - the causes of a failed start.
#include "config_window/start_failure.h"

#include "protocol/result_code.h"
#include "protocol/wire.h"
#include "tvn.h"

namespace tvn::window {

// Turns the number returned by a failed start into a Russian sentence for the operator. The number
// is first mapped to a ResultCode, then each code picks its own text; a missing interface and a
// taken port are worded more exactly when the caller supplies the unknown names or the port's
// owner. Nothing is looked up here, so both must be gathered before the call.
QString StartFailureCause(int32_t result, const QStringList& unknown_interfaces,
                          const std::optional<PortOwner>& port_owner) {
  // A number that matches no ResultCode gives an empty optional, and the message then carries the
  // bare number.
  const std::optional<wire::ResultCode> code = wire::ToResultCode(result);
  if (!code) return QStringLiteral("Код ошибки библиотеки: %1.").arg(result);
  // Every code, no default: a new one does not compile without its words.
  switch (*code) {
    case wire::ResultCode::kInterface: {
      const QString where = QStringLiteral(
          "Интерфейсы выбирают параметр --interface, ключ Interfaces в "
          "tvrn_config.ini и переменная окружения TVN_INTERFACES.");
      // Without a name to quote the sentence stays general, so no gap is left where %1 would
      // stand.
      if (unknown_interfaces.isEmpty()) {
        return QStringLiteral("Выбранного сетевого интерфейса нет на этом "
                              "компьютере. ") + where;
      }
      // The names are filled in before `where` is appended, so arg() works on the first sentence
      // only. Names eth5 and eth6 select the plural form and appear as "eth5, eth6".
      return (unknown_interfaces.size() == 1
                  ? QStringLiteral("На этом компьютере нет сетевого интерфейса %1. ")
                  : QStringLiteral("На этом компьютере нет сетевых интерфейсов %1. "))
                 .arg(unknown_interfaces.join(QStringLiteral(", "))) +
             where;
    }
    case wire::ResultCode::kBind: {
      // The other meaning of the code, a second start, the window never
      // makes: it starts the library once.
      const QString port = QString::number(wire::kLocalPort);
      // The owner is empty when the lookup could not name a process, for instance one belonging to
      // another user; the message then only suggests likely programs.
      if (port_owner) {
        // The first arg() fills %1 and %2 together and leaves %3 for the number: an owner with PID
        // 4120 ends up as "(PID 4120)".
        return QStringLiteral("Порт UDP %1 занят другой программой: %2 (PID %3). "
                              "Закройте её и запустите окно снова.")
            .arg(port, QString::fromStdString(port_owner->program))
            .arg(port_owner->pid);
      }
      return QStringLiteral("Порт UDP %1 занят другой программой (например, "
                            "tvrn_control или вторым окном). Закройте её и "
                            "запустите окно снова.")
          .arg(port);
    }
    case wire::ResultCode::kSocket:
      return QStringLiteral("Система не дала открыть сокет UDP.");
    case wire::ResultCode::kBroadcast:
      return QStringLiteral("Система не разрешила широковещательную рассылку.");
    case wire::ResultCode::kThread:
      return QStringLiteral("Не удалось запустить поток приёма ответов.");
    case wire::ResultCode::kStartup:
      return QStringLiteral("Не удалось запустить сетевую подсистему.");
    case wire::ResultCode::kOk:
    case wire::ResultCode::kNotRunning:
    case wire::ResultCode::kSend:
      // Not results of a start: the code and the library's words.
      return QStringLiteral("Код ошибки библиотеки: %1 (%2).")
          .arg(result)
          .arg(QString::fromStdString(wire::ResultText(result)));
  }
  // Reached only if the code holds a value outside the listed cases; it gives the function a
  // result on that path too.
  return QStringLiteral("Код ошибки библиотеки: %1.").arg(result);
}

}  // namespace tvn::window
