// config_window_start_failure_test.cpp - the cause beneath "init fail" for
// each result of a failed start.
#include <gtest/gtest.h>

#include <optional>

#include "config_window/start_failure.h"
#include "tvn.h"

namespace tvn::window {
namespace {

// Each row gives StartFailureCause a result code, the unknown interface names and the port's
// owner, if one was found, and holds the whole message it must return. The comparison covers the
// full text, so a change of wording in the code needs the same change here.
TEST(StartFailureCauseTest, NamesTheCauseOfEachResult) {
  // Passed with ETH_ERR_BIND, where the message must name it, and with the unlisted code 99, where
  // the owner must not show up.
  const PortOwner control{4242, "tvrn_control"};
  struct Case {
    int32_t result;
    QStringList unknown;
    std::optional<PortOwner> owner;
    const char* expected;
  };
  // The shared ending of the interface messages. The loop appends it to the ETH_ERR_INTERFACE
  // rows, which is why their own texts end in a space.
  const char* where =
      "Интерфейсы выбирают параметр --interface, ключ Interfaces в "
      "tvrn_config.ini и переменная окружения TVN_INTERFACES.";
  const Case cases[] = {
      {ETH_ERR_BIND, {}, control,
       "Порт UDP 5002 занят другой программой: tvrn_control (PID 4242). "
       "Закройте её и запустите окно снова."},
      {ETH_ERR_BIND, {}, std::nullopt,
       "Порт UDP 5002 занят другой программой (например, tvrn_control или "
       "вторым окном). Закройте её и запустите окно снова."},
      {ETH_ERR_INTERFACE, {}, std::nullopt,
       "Выбранного сетевого интерфейса нет на этом компьютере. "},
      {ETH_ERR_INTERFACE, {QStringLiteral("eth7")}, std::nullopt,
       "На этом компьютере нет сетевого интерфейса eth7. "},
      {ETH_ERR_INTERFACE, {QStringLiteral("eth7"), QStringLiteral("wlan3")},
       std::nullopt, "На этом компьютере нет сетевых интерфейсов eth7, wlan3. "},
      {ETH_ERR_SOCKET, {}, std::nullopt, "Система не дала открыть сокет UDP."},
      {ETH_ERR_BROADCAST, {}, std::nullopt,
       "Система не разрешила широковещательную рассылку."},
      {ETH_ERR_THREAD, {}, std::nullopt,
       "Не удалось запустить поток приёма ответов."},
      {ETH_ERR_STARTUP, {}, std::nullopt,
       "Не удалось запустить сетевую подсистему."},
      {99, {}, control, "Код ошибки библиотеки: 99."},
      {ETH_ERR_SEND, {}, std::nullopt,
       "Код ошибки библиотеки: 12 (the request left on no network interface)."},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    QString expected = QString::fromUtf8(c.expected);
    if (c.result == ETH_ERR_INTERFACE) expected += QString::fromUtf8(where);
    // Both sides become UTF-8 std::string, which gtest can print when they differ.
    EXPECT_EQ(StartFailureCause(c.result, c.unknown, c.owner).toStdString(),
              expected.toStdString())
        << "case " << i;
  }
}

}  // namespace
}  // namespace tvn::window
