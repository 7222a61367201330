// secret_memory_linux.cpp - KeepSecretsOutOfDumps on Linux: the process is
// made not dumpable, which also keeps debuggers of the same user out.
#include <sys/prctl.h>

#include "mail/secret_memory.h"

namespace tvn::mail {

void KeepSecretsOutOfDumps() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace tvn::mail
