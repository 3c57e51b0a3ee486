// Compiling a whole configuration's keys at once: createAll(keys) gives, for
// each key in turn, what KeyMatcher::create(key) gives on the calling thread
// (the matcher, or the Refused it throws), while the compiles run on a few
// threads when there are enough keys to repay starting them.
//
// A key compiled on another thread is taken only when the calling thread's
// stack could have compiled it too; any other outcome there (a refusal, an
// exception, no thread to be had) has the key compiled again on the calling
// thread, which then answers as create() does. Nothing is logged.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "key_matcher.h"

namespace compile_pool {

// What create() gave for one key: the matcher, or the refusal's reason.
struct Created {
    std::optional<KeyMatcher> matcher;
    std::string refusal;
};

// Fewer keys than this that need compiling are compiled on the calling
// thread: starting the threads costs about what compiling a few keys does.
constexpr size_t poolMinimumKeys = 64;
// More threads than this gain little: a configuration's parse and the key
// index's build stay on the calling thread.
constexpr unsigned maxThreads = 8;

// Each key's matcher refers to the key's text, which must outlive it.
std::vector<Created> createAll(const std::vector<const std::string*>& keys);

} // namespace compile_pool
