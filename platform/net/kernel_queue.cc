// kernel_queue.cc -- the kernel's unsent queue of a socket.
#include "platform/net/kernel_queue.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace pilo::net {

int unsent_in_kernel(int fd) {
  int n = 0;
#ifdef SIOCOUTQNSD
  if (ioctl(fd, SIOCOUTQNSD, &n) == 0) return n;
#endif
  if (ioctl(fd, SIOCOUTQ, &n) == 0) return n;
  return 0;
}

}  // namespace pilo::net
