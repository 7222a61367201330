// start_failure.h - why the protocol library did not start, in the
// operator's words: the cause shown beneath "init fail".
//
// A pure function, called on the UI thread.
#ifndef TVN_CONFIG_WINDOW_START_FAILURE_H
#define TVN_CONFIG_WINDOW_START_FAILURE_H

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "config_window/port_owner.h"

namespace tvn::window {

// The cause of ethtablo_init's `result`.  `unknown_interfaces`: the chosen
// interface names the PC has none of; `port_owner`: the program holding the
// window's port when one is known (used for ETH_ERR_BIND).
QString StartFailureCause(int32_t result, const QStringList& unknown_interfaces,
                          const std::optional<PortOwner>& port_owner);

}  // namespace tvn::window

#endif  // TVN_CONFIG_WINDOW_START_FAILURE_H
