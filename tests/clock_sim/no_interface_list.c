/* no_interface_list.c - preloaded into clock_sim by its end-to-end test:
 * the interface list cannot be read, as in a service sandbox that forbids
 * netlink. */
#include <errno.h>
#include <net/if.h>
#include <stddef.h>

__attribute__((visibility("default"))) struct if_nameindex* if_nameindex(void) {
  errno = EPERM;
  return NULL;
}
