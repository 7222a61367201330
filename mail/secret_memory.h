// secret_memory.h - the password in memory: overwriting the buffers that
// held it, and keeping the process's memory out of core dumps and away
// from other processes of the same user.
//
// Used on the console tool's main thread while the settings are read and
// the mail is sent.  The Linux call lives in secret_memory_linux.cpp, the
// Windows build's (nothing to do) in secret_memory_win32.cpp.
#ifndef TVN_MAIL_SECRET_MEMORY_H
#define TVN_MAIL_SECRET_MEMORY_H

#include <cstddef>
#include <string>

namespace tvn::mail {

// Overwrites `size` bytes at `text` with zeros in a way the compiler may
// not leave out, although nothing reads them afterwards.
inline void Wipe(char* text, std::size_t size) {
  volatile char* byte = text;
  while (size-- > 0) *byte++ = 0;
}

// Overwrites the bytes `text` holds; its size stays.
inline void Wipe(std::string& text) { Wipe(text.data(), text.size()); }

// Marks the process so that no core dump and no other process of the same
// user can read its memory while it holds a password; stays so for the
// rest of the run, since freed memory may still hold pieces of it.
void KeepSecretsOutOfDumps();

}  // namespace tvn::mail

#endif  // TVN_MAIL_SECRET_MEMORY_H
