// Runs work on a thread of a given stack size, as a host's worker thread may
// be: the rules load and readings pass on threads far smaller than the main
// thread's 8 MiB. The stack is the test's own mapping, exactly that size with
// a guard page below it, not one the thread library kept from an earlier,
// larger thread; it is painted first, so that the test can tell how much of
// it the work touched.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace harness {

// Runs `work` on such a thread; returns how many bytes of its stack it touched.
template <typename Work> size_t stackTouchedBy(size_t stackBytes, Work work)
{
    constexpr unsigned char paint = 0xA5;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* mapping = mmap(nullptr, stackBytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        ADD_FAILURE() << "no mapping of " << stackBytes << " bytes for a thread's stack";
        return 0;
    }
    mprotect(mapping, page, PROT_NONE);
    auto* stack = static_cast<unsigned char*>(mapping) + page;
    std::memset(stack, paint, stackBytes);
    pthread_attr_t attributes;
    EXPECT_EQ(pthread_attr_init(&attributes), 0);
    EXPECT_EQ(pthread_attr_setstack(&attributes, stack, stackBytes), 0);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<Work*>(argument))();
        return nullptr;
    };
    int created = pthread_create(&thread, &attributes, run, &work);
    pthread_attr_destroy(&attributes);
    size_t untouched = stackBytes;
    if (created == 0) {
        pthread_join(thread, nullptr);
        untouched = 0;
        while (untouched < stackBytes && stack[untouched] == paint)
            ++untouched;
    } else {
        ADD_FAILURE() << "no thread of " << stackBytes << " bytes of stack";
    }
    munmap(mapping, stackBytes + page);
    return stackBytes - untouched;
}

template <typename Work> void onThreadWithStack(size_t stackBytes, Work work) { stackTouchedBy(stackBytes, work); }

} // namespace harness
