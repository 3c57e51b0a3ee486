#include "thread_stack.h"

#include <pthread.h>

namespace thread_stack {

const char* stackFloor()
{
    thread_local const char* floor = [] {
        pthread_attr_t attributes;
        void* low = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstack(&attributes, &low, &size);
            pthread_attr_destroy(&attributes);
        }
        return static_cast<const char*>(low);
    }();
    return floor;
}

bool roomBelow(const char* limit, size_t bytes)
{
    const char* floor = stackFloor();
    return floor && limit > floor && static_cast<size_t>(limit - floor) > bytes;
}

} // namespace thread_stack
