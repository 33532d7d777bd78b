// Benchmark helper: "restgate_parse_bench [ROUNDS]". Request bodies of 1 MiB in every shape that costs the parse the
// most (the smallest values, empty containers, distinct keys, one key again and again, nesting, one long text, texts
// and keys just too long to be held inside their string), each read as restgate reads a body (64 levels, 2 MiB of
// reckoned memory) and read whole with the memory bound lifted (what the parse itself costs, body byte for body
// byte); the median of the rounds, and the worst shape. Beside the time, the heap each read really took (every block
// the allocator handed out, with its own header), at its peak and held by the document made, against what restgate
// reckoned for it: the reckoning is an upper bound of both.
#include "jsonbody.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace {

// The heap taken by the blocks handed out while `tCounting`: each block's usable size and the allocator's header.
long long gHeld = 0;
long long gPeak = 0;
bool gCounting = false;

long long Footprint(void *p) { return static_cast<long long>(malloc_usable_size(p) + sizeof(std::size_t)); }

} // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete" // (blocks of malloc, given back by free)
void *operator new(std::size_t n)
{
    void *p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    if (gCounting) {
        gHeld += Footprint(p);
        gPeak = std::max(gPeak, gHeld);
    }
    return p;
}
void operator delete(void *p) noexcept
{
    if (p != nullptr && gCounting) {
        gHeld -= Footprint(p);
    }
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept { operator delete(p); }

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kBody = 1u << 20;

// `open`, then `item(i)` for i = 0, 1, ... while they fit in 1 MiB, then `close`.
std::string BodyOf(const std::string &open, const std::function<std::string(std::size_t)> &item, const std::string &close,
                   const std::string &separator = ",")
{
    std::string body = open;
    for (std::size_t i = 0;; ++i) {
        std::string next = (i == 0 ? "" : separator) + item(i);
        if (body.size() + next.size() + close.size() > kBody) {
            break;
        }
        body += next;
    }
    return body + close;
}

std::string Key(std::size_t i)
{
    std::string key;
    for (int d = 0; d < 4; ++d, i /= 36) {
        key += "0123456789abcdefghijklmnopqrstuvwxyz"[i % 36];
    }
    return key;
}

const char *Outcome(restgate::JsonBodyFault f)
{
    switch (f) {
    case restgate::JsonBodyFault::none:
        return "read";
    case restgate::JsonBodyFault::syntax:
        return "not JSON";
    case restgate::JsonBodyFault::tooDeep:
        return "too deep";
    case restgate::JsonBodyFault::tooLarge:
        return "past its memory";
    }
    return "?";
}

// What one read took of the heap, against what it reckoned.
struct Heap {
    long long peak = 0;
    long long held = 0; // by the document made (nothing for a body refused)
    std::size_t reckoned = 0;
};

double MedianMs(int rounds, const std::string &body, const restgate::JsonBodyLimits &limits,
                restgate::JsonBodyFault &fault, Heap &heap)
{
    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r) {
        gHeld = gPeak = 0;
        gCounting = true;
        const auto start = Clock::now();
        restgate::JsonBody read = restgate::ParseJsonBody(body, limits);
        const long long held = gHeld;
        read.value.reset(); // the document's end is part of its cost
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        gCounting = false;
        fault = read.fault;
        heap = {gPeak, held, read.reckoned};
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// The heap against the reckoning: the larger of peak and held, as a part of what was reckoned.
double Share(const Heap &h)
{
    return h.reckoned == 0 ? 0 : static_cast<double>(std::max(h.peak, h.held)) / static_cast<double>(h.reckoned);
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const struct {
        const char *name;
        std::string body;
    } shapes[] = {
        {"[0,0,...]", BodyOf("[", [](std::size_t) { return std::string("0"); }, "]")},
        {"[{},{},...]", BodyOf("[", [](std::size_t) { return std::string("{}"); }, "]")},
        {"[[],[],...]", BodyOf("[", [](std::size_t) { return std::string("[]"); }, "]")},
        {"[\"\",\"\",...]", BodyOf("[", [](std::size_t) { return std::string("\"\""); }, "]")},
        {"texts of 16", BodyOf("[", [](std::size_t) { return "\"" + std::string(16, 'x') + "\""; }, "]")},
        {"texts of 31", BodyOf("[", [](std::size_t) { return "\"" + std::string(31, 'x') + "\""; }, "]")},
        {"texts of 32", BodyOf("[", [](std::size_t) { return "\"" + std::string(32, 'x') + "\""; }, "]")},
        {"distinct keys", BodyOf("{", [](std::size_t i) { return "\"" + Key(i) + "\":0"; }, "}")},
        {"keys of 16", BodyOf("{", [](std::size_t i) { return "\"" + std::string(12, 'k') + Key(i) + "\":0"; }, "}")},
        {"keys and texts", BodyOf("{", [](std::size_t i) { return "\"" + Key(i) + "\":\"" + std::string(16, 'x') + "\""; }, "}")},
        {"keys and {}", BodyOf("{", [](std::size_t i) { return "\"" + Key(i) + "\":{}"; }, "}")},
        {"one key again", BodyOf("{", [](std::size_t) { return std::string("\"a\":0"); }, "}")},
        {"[[[...", std::string(kBody, '[')},
        {"{\"a\":{\"a\":...", BodyOf("", [](std::size_t) { return std::string("{\"a\":"); }, "", "")},
        {"one text", "\"" + std::string(kBody - 2, 'x') + "\""},
    };
    restgate::JsonBodyLimits lifted;
    lifted.memory = std::numeric_limits<std::size_t>::max();
    double worst = 0;
    double worstWhole = 0;
    double worstShare = 0;
    const char *worstName = "";
    const char *worstWholeName = "";
    const char *worstShareName = "";
    for (const auto &s : shapes) {
        restgate::JsonBodyFault bounded{};
        restgate::JsonBodyFault whole{};
        Heap boundedHeap;
        Heap wholeHeap;
        const double ms = MedianMs(rounds, s.body, {}, bounded, boundedHeap);
        const double wholeMs = MedianMs(rounds, s.body, lifted, whole, wholeHeap);
        std::printf("%-16s %8zu bytes: as restgate reads it %7.2f ms (%s); read whole %7.2f ms (%s)\n", s.name,
                    s.body.size(), ms, Outcome(bounded), wholeMs, Outcome(whole));
        std::printf("%-16s heap (peak, held) against the reckoning: as restgate reads it %lld, %lld of %zu bytes "
                    "(%.2f); read whole %lld, %lld of %zu bytes (%.2f)\n", "", boundedHeap.peak, boundedHeap.held,
                    boundedHeap.reckoned, Share(boundedHeap), wholeHeap.peak, wholeHeap.held, wholeHeap.reckoned,
                    Share(wholeHeap));
        if (ms > worst) {
            worst = ms;
            worstName = s.name;
        }
        if (wholeMs > worstWhole) {
            worstWhole = wholeMs;
            worstWholeName = s.name;
        }
        for (const Heap &h : {boundedHeap, wholeHeap}) {
            if (Share(h) > worstShare) {
                worstShare = Share(h);
                worstShareName = s.name;
            }
        }
    }
    std::printf("1 MiB bodies, the worst shape (median of %d rounds): %.2f ms as restgate reads it (%s), %.2f ms read "
                "whole (%s); the heap at most %.2f of the reckoning (%s; at most 1.00: the reckoning is a bound)\n",
                rounds, worst, worstName, worstWhole, worstWholeName, worstShare, worstShareName);
    return 0;
}
