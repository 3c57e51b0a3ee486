// Words read from and written to memory whatever its alignment, through
// memcpy, which compilers turn into single loads and stores.
#pragma once

#include <cstdint>
#include <cstring>

namespace unaligned_words {

inline uint64_t load64(const char* bytes)
{
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

inline uint32_t load32(const char* bytes)
{
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

inline void store64(char* cursor, uint64_t word) { std::memcpy(cursor, &word, sizeof word); }

} // namespace unaligned_words
