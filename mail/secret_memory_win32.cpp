// secret_memory_win32.cpp - KeepSecretsOutOfDumps on Windows: nothing is
// done here; whether a crash leaves a dump follows the system's error
// reporting settings.
#include "mail/secret_memory.h"

namespace tvn::mail {

void KeepSecretsOutOfDumps() {}

}  // namespace tvn::mail
