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

// Size of the one receive buffer; a datagram longer than this is cut off, and HandleMessages then
// walks only the messages that fit whole.
constexpr size_t kRecvSize = 4096;

// The data port of an address message's interface; -1 for any other interface.
int PortOfMessage(const ifaddrmsg *pIfa)
{
    // Zeroed so that the name is terminated even if if_indextoname fills it to IF_NAMESIZE - 1
    // characters.
    char acIf[IF_NAMESIZE] = {};
    // Fails for an index with no interface, for example one that has just been removed; such
    // messages are ignored.
    if (!if_indextoname(pIfa->ifa_index, acIf)) {
        return -1;
    }
    return IpAddrPortOfInterface(acIf);
}

// One received buffer: every address message of a data port updates its slot.
void HandleMessages(PTGTMGR pTm, IPCTXTYPE type, const char *pBuf, size_t len)
{
    int iLen = static_cast<int>(len);
    // One datagram can hold several messages: NLMSG_OK checks that the next header and its stated
    // length fit in what is left, and NLMSG_NEXT steps over it and lowers iLen to match.
    for (auto *nh = reinterpret_cast<const nlmsghdr *>(pBuf); NLMSG_OK(nh, iLen); nh = NLMSG_NEXT(nh, iLen)) {
        if (nh->nlmsg_type == NLMSG_DONE) {
            break;
        }
        if (nh->nlmsg_type != RTM_NEWADDR && nh->nlmsg_type != RTM_DELADDR) {
            continue;
        }
        // A message too short to hold its ifaddrmsg ends the whole buffer, since the later headers
        // can no longer be trusted.
        if (nh->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) {
            break;
        }
        auto *ifa = static_cast<const ifaddrmsg *>(NLMSG_DATA(nh));
        if (PortOfMessage(ifa) < 0) {
            continue;
        }
        int iAttrLen = static_cast<int>(IFA_PAYLOAD(nh));
        // Every attribute is passed on, and each handler keeps only its own attribute type, so a
        // message that has no address attribute changes nothing.
        for (auto *rta = IFA_RTA(ifa); RTA_OK(rta, iAttrLen); rta = RTA_NEXT(rta, iAttrLen)) {
            if (type == CTX_IPV4) {
                TgtMgrManageIpv4Changes(pTm, nh->nlmsg_type, ifa, rta);
            } else {
                TgtMgrManageIpv6Changes(pTm, nh->nlmsg_type, ifa, rta);
            }
        }
    }
}

void TgtMgrIpAddrThread(PTGTMGR pTm, IPADDRCTX *pCtx)
{
    const char *pcName = pCtx->type == CTX_IPV4 ? "IPv4" : "IPv6";
    mappingdebug(1, "%s Monitor thread start", pcName);
    auto buf = std::make_unique<char[]>(kRecvSize);
    // IpAddrStopWatch clears threadActive and then writes the wake eventfd, so a poll that waits
    // without a timeout still returns and the loop sees the flag.
    while (pCtx->threadActive) {
        pollfd fds[2] = {{pCtx->iSocket.get(), POLLIN, 0}, {pCtx->wake.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // A wake event ends the thread even when address messages are waiting too.
        if (fds[1].revents) {
            break;
        }
        ssize_t n = recv(pCtx->iSocket.get(), buf.get(), kRecvSize, MSG_DONTWAIT);
        // ENOBUFS means the kernel dropped messages because the socket queue overflowed; the
        // thread keeps listening, and the slots keep their last values.
        if (n < 0 && (errno == EAGAIN || errno == EINTR || errno == ENOBUFS)) {
            continue;
        }
        // A zero-length read or any other error ends the thread, and no one restarts it until
        // IpAddrStopWatch and IpAddrStartWatch run again.
        if (n < 1) {
            break;
        }
        HandleMessages(pTm, pCtx->type, buf.get(), static_cast<size_t>(n));
    }
    mappingdebug(1, "%s Address thread stopping", pcName);
}

} // namespace

// inet_ntop writes lowercase hex, so the text test catches an address such as fe80::1.
bool IpAddrIsLinkLocal(const char *pcAddr) { return strncmp(pcAddr, "fe80", 4) == 0; }

void TgtMgrManageIpv4Changes(PTGTMGR pTm, int iMsgType, const ifaddrmsg *pIfa, const rtattr *pRta)
{
    // IPv4 takes IFA_LOCAL, the interface's own address; on a point-to-point link IFA_ADDRESS
    // would hold the peer.
    if (pRta->rta_type != IFA_LOCAL || RTA_PAYLOAD(pRta) < sizeof(in_addr)) {
        return;
    }
    int iPort = PortOfMessage(pIfa);
    char ac[INET_ADDRSTRLEN] = {};
    if (iPort < 0 || !inet_ntop(AF_INET, RTA_DATA(pRta), ac, sizeof ac)) {
        return;
    }
    std::lock_guard lock(pTm->ipaddrMutex);
    if (iMsgType == RTM_NEWADDR) {
        pTm->acIpv4Addr[iPort] = ac;
        mappingdebug(4, "New ipv4 address %s is at eth%d", ac, iPort + 1);
    } else {
        // A removal writes "x" into the port's slot, whatever address the slot held at that time.
        pTm->acIpv4Addr[iPort] = "x";
        mappingdebug(4, "Remove ipv4 addr %s", ac);
    }
}

void TgtMgrManageIpv6Changes(PTGTMGR pTm, int iMsgType, const ifaddrmsg *pIfa, const rtattr *pRta)
{
    if (pRta->rta_type != IFA_ADDRESS || RTA_PAYLOAD(pRta) < sizeof(in6_addr)) {
        return;
    }
    int iPort = PortOfMessage(pIfa);
    char ac[INET6_ADDRSTRLEN] = {};
    if (iPort < 0 || !inet_ntop(AF_INET6, RTA_DATA(pRta), ac, sizeof ac) || IpAddrIsLinkLocal(ac)) {
        return;
    }
    std::lock_guard lock(pTm->ipaddrMutex);
    if (iMsgType == RTM_NEWADDR) {
        // The slot holds the bracketed form, for example 2001:db8::5 is stored as [2001:db8::5];
        // the scan in IpAddrGetCurrentAddrs stores the same form.
        std::string bracketed = std::string("[") + ac + "]";
        // Repeated new-address messages for an address already stored leave the slot as it is and
        // log nothing.
        if (pTm->acIpv6Addr[iPort] != bracketed) {
            pTm->acIpv6Addr[iPort] = bracketed;
            mappingdebug(1, "New IPv6 Address on DP%d = |%s|", iPort + 1, bracketed.c_str());
        }
    } else {
        pTm->acIpv6Addr[iPort] = "x";
        mappingdebug(1, "Remove IPv6 address from DP%d", iPort + 1);
    }
}

int IpAddrOpenSocket(IPADDRCTX *pCtx)
{
    pCtx->iSocket = kg::UniqueFd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!pCtx->iSocket) {
        mappingdebug(0, "IP monitor cannot run, no socket");
        return -1;
    }
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    // Each socket joins only its own family's address group, so the IPv4 thread and the IPv6
    // thread never see each other's messages.
    sa.nl_groups = pCtx->type == CTX_IPV4 ? RTMGRP_IPV4_IFADDR : RTMGRP_IPV6_IFADDR;
    if (bind(pCtx->iSocket.get(), reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        mappingdebug(0, "Failed to bind socket");
        // Closes the unbound socket so the context holds no socket after a failure;
        // IpAddrStartWatch then drops the eventfd as well.
        IpAddrCloseSocket(pCtx);
        return -1;
    }
    return 0;
}

void IpAddrCloseSocket(IPADDRCTX *pCtx) { pCtx->iSocket.reset(); }

int IpAddrPortOfInterface(std::string_view ifname)
{
    // Example: "eth1" gives 0, "eth2" gives 1, and "eth0" or any other name gives -1.
    return ifname == "eth1" ? 0 : ifname == "eth2" ? 1 : -1;
}

void IpAddrStartWatch(PTGTMGR pTm)
{
    // Context 0 watches IPv4 and context 1 IPv6; a context that already has a running thread is
    // skipped, and one that fails to set up leaves the other running.
    for (int i = 0; i < 2; ++i) {
        IPADDRCTX &ctx = pTm->ipctx[i];
        if (ctx.ipaddrThread.joinable()) {
            continue;
        }
        ctx.type = i == 0 ? CTX_IPV4 : CTX_IPV6;
        ctx.wake = kg::UniqueFd(eventfd(0, EFD_CLOEXEC));
        if (!ctx.wake) {
            mappingdebug(0, "IP monitor cannot run, no socket");
            continue;
        }
        if (IpAddrOpenSocket(&ctx) != 0) {
            ctx.wake.reset();
            continue;
        }
        // Set before the thread starts, so the loop's first test of the flag passes.
        ctx.threadActive = true;
        ctx.ipaddrThread = std::thread(TgtMgrIpAddrThread, pTm, &ctx);
    }
}

void IpAddrStopWatch(PTGTMGR pTm)
{
    for (IPADDRCTX &ctx : pTm->ipctx) {
        if (!ctx.ipaddrThread.joinable()) {
            continue;
        }
        // Order matters: clear the flag, wake the poll, join, and only then close both
        // descriptors, so that they never close while the thread is still polling them.
        ctx.threadActive = false;
        uint64_t one = 1;
        if (write(ctx.wake.get(), &one, sizeof one) != sizeof one) {
            mappingdebug(0, "Failed to wake the address thread");
        }
        ctx.ipaddrThread.join();
        IpAddrCloseSocket(&ctx);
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
    // The list is freed on every return path, including the one where the lock is held.
    std::unique_ptr<ifaddrs, void (*)(ifaddrs *)> list(pRaw, freeifaddrs);
    // Held for the whole scan, so the watcher threads cannot write a slot partway through it.
    std::lock_guard lock(pTm->ipaddrMutex);
    for (int port = 0; port < kDataPorts; ++port) {
        std::string ifname = "eth" + std::to_string(port + 1);
        // When an interface has several addresses of one family, the last one listed stays in the
        // slot; a family with no address leaves its slot unchanged.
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
                } else if (!IpAddrIsLinkLocal(ac)) {
                    pTm->acIpv6Addr[port] = std::string("[") + ac + "]";
                    mappingdebug(4, "ipv6 initial %s is %s", ifname.c_str(), ac);
                }
            }
        }
    }
}
