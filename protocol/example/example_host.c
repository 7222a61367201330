/* example_host.c - a foreign host of libtvn.so in plain C: loads the library
 * at run time, binds the exports by name, searches for clocks and prints
 * every device-info answer that arrives within a few seconds.
 *
 * Usage: tvn_example_host [library-path [seconds]] */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "tvn.h"

typedef int32_t (*init_fn)(uint16_t, void*, ethtablo_info_callback,
                           ethtablo_answer_callback);
typedef int32_t (*plain_fn)(void);

/* ISO C has no cast from an object pointer to a function pointer. */
static void bind_export(void* library, const char* name, void* function) {
  void* address = dlsym(library, name);
  memcpy(function, &address, sizeof address);
}

static void TVN_CALLBACK print_info(void* user_value, const ethtablo_info* info) {
  int* count = (int*)user_value;
  const uint8_t* m = info->mac.bytes;
  ++*count;
  printf("%02X:%02X:%02X:%02X:%02X:%02X  %u.%u.%u.%u  v%u.%02u  %s\n", m[0],
         m[1], m[2], m[3], m[4], m[5], info->ip[0], info->ip[1], info->ip[2],
         info->ip[3], info->version >> 8, info->version & 0xFFu, info->name);
  fflush(stdout);
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "libtvn.so.1";
  const int seconds = argc > 2 ? atoi(argv[2]) : 2;
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 2;
  }
  init_fn init;
  plain_fn deinit, search;
  bind_export(library, "ethtablo_init", &init);
  bind_export(library, "ethtablo_deinit", &deinit);
  bind_export(library, "ethtablo_search", &search);
  if (init == NULL || deinit == NULL || search == NULL) {
    fprintf(stderr, "%s lacks the ethtablo_ exports\n", path);
    return 2;
  }
  int count = 0;
  int32_t result = init(5002, &count, print_info, NULL);
  if (result != ETH_OK) {
    fprintf(stderr, "ethtablo_init failed: %d\n", (int)result);
    return 1;
  }
  result = search();
  if (result == ETH_OK) {
    struct timespec pause = {seconds, 0};
    nanosleep(&pause, NULL);
  } else {
    fprintf(stderr, "ethtablo_search failed: %d\n", (int)result);
  }
  deinit(); /* no callback runs after this: count is stable */
  printf("%d clock(s) answered\n", count);
  dlclose(library);
  return result == ETH_OK ? 0 : 1;
}
