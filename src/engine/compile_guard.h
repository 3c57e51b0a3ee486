// Whether the calling thread has the stack to compile a key. The library
// compiles by recursive descent, with no check of its own: a frame or more
// per term of a sequence and several per open group (KeySyntax::compileDepth
// counts them), so a long or deeply nested key crashes a thread whose stack
// cannot hold it. A host may load rules on a worker thread with a small
// stack, so the stack the thread has left decides, not a fixed depth.
// The regex engine's own part (regex_engine.h): nothing else calls it.
#pragma once

#include "key_syntax.h"

namespace compile_guard {

// Null when this thread, from here, has the stack to compile a key of this
// syntax; otherwise why not, a sentence for the invalid-key error. A plain
// name is never compiled.
const char* refusal(const key_syntax::KeySyntax& syntax);
// The same for a key that is not plain, by its KeySyntax::compileDepth.
const char* refusal(size_t compileDepth);

// The stack the compile takes per unit of KeySyntax::compileDepth, as this
// build's library takes it (measured once per process; a thread that cannot
// hold the measurement assumes a generous figure instead).
size_t bytesPerDepth();

} // namespace compile_guard
