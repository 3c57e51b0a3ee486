// Runs work on a thread of a given stack size, as a host's worker thread may
// be: the rules load and readings pass on threads far smaller than the main
// thread's 8 MiB. The stack is the thread's own mapping, exactly that size
// with a guard page below it, not one the thread library kept from an
// earlier, larger thread.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace harness {

template <typename Work> void onThreadWithStack(size_t stackBytes, Work work)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* mapping = mmap(nullptr, stackBytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    ASSERT_EQ(mprotect(mapping, page, PROT_NONE), 0);
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstack(&attributes, static_cast<char*>(mapping) + page, stackBytes), 0);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<Work*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &work), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    munmap(mapping, stackBytes + page);
}

} // namespace harness
