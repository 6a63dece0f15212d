// ipv4_host.cpp - whether a text names an IPv4 address that can stand for a
// single host.
#include "export.h"
#include "orvex-ui-util.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>

// 1 for an address that inet_aton() accepts (in any of its forms) and that
// is neither multicast (224 to 239 in the first octet), nor all zeros, nor
// the limited broadcast of all ones; 0 otherwise and for a null pointer.
ORVEX_EXPORT int valid_ipv4_hostaddr(const char *addr) noexcept
{
    if (!addr) {
        errno = EINVAL;
        return 0;
    }
    struct in_addr in;
    if (inet_aton(addr, &in) == 0)
        return 0;
    uint32_t a = ntohl(in.s_addr); // first octet most significant
    if ((a >> 28) == 0xE || a == 0 || a == UINT32_MAX)
        return 0;
    return 1;
}
