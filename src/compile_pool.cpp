#include "compile_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

namespace compile_pool {

namespace {

// What a thread of the pool made of a key; `done` false when it made
// nothing the calling thread can take.
struct Attempt {
    std::optional<KeyMatcher> matcher;
    bool done = false;
};

void compileShare(
    const std::vector<const std::string*>& keys, std::vector<Attempt>& attempts, std::atomic<size_t>& next)
{
    for (size_t at = next++; at < keys.size(); at = next++) {
        try {
            attempts[at].matcher.emplace(KeyMatcher::create(*keys[at]));
            attempts[at].done = true;
        } catch (...) {
            // Answered again on the calling thread, as create() answers there.
        }
    }
}

// The keys' compiles on the pool's threads, as far as they got; a thread
// that cannot be started leaves its share to the others, or to the caller.
std::vector<Attempt> compileOnPool(const std::vector<const std::string*>& keys)
{
    std::vector<Attempt> attempts(keys.size());
    unsigned threads = std::min(std::max(std::thread::hardware_concurrency(), 1u), maxThreads);
    std::atomic<size_t> next { 0 };
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back(compileShare, std::cref(keys), std::ref(attempts), std::ref(next));
    } catch (const std::exception&) {
        // No more threads to be had: those started share the work.
    }
    for (std::thread& thread : pool)
        thread.join();
    return attempts;
}

} // namespace

std::vector<Created> createAll(const std::vector<const std::string*>& keys)
{
    size_t toCompile = 0;
    for (const std::string* key : keys)
        toCompile += !key_syntax::isPlainName(*key);
    std::vector<Attempt> attempts;
    if (toCompile >= poolMinimumKeys && std::thread::hardware_concurrency() > 1)
        attempts = compileOnPool(keys);
    std::vector<Created> created(keys.size());
    for (size_t at = 0; at < keys.size(); ++at) {
        try {
            if (at < attempts.size() && attempts[at].done) {
                attempts[at].matcher->checkCompilesHere();
                created[at].matcher = std::move(attempts[at].matcher);
            } else {
                created[at].matcher.emplace(KeyMatcher::create(*keys[at]));
            }
        } catch (const KeyMatcher::Refused& refused) {
            created[at].refusal = refused.what();
        }
    }
    return created;
}

} // namespace compile_pool
