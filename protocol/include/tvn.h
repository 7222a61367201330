/* tvn.h - public C interface of the wall-clock protocol library.
 *
 * The library owns one protocol engine per process: one UDP socket, one
 * receiver thread, two callbacks into the host.  Requests are broadcast to
 * 255.255.255.255:5001, out of every usable IPv4 interface (or those named
 * in the environment variable TVN_INTERFACES, comma-separated, read by
 * ethtablo_init), and name the clock by MAC; answers come back only
 * through the callbacks.  Nothing is logged and nothing is thrown.
 *
 * Threads: ethtablo_init and ethtablo_deinit come from one controlling
 * thread, never from a callback.  The ten send functions may be called from
 * any thread, also concurrently and from inside a callback.  Callbacks run on
 * the library's receiver thread, one at a time, with no library lock held;
 * the pointers they get are valid only during the call.  Once
 * ethtablo_deinit has returned, no callback runs.
 *
 * No exception leaves a function of this interface: where memory runs out
 * inside one (the interface list is read at start and on sends), it
 * returns ETH_ERR_STARTUP (ethtablo_init), ETH_ERR_THREAD (ethtablo_deinit)
 * or ETH_ERR_SEND (the send functions), and nothing is left half done. */
#ifndef TVN_H
#define TVN_H

#include <stddef.h>
#include <stdint.h>

/* Export and calling-convention macros: the only platform switch here. */
#if defined(_WIN32)
#  define TVN_CALLBACK __stdcall
#  if defined(TVN_BUILDING_LIBRARY)
#    define TVN_API __declspec(dllexport)
#  else
#    define TVN_API
#  endif
#  define TVN_CALL __cdecl
#else
#  define TVN_CALLBACK
#  if defined(TVN_BUILDING_LIBRARY)
#    define TVN_API __attribute__((visibility("default")))
#  else
#    define TVN_API
#  endif
#  define TVN_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes: the numbers are part of the interface; 2 and 8..11 unused.
 * New codes are only ever added. */
#define ETH_OK 0
#define ETH_ERR_NOT_RUNNING 1 /* a send while the engine is not started */
#define ETH_ERR_STARTUP 3     /* the socket layer could not be started */
#define ETH_ERR_SOCKET 4      /* the UDP socket could not be created */
#define ETH_ERR_BIND 5        /* the local port could not be bound, or
                                 ethtablo_init while already started */
#define ETH_ERR_BROADCAST 6   /* broadcast could not be enabled */
#define ETH_ERR_THREAD 7      /* the stop signal or receiver thread failed */
#define ETH_ERR_SEND 12       /* the datagram left on no interface */
#define ETH_ERR_INTERFACE 13  /* TVN_INTERFACES names an unknown interface */

/* Packet types, byte 6 of every datagram. */
#define ETH_CMD_SEARCH 1
#define ETH_ANS_INFO 2
#define ETH_CMD_GET_INFO 3
#define ETH_CMD_GET_NET 4
#define ETH_ANS_NET 5
#define ETH_CMD_SET_NET 6
#define ETH_CMD_GET_NV 7
#define ETH_ANS_NV 8
#define ETH_CMD_SET_NV 9
#define ETH_CMD_GET_CONFIG 10
#define ETH_ANS_CONFIG 11
#define ETH_CMD_SET_CONFIG 12
#define ETH_CMD_GET_DATETIME 13
#define ETH_ANS_DATETIME 14
#define ETH_CMD_SET_DATETIME 15
#define ETH_ANS_STATE 101
#define ETH_ANS_AUX 102
#define ETH_BAD_PASS 200

/* A MAC address, byte 0 first (the first group of "00:11:22:33:44:55"). */
typedef struct ethtablo_mac {
  uint8_t bytes[6];
} ethtablo_mac;

/* One device-info answer, laid out at the offsets of the datagram. */
typedef struct ethtablo_info {
  ethtablo_mac mac;      /* 0: the clock that answered */
  uint8_t reserved[2];   /* 6: always zero */
  char name[32];         /* 8: at most 31 bytes, zero-ended, rest zero */
  uint8_t ip[4];         /* 40: first number of the dotted form first */
  uint8_t mask[4];       /* 44 */
  uint8_t gateway[4];    /* 48 */
  uint16_t version;      /* 52: high byte major, low byte minor */
  uint16_t versionDate;  /* 54: days since 2000-01-01 */
} ethtablo_info;

#if defined(__cplusplus)
#  define TVN_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#  define TVN_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
TVN_STATIC_ASSERT(sizeof(ethtablo_mac) == 6, "ethtablo_mac is 6 bytes");
TVN_STATIC_ASSERT(sizeof(ethtablo_info) == 56, "ethtablo_info is 56 bytes");
TVN_STATIC_ASSERT(offsetof(ethtablo_info, reserved) == 6, "reserved at 6");
TVN_STATIC_ASSERT(offsetof(ethtablo_info, name) == 8, "name at 8");
TVN_STATIC_ASSERT(offsetof(ethtablo_info, ip) == 40, "ip at 40");
TVN_STATIC_ASSERT(offsetof(ethtablo_info, mask) == 44, "mask at 44");
TVN_STATIC_ASSERT(offsetof(ethtablo_info, gateway) == 48, "gateway at 48");
TVN_STATIC_ASSERT(offsetof(ethtablo_info, version) == 52, "version at 52");
TVN_STATIC_ASSERT(offsetof(ethtablo_info, versionDate) == 54,
                  "versionDate at 54");

/* Receives every ETH_ANS_INFO answer. */
typedef void(TVN_CALLBACK* ethtablo_info_callback)(void* user_value,
                                                    const ethtablo_info* info);
/* Receives the other forwarded answers: the datagram as received, zero
 * padded to 511 bytes (its length is not passed). */
typedef void(TVN_CALLBACK* ethtablo_answer_callback)(void* user_value,
                                                      const uint8_t* answer);

/* Starts the engine on local_port (all local addresses).  Callbacks may be
 * null.  Returns ETH_OK, ETH_ERR_STARTUP (also when memory ran out),
 * ETH_ERR_INTERFACE (TVN_INTERFACES names an interface this PC does not
 * have), ETH_ERR_SOCKET, ETH_ERR_BIND, ETH_ERR_BROADCAST or ETH_ERR_THREAD.  While started it returns
 * ETH_ERR_BIND and leaves the running engine alone. */
TVN_API int32_t TVN_CALL ethtablo_init(uint16_t local_port, void* user_value,
                                       ethtablo_info_callback info_callback,
                                       ethtablo_answer_callback answer_callback);

/* Stops the engine and joins the receiver; afterwards no callback runs.
 * Harmless when not started.  ETH_OK; ETH_ERR_THREAD only if the system
 * refused the stop itself (a lock it could not take). */
TVN_API int32_t TVN_CALL ethtablo_deinit(void);

/* The send functions return ETH_OK once the datagram has left on at least
 * one interface, ETH_ERR_NOT_RUNNING before init / after deinit,
 * ETH_ERR_SEND when it left on none (also when memory ran out before it was
 * sent).  None waits for an answer. */
TVN_API int32_t TVN_CALL ethtablo_search(void);
TVN_API int32_t TVN_CALL ethtablo_get_info(ethtablo_mac mac);
TVN_API int32_t TVN_CALL ethtablo_get_net(ethtablo_mac mac);
/* name: zero-ended; at most its first 31 bytes are sent; null sends an
 * empty name.  ip/mask/gateway: the four numbers in memory order. */
TVN_API int32_t TVN_CALL ethtablo_set_net(ethtablo_mac mac, const char* name,
                                          uint32_t ip, uint32_t mask,
                                          uint32_t gateway, uint32_t password);
TVN_API int32_t TVN_CALL ethtablo_get_nv(ethtablo_mac mac);
TVN_API int32_t TVN_CALL ethtablo_set_nv(ethtablo_mac mac, uint32_t value,
                                         uint32_t password);
TVN_API int32_t TVN_CALL ethtablo_get_config(ethtablo_mac mac);
TVN_API int32_t TVN_CALL ethtablo_set_config(ethtablo_mac mac,
                                             uint32_t config_a,
                                             uint16_t config_b,
                                             uint16_t config_c,
                                             uint32_t password);
TVN_API int32_t TVN_CALL ethtablo_get_datetime(ethtablo_mac mac);
/* time: seconds since 2000-01-01 00:00:00 local time. */
TVN_API int32_t TVN_CALL ethtablo_set_datetime(ethtablo_mac mac, uint32_t time,
                                               uint32_t password);

#ifdef __cplusplus
}
#endif

#endif /* TVN_H */
