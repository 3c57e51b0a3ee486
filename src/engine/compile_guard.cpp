#include "compile_guard.h"

#include <alloca.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <regex>
#include <string>

#include "thread_stack.h"

namespace compile_guard {

namespace {

// Left free below a compile's own descent, for what the library calls at its
// deepest (allocation, the locale's facets) and the frames of its caller.
constexpr size_t compileReserve = 64u << 10;
// Several times what a term's frames take in any build here (about a hundred
// bytes optimised, three times that under AddressSanitizer): a key that fits
// on this figure is compiled without measuring, which is every key on a
// thread with the usual 8 MiB.
constexpr size_t assumedBytesPerDepth = 1024;
// The probes' stack is measured by marking this much below the measuring
// frame, a few times their deepest use in any build here.
constexpr size_t markedBytes = 128u << 10;
constexpr unsigned char mark = 0xa5;

// Marks `bytes` of the stack below the caller's frame, or tells how many of
// them, from the top, no longer hold the mark: called twice from one frame,
// it sees the same bytes. (Memory checkers see the second call read what the
// stack left behind; only keys that come near the end of the stack get here.)
__attribute__((noinline)) size_t markedDepth(size_t bytes, bool marking)
{
    unsigned char* area = static_cast<unsigned char*>(alloca(bytes));
    asm volatile("" : : "r"(area) : "memory");
    if (marking) {
        std::memset(area, mark, bytes);
        asm volatile("" : : "r"(area) : "memory");
        return 0;
    }
    size_t untouched = 0;
    while (untouched < bytes && area[untouched] == mark)
        ++untouched;
    return bytes - untouched;
}

__attribute__((noinline)) void compileProbe(const std::string& key)
{
    std::regex compiled(key, std::regex::ECMAScript);
    asm volatile("" : : "r"(&compiled) : "memory");
}

// The stack a compile of the probe takes below this frame.
__attribute__((noinline)) size_t compileUse(const std::string& probe)
{
    markedDepth(markedBytes, true);
    compileProbe(probe);
    return markedDepth(markedBytes, false);
}

struct Cost {
    size_t perDepth = assumedBytesPerDepth;
    size_t base = compileReserve;
};

// A chain of terms and a nest of groups, each at two depths: the larger
// growth per unit of depth, with a quarter more for what the probes do not
// show, over the shallowest probe's whole use.
Cost measure()
{
    std::string nest16 = std::string(16, '(') + "a" + std::string(16, ')');
    std::string nest32 = std::string(32, '(') + "a" + std::string(32, ')');
    const std::pair<std::string, std::string> probes[]
        = { { std::string(32, '.'), std::string(64, '.') }, { nest16, nest32 } };
    Cost cost { 0, 0 };
    for (const auto& [shallow, deep] : probes) {
        size_t shallowDepth = key_syntax::analyse(shallow).compileDepth;
        size_t deepDepth = key_syntax::analyse(deep).compileDepth;
        size_t shallowUse = compileUse(shallow);
        size_t deepUse = compileUse(deep);
        if (deepUse >= markedBytes) // deeper than the marks reach: not to be trusted
            return {};
        size_t growth = deepUse > shallowUse ? deepUse - shallowUse : 0;
        cost.perDepth = std::max(cost.perDepth, (growth + deepDepth - shallowDepth - 1) / (deepDepth - shallowDepth));
        cost.base = std::max(cost.base, shallowUse);
    }
    cost.perDepth = std::max<size_t>(cost.perDepth + cost.perDepth / 4, 1);
    return cost;
}

Cost compileCost()
{
    static std::atomic<size_t> perDepth { 0 };
    static std::atomic<size_t> base { 0 };
    if (size_t known = perDepth.load(std::memory_order_relaxed))
        return { known, base.load(std::memory_order_relaxed) };
    if (!thread_stack::roomBelow(thread_stack::here(), markedBytes + compileReserve))
        return {};
    Cost cost = measure();
    base.store(cost.base, std::memory_order_relaxed);
    perDepth.store(cost.perDepth, std::memory_order_relaxed);
    return cost;
}

} // namespace

size_t bytesPerDepth() { return compileCost().perDepth; }

const char* refusal(const key_syntax::KeySyntax& syntax)
{
    return syntax.plain ? nullptr : refusal(syntax.compileDepth);
}

const char* refusal(size_t depth)
{
    const char* here = thread_stack::here();
    if (thread_stack::roomBelow(here, compileReserve + depth * assumedBytesPerDepth))
        return nullptr;
    Cost cost = compileCost();
    if (thread_stack::roomBelow(here, compileReserve + cost.base + depth * cost.perDepth))
        return nullptr;
    return "The expression chains or nests more terms than the stack of the thread loading the rules can hold while "
           "it is compiled.";
}

} // namespace compile_guard
