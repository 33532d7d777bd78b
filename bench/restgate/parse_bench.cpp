// Benchmark helper: "restgate_parse_bench [ROUNDS]". Request bodies of 1 MiB in every shape that costs the parse the
// most (the smallest values, empty containers, distinct keys, one key again and again, nesting, one long text), each
// read as restgate reads a body (64 levels, 2 MiB of reckoned memory) and read whole with the memory bound lifted
// (what the parse itself costs, body byte for body byte); the median of the rounds, and the worst shape.
#include "jsonbody.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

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

double MedianMs(int rounds, const std::string &body, const restgate::JsonBodyLimits &limits,
                restgate::JsonBodyFault &fault)
{
    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        restgate::JsonBody read = restgate::ParseJsonBody(body, limits);
        read.value.reset(); // the document's end is part of its cost
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        fault = read.fault;
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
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
        {"distinct keys", BodyOf("{", [](std::size_t i) { return "\"" + Key(i) + "\":0"; }, "}")},
        {"one key again", BodyOf("{", [](std::size_t) { return std::string("\"a\":0"); }, "}")},
        {"[[[...", std::string(kBody, '[')},
        {"{\"a\":{\"a\":...", BodyOf("", [](std::size_t) { return std::string("{\"a\":"); }, "", "")},
        {"one text", "\"" + std::string(kBody - 2, 'x') + "\""},
    };
    restgate::JsonBodyLimits lifted;
    lifted.memory = std::numeric_limits<std::size_t>::max();
    double worst = 0;
    double worstWhole = 0;
    const char *worstName = "";
    const char *worstWholeName = "";
    for (const auto &s : shapes) {
        restgate::JsonBodyFault bounded{};
        restgate::JsonBodyFault whole{};
        const double ms = MedianMs(rounds, s.body, {}, bounded);
        const double wholeMs = MedianMs(rounds, s.body, lifted, whole);
        std::printf("%-16s %8zu bytes: as restgate reads it %7.2f ms (%s); read whole %7.2f ms (%s)\n", s.name,
                    s.body.size(), ms, Outcome(bounded), wholeMs, Outcome(whole));
        if (ms > worst) {
            worst = ms;
            worstName = s.name;
        }
        if (wholeMs > worstWhole) {
            worstWhole = wholeMs;
            worstWholeName = s.name;
        }
    }
    std::printf("1 MiB bodies, the worst shape (median of %d rounds): %.2f ms as restgate reads it (%s), %.2f ms read "
                "whole (%s)\n", rounds, worst, worstName, worstWhole, worstWholeName);
    return 0;
}
