/*
 * Asks pthreads for the calling thread's stack bounds on first use, keeps them in a thread-local,
 * and answers the later queries and the room check from that copy.
 */
#include "thread_stack.h"

#include <pthread.h>

namespace thread_stack {

namespace {

struct Stack {
    const char* floor = nullptr;
    size_t size = 0;
};

const Stack& thisThreadsStack()
{
    // A failed lookup is kept too: floor stays null and size 0 until the thread ends.
    thread_local const Stack stack = [] {
        Stack found;
        pthread_attr_t attributes;
        void* low = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            if (pthread_attr_getstack(&attributes, &low, &size) == 0)
                found = { static_cast<const char*>(low), size };
            pthread_attr_destroy(&attributes);
        }
        return found;
    }();
    return stack;
}

} // namespace

const char* stackFloor() { return thisThreadsStack().floor; }

size_t stackSize() { return thisThreadsStack().size; }

bool roomBelow(const char* limit, size_t bytes)
{
    const char* floor = stackFloor();
    // Testing limit > floor first keeps a negative difference from becoming a huge size_t; exactly
    // `bytes` left counts as no room.
    return floor && limit > floor && static_cast<size_t>(limit - floor) > bytes;
}

} // namespace thread_stack
