// network_guard.cpp - linked into every test that opens sockets: refuses to
// run unless the process sits in a private network namespace that has only
// loopback, so a test started by hand cannot broadcast onto a real network.
#include <net/if.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct NetworkGuard {
  NetworkGuard() {
    struct if_nameindex* interfaces = if_nameindex();
    if (interfaces == nullptr) {
      // Without the list nothing shows that the network is private.
      std::fprintf(stderr,
                   "refusing to run: cannot list the network interfaces; run "
                   "this program through scripts/netns_run.sh\n");
      std::_Exit(3);
    }
    for (const struct if_nameindex* i = interfaces; i->if_index != 0; ++i) {
      if (std::strcmp(i->if_name, "lo") != 0) {
        std::fprintf(stderr,
                     "refusing to run: interface %s is present; run this test "
                     "through scripts/netns_run.sh\n",
                     i->if_name);
        std::_Exit(3);
      }
    }
    if_freenameindex(interfaces);
  }
};

const NetworkGuard guard;

}  // namespace
