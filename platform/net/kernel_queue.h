// kernel_queue.h -- what the kernel still holds of a socket's output.
#ifndef PILO_PLATFORM_NET_KERNEL_QUEUE_H
#define PILO_PLATFORM_NET_KERNEL_QUEUE_H

namespace pilo::net {

// Bytes still in the kernel's send queue of socket fd and not yet sent
// (ioctl SIOCOUTQNSD, else SIOCOUTQ), or 0 when it cannot be told (then
// the bytes count as gone).
int unsent_in_kernel(int fd);

}  // namespace pilo::net

#endif  // PILO_PLATFORM_NET_KERNEL_QUEUE_H
