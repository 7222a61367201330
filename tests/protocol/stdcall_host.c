/* stdcall_host.c - a Windows host written in C, as the many existing hosts
 * are: loads tvn.dll by name beside itself, binds its exports by name,
 * makes a million calls into it and takes thousands of answers through
 * stdcall callbacks.  A caller and a library that disagreed on who removes
 * the arguments would shift the stack on every call; the canaries and the
 * results below would show it long before the end.
 *
 * Usage: tvn_stdcall_host DLL-NAME   (exit code 0 when all went well) */
#include <winsock2.h>
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "tvn.h"

#define CALLS 1000000
#define ANSWERS 5000
#define BATCH 500

typedef int32_t(TVN_CALL* init_fn)(uint16_t, void*, ethtablo_info_callback,
                                   ethtablo_answer_callback);
typedef int32_t(TVN_CALL* plain_fn)(void);
typedef int32_t(TVN_CALL* mac_fn)(ethtablo_mac);
typedef int32_t(TVN_CALL* set_net_fn)(ethtablo_mac, const char*, uint32_t,
                                      uint32_t, uint32_t, uint32_t);
typedef int32_t(TVN_CALL* set_nv_fn)(ethtablo_mac, uint32_t, uint32_t);
typedef int32_t(TVN_CALL* set_config_fn)(ethtablo_mac, uint32_t, uint16_t,
                                         uint16_t, uint32_t);

struct host_state {
  uint32_t canary_before;
  volatile LONG infos;
  volatile LONG answers;
  volatile LONG wrong;
  uint32_t canary_after;
};

static const uint32_t kCanary = 0xC0FFEE11u;

static void TVN_CALLBACK on_info(void* user_value, const ethtablo_info* info) {
  struct host_state* state = (struct host_state*)user_value;
  if (state->canary_before != kCanary || info->mac.bytes[0] != 0x02)
    InterlockedIncrement(&state->wrong);
  InterlockedIncrement(&state->infos);
}

static void TVN_CALLBACK on_answer(void* user_value, const uint8_t* answer) {
  struct host_state* state = (struct host_state*)user_value;
  if (state->canary_after != kCanary || answer[6] != ETH_ANS_DATETIME)
    InterlockedIncrement(&state->wrong);
  InterlockedIncrement(&state->answers);
}

static FARPROC bind_export(HMODULE library, const char* name) {
  FARPROC address = GetProcAddress(library, name);
  if (address == NULL) {
    fprintf(stderr, "missing export %s\n", name);
    ExitProcess(2);
  }
  return address;
}

/* Waits until the callbacks have seen `total` answers or 10 s passed. */
static int wait_for(struct host_state* state, LONG total) {
  int waited;
  for (waited = 0; waited < 10000; waited += 5) {
    if (state->infos + state->answers >= total) return 1;
    Sleep(5);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: tvn_stdcall_host DLL-NAME\n");
    return 2;
  }
  HMODULE library = LoadLibraryExA(
      argv[1], NULL,
      LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == NULL) {
    fprintf(stderr, "cannot load %s: %lu\n", argv[1], GetLastError());
    return 2;
  }
  /* ISO C has no cast between function pointer types of different
   * signatures without a warning; FARPROC is cast once here. */
  init_fn init = (init_fn)(void (*)(void))bind_export(library, "ethtablo_init");
  plain_fn deinit = (plain_fn)(void (*)(void))bind_export(library, "ethtablo_deinit");
  plain_fn search = (plain_fn)(void (*)(void))bind_export(library, "ethtablo_search");
  mac_fn get_info = (mac_fn)(void (*)(void))bind_export(library, "ethtablo_get_info");
  set_net_fn set_net = (set_net_fn)(void (*)(void))bind_export(library, "ethtablo_set_net");
  set_nv_fn set_nv = (set_nv_fn)(void (*)(void))bind_export(library, "ethtablo_set_nv");
  set_config_fn set_config =
      (set_config_fn)(void (*)(void))bind_export(library, "ethtablo_set_config");

  volatile uint32_t stack_canary = kCanary;
  const ethtablo_mac mac = {{2, 0, 0, 0, 0, 1}};
  long i;
  /* A million calls of every argument shape while the engine is stopped:
   * each returns at once, and a mismatch of conventions moves the stack. */
  for (i = 0; i < CALLS; ++i) {
    int32_t result;
    switch (i % 5) {
      case 0: result = search(); break;
      case 1: result = get_info(mac); break;
      case 2: result = set_net(mac, "Hall", 1, 2, 3, 4); break;
      case 3: result = set_nv(mac, 5, 6); break;
      default: result = set_config(mac, 7, 8, 9, 10); break;
    }
    if (result != ETH_ERR_NOT_RUNNING || stack_canary != kCanary) {
      fprintf(stderr, "call %ld: result %d, canary %08X\n", i, (int)result,
              (unsigned)stack_canary);
      return 1;
    }
  }

  /* Thousands of answers through the stdcall callbacks. */
  struct host_state state = {kCanary, 0, 0, 0, kCanary};
  if (init(5002, &state, on_info, on_answer) != ETH_OK) {
    fprintf(stderr, "ethtablo_init failed\n");
    return 1;
  }
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET clock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  struct sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons(5002);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  uint8_t info[56], confirmation[8];
  memset(info, 0, sizeof info);
  memset(confirmation, 0, sizeof confirmation);
  info[0] = confirmation[0] = 0x02;
  info[6] = ETH_ANS_INFO;
  confirmation[6] = ETH_ANS_DATETIME;
  LONG sent = 0;
  while (sent < ANSWERS) {
    int k;
    for (k = 0; k < BATCH; ++k, ++sent) {
      const int is_info = sent % 2 == 0;
      sendto(clock, (const char*)(is_info ? info : confirmation),
             is_info ? (int)sizeof info : (int)sizeof confirmation, 0,
             (const struct sockaddr*)&to, sizeof to);
    }
    if (!wait_for(&state, sent)) break;
  }
  deinit();
  closesocket(clock);
  WSACleanup();
  FreeLibrary(library);

  printf("%d calls, %ld infos and %ld answers through stdcall callbacks\n",
         CALLS, (long)state.infos, (long)state.answers);
  if (state.wrong != 0 || state.infos + state.answers != ANSWERS ||
      state.canary_before != kCanary || state.canary_after != kCanary ||
      stack_canary != kCanary) {
    fprintf(stderr, "FAILED: %ld wrong, %ld of %d delivered\n",
            (long)state.wrong, (long)(state.infos + state.answers), ANSWERS);
    return 1;
  }
  return 0;
}
