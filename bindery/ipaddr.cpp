// The data ports' current addresses: read from the interface list at each boot complete, then followed through
// netlink (one thread for IPv4, one for IPv6). Port 0 is eth1, port 1 eth2; eth0 never carries a portal and a
// link-local IPv6 address never becomes one.
#include "tgtmgr.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace {

constexpr size_t kRecvSize = 4096;

bool IsLinkLocal(const char *pc) { return strncmp(pc, "fe80", 4) == 0; }

void SetAddress(PTGTMGR pTm, IPCTXTYPE type, int iPort, bool bNew, const void *pAddr)
{
    char ac[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(type == CTX_IPV4 ? AF_INET : AF_INET6, pAddr, ac, sizeof ac)) {
        return;
    }
    if (type == CTX_IPV6 && IsLinkLocal(ac)) {
        return;
    }
    std::lock_guard lock(pTm->ipaddrMutex);
    if (type == CTX_IPV4) {
        if (bNew) {
            pTm->acIpv4Addr[iPort] = ac;
            mappingdebug(4, "New ipv4 address %s is at eth%d", ac, iPort + 1);
        } else {
            pTm->acIpv4Addr[iPort] = "x";
            mappingdebug(4, "Remove ipv4 addr %s", ac);
        }
        return;
    }
    if (bNew) {
        std::string bracketed = std::string("[") + ac + "]";
        if (pTm->acIpv6Addr[iPort] != bracketed) {
            pTm->acIpv6Addr[iPort] = bracketed;
            mappingdebug(1, "New IPv6 Address on DP%d = |%s|", iPort + 1, bracketed.c_str());
        }
    } else {
        pTm->acIpv6Addr[iPort] = "x";
        mappingdebug(1, "Remove IPv6 address from DP%d", iPort + 1);
    }
}

// One received buffer: every address message of a data port updates its slot.
void HandleMessages(PTGTMGR pTm, IPCTXTYPE type, const char *pBuf, size_t len)
{
    int iLen = static_cast<int>(len);
    for (auto *nh = reinterpret_cast<const nlmsghdr *>(pBuf); NLMSG_OK(nh, iLen); nh = NLMSG_NEXT(nh, iLen)) {
        if (nh->nlmsg_type == NLMSG_DONE) {
            break;
        }
        if (nh->nlmsg_type != RTM_NEWADDR && nh->nlmsg_type != RTM_DELADDR) {
            continue;
        }
        if (nh->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) {
            break;
        }
        auto *ifa = static_cast<const ifaddrmsg *>(NLMSG_DATA(nh));
        char acIf[IF_NAMESIZE] = {};
        if (!if_indextoname(ifa->ifa_index, acIf)) {
            continue;
        }
        int iPort = IpAddrPortOfInterface(acIf);
        if (iPort < 0) {
            continue;
        }
        int iAttrLen = static_cast<int>(IFA_PAYLOAD(nh));
        unsigned short want = type == CTX_IPV4 ? IFA_LOCAL : IFA_ADDRESS;
        size_t addrLen = type == CTX_IPV4 ? sizeof(in_addr) : sizeof(in6_addr);
        for (auto *rta = IFA_RTA(ifa); RTA_OK(rta, iAttrLen); rta = RTA_NEXT(rta, iAttrLen)) {
            if (rta->rta_type == want && RTA_PAYLOAD(rta) >= addrLen) {
                SetAddress(pTm, type, iPort, nh->nlmsg_type == RTM_NEWADDR, RTA_DATA(rta));
            }
        }
    }
}

void TgtMgrIpAddrThread(PTGTMGR pTm, IPADDRCTX *pCtx)
{
    const char *pcName = pCtx->type == CTX_IPV4 ? "IPv4" : "IPv6";
    mappingdebug(1, "%s Monitor thread start", pcName);
    auto buf = std::make_unique<char[]>(kRecvSize);
    for (;;) {
        pollfd fds[2] = {{pCtx->sock.get(), POLLIN, 0}, {pCtx->wake.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[1].revents) {
            break;
        }
        ssize_t n = recv(pCtx->sock.get(), buf.get(), kRecvSize, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR || errno == ENOBUFS)) {
            continue;
        }
        if (n < 1) {
            break;
        }
        HandleMessages(pTm, pCtx->type, buf.get(), static_cast<size_t>(n));
    }
    mappingdebug(1, "%s Address thread stopping", pcName);
}

} // namespace

int IpAddrPortOfInterface(std::string_view ifname)
{
    return ifname == "eth1" ? 0 : ifname == "eth2" ? 1 : -1;
}

void IpAddrStartWatch(PTGTMGR pTm)
{
    for (int i = 0; i < 2; ++i) {
        IPADDRCTX &ctx = pTm->ipctx[i];
        if (ctx.thread.joinable()) {
            continue;
        }
        ctx.type = i == 0 ? CTX_IPV4 : CTX_IPV6;
        ctx.sock = kg::UniqueFd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
        ctx.wake = kg::UniqueFd(eventfd(0, EFD_CLOEXEC));
        if (!ctx.sock || !ctx.wake) {
            mappingdebug(0, "IP monitor cannot run, no socket");
            ctx.sock.reset();
            ctx.wake.reset();
            continue;
        }
        sockaddr_nl sa{};
        sa.nl_family = AF_NETLINK;
        sa.nl_groups = ctx.type == CTX_IPV4 ? RTMGRP_IPV4_IFADDR : RTMGRP_IPV6_IFADDR;
        if (bind(ctx.sock.get(), reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
            mappingdebug(0, "Failed to bind socket");
            ctx.sock.reset();
            ctx.wake.reset();
            continue;
        }
        ctx.thread = std::thread(TgtMgrIpAddrThread, pTm, &ctx);
    }
}

void IpAddrStopWatch(PTGTMGR pTm)
{
    for (IPADDRCTX &ctx : pTm->ipctx) {
        if (!ctx.thread.joinable()) {
            continue;
        }
        uint64_t one = 1;
        if (write(ctx.wake.get(), &one, sizeof one) != sizeof one) {
            mappingdebug(0, "Failed to wake the address thread");
        }
        ctx.thread.join();
        ctx.sock.reset();
        ctx.wake.reset();
    }
}

void IpAddrGetCurrentAddrs(PTGTMGR pTm)
{
    ifaddrs *pRaw = nullptr;
    if (getifaddrs(&pRaw) != 0) {
        mappingdebug(0, "Failed to get current IP addresses");
        return;
    }
    std::unique_ptr<ifaddrs, void (*)(ifaddrs *)> list(pRaw, freeifaddrs);
    std::lock_guard lock(pTm->ipaddrMutex);
    for (int port = 0; port < kDataPorts; ++port) {
        std::string ifname = "eth" + std::to_string(port + 1);
        for (ifaddrs *p = pRaw; p; p = p->ifa_next) {
            if (p->ifa_addr == nullptr || ifname != p->ifa_name) {
                continue;
            }
            char ac[INET6_ADDRSTRLEN] = {};
            if (p->ifa_addr->sa_family == AF_INET) {
                if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(p->ifa_addr)->sin_addr, ac, sizeof ac)) {
                    pTm->acIpv4Addr[port] = ac;
                    mappingdebug(4, "ipv4 initial %s is %s", ifname.c_str(), ac);
                } else {
                    mappingdebug(0, "Failed to get initial ipv4 address for %s", ifname.c_str());
                }
            } else if (p->ifa_addr->sa_family == AF_INET6) {
                if (!inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(p->ifa_addr)->sin6_addr, ac, sizeof ac)) {
                    mappingdebug(0, "Failed to get initial ipv6 address for %s", ifname.c_str());
                } else if (!IsLinkLocal(ac)) {
                    pTm->acIpv6Addr[port] = std::string("[") + ac + "]";
                    mappingdebug(4, "ipv6 initial %s is %s", ifname.c_str(), ac);
                }
            }
        }
    }
}
