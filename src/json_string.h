// JSON string values written fast: quotes around the bytes, and the bytes
// that need it escaped exactly as RapidJSON's writer escapes them with its
// default flags (\" \\ \b \t \n \f \r, every other byte below 0x20 as \u00XX
// with upper-case digits, every byte from 0x20 up, DEL and 0x80-0xFF among
// them, as it is, with no UTF-8 check).
//
// The runs between bytes that need escaping are copied sixteen or eight
// bytes at a time. Hint texts and the values that carry them are JSON texts
// themselves, with a quote every few bytes; written byte by byte they were
// the largest cost of hinting a reading and of writing it out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json_string {

// The most bytes that quoting `length` bytes can take: six for each byte
// (\u00XX) and the two quotes.
constexpr std::size_t quotedRoom(std::size_t length) { return 2 + 6 * length; }

namespace detail {

// What follows the backslash for each byte; 0 for bytes written as they
// are, 'u' for \u00XX.
constexpr std::array<char, 256> escapeTable()
{
    std::array<char, 256> table {};
    for (int c = 0; c < 0x20; ++c)
        table[c] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}
inline constexpr std::array<char, 256> escapeOf = escapeTable();

// Sets the high bit of the bytes of the word that need escaping. Of each
// test's flags only the lowest is sure to be right (a borrow can set flags
// above it), and the lowest is all that is read.
inline uint64_t escapeFlags(uint64_t word)
{
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highBits = 0x8080808080808080ull;
    auto zeroBytes = [](uint64_t x) { return (x - ones) & ~x & highBits; };
    uint64_t control = (word - ones * 0x20) & ~word & highBits;
    return control | zeroBytes(word ^ (ones * '"')) | zeroBytes(word ^ (ones * '\\'));
}

inline char* writeEscape(char* cursor, unsigned char byte)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    char escape = escapeOf[byte];
    *cursor++ = '\\';
    *cursor++ = escape;
    if (escape == 'u') {
        *cursor++ = '0';
        *cursor++ = '0';
        *cursor++ = hexDigits[byte >> 4];
        *cursor++ = hexDigits[byte & 0xF];
    }
    return cursor;
}

} // namespace detail

// Writes the quoted, escaped form of the bytes at `cursor`, which must have
// quotedRoom(length) bytes of room (eight-byte stores may touch bytes past
// the end of what is kept, never past that room); returns the end of it.
inline char* writeQuoted(char* cursor, const char* text, std::size_t length)
{
    *cursor++ = '"';
    const char* next = text;
    const char* const end = text + length;
#if defined(__SSE2__)
    // Sixteen bytes at a time where the processor has the instructions
    // (every x86-64 does): the same steps as the eight-byte loop below.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    while (end - next >= 16) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cursor), chunk);
        __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(chunk, lastControl), chunk);
        __m128i flagged
            = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)), control);
        unsigned flags = static_cast<unsigned>(_mm_movemask_epi8(flagged));
        if (flags == 0) {
            cursor += 16;
            next += 16;
            continue;
        }
        std::size_t clean = static_cast<std::size_t>(__builtin_ctz(flags));
        cursor += clean;
        next += clean;
        cursor = detail::writeEscape(cursor, static_cast<unsigned char>(*next++));
    }
#endif
    while (next != end) {
        if (end - next >= 8) {
            uint64_t word;
            std::memcpy(&word, next, sizeof word);
            std::memcpy(cursor, &word, sizeof word);
            uint64_t flags = detail::escapeFlags(word);
            if (flags == 0) {
                cursor += 8;
                next += 8;
                continue;
            }
            std::size_t clean = static_cast<std::size_t>(__builtin_ctzll(flags)) / 8;
            cursor += clean;
            next += clean;
        } else if (detail::escapeOf[static_cast<unsigned char>(*next)] == 0) {
            *cursor++ = *next++;
            continue;
        }
        cursor = detail::writeEscape(cursor, static_cast<unsigned char>(*next++));
    }
    *cursor++ = '"';
    return cursor;
}

} // namespace json_string
