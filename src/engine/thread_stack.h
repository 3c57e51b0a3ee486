// Where the calling thread's stack ends, for the guards that keep the
// regular-expression library's recursion (its compile and its matchers) from
// running past it. The stack grows down, towards stackFloor().
#pragma once

#include <cstddef>

namespace thread_stack {

// The lowest address this thread's stack may grow to, or null where the
// thread's stack cannot be found; found once per thread.
const char* stackFloor();
// The size of this thread's stack, or 0 where it cannot be found.
size_t stackSize();

// Whether this thread's stack holds `bytes` more below `limit`; not when its
// end is unknown.
bool roomBelow(const char* limit, size_t bytes);

// The caller's frame: where its callees' frames begin.
inline const char* here() { return static_cast<const char*>(__builtin_frame_address(0)); }

} // namespace thread_stack
