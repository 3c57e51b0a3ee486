// JSON string values written fast: quotes around the bytes, and the bytes
// that need it escaped exactly as RapidJSON's writer escapes them with its
// default flags (\" \\ \b \t \n \f \r, every other byte below 0x20 as \u00XX
// with upper-case digits, every byte from 0x20 up, DEL and 0x80-0xFF among
// them, as it is, with no UTF-8 check).
//
// Bytes are written eight or sixteen at a time. Hint texts and the values
// that carry them are JSON texts themselves, with a quote every few bytes;
// written byte by byte they were the largest cost of hinting a reading and of
// writing it out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "unaligned_words.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace json_string {

// Words are read from and written to memory with memcpy, and their bytes
// taken lowest first.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word loops take a word's bytes lowest first");

// The room writeQuoted needs for `length` bytes: six for each byte (\u00XX),
// the two quotes, and eight more that its word stores may reach past what it
// keeps.
constexpr std::size_t quotedRoom(std::size_t length) { return 2 + 6 * length + 8; }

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

using unaligned_words::load64;
using unaligned_words::store64;

// Control bytes are rare in values; their long form stays out of the loops.
[[gnu::noinline]] inline char* writeUnicodeEscape(char* cursor, unsigned char byte)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    std::memcpy(cursor, "\\u00", 4);
    cursor[4] = hexDigits[byte >> 4];
    cursor[5] = hexDigits[byte & 0xF];
    return cursor + 6;
}

inline char* writeEscape(char* cursor, unsigned char byte)
{
    char escape = escapeOf[byte];
    if (escape == 'u')
        return writeUnicodeEscape(cursor, byte);
    cursor[0] = '\\';
    cursor[1] = escape;
    return cursor + 2;
}

// Writes the lowest `count` bytes of `word`, in memory order, with the bytes
// whose bit is set in `flags` (bit i for byte i) escaped. The word is stored
// whole, and after each escape what is left of it is stored again just past
// the escape, so a run of flagged bytes costs a few instructions each rather
// than a new search from the byte after every one. Each store reaches up to
// eight bytes past the cursor.
inline char* writeWord(char* cursor, uint64_t word, unsigned flags, unsigned count)
{
    store64(cursor, word);
    unsigned start = 0; // the first byte of the word not yet accounted for
    while (flags != 0) {
        unsigned at = static_cast<unsigned>(__builtin_ctz(flags));
        cursor += at - start;
        uint64_t fromFlagged = word >> (8 * at);
        cursor = writeEscape(cursor, static_cast<unsigned char>(fromFlagged));
        store64(cursor, fromFlagged >> 8);
        start = at + 1;
        flags &= flags - 1;
    }
    return cursor + (count - start);
}

// Sets the high bit of the bytes of the word that need escaping. Of each
// test's flags only the lowest is sure to be right (a borrow can set flags
// above it), and the lowest is all that is read.
inline uint64_t lowestEscapeFlag(uint64_t word)
{
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highBits = 0x8080808080808080ull;
    auto zeroBytes = [](uint64_t x) { return (x - ones) & ~x & highBits; };
    uint64_t control = (word - ones * 0x20) & ~word & highBits;
    return control | zeroBytes(word ^ (ones * '"')) | zeroBytes(word ^ (ones * '\\'));
}

} // namespace detail

// writeQuoted for any processor: runs with nothing to escape are copied
// eight bytes at a time, the word after each escape searched afresh.
inline char* writeQuotedPortable(char* cursor, const char* text, std::size_t length)
{
    *cursor++ = '"';
    const char* next = text;
    const char* const end = text + length;
    while (next != end) {
        if (end - next >= 8) {
            uint64_t word = detail::load64(next);
            detail::store64(cursor, word);
            uint64_t flags = detail::lowestEscapeFlag(word);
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

#if defined(__SSE2__)
namespace detail {

// One bit per byte of the chunk, set where the byte is a quote or a
// backslash (quoteMask), a control byte (controlMask), or either
// (escapeMask).
inline unsigned quoteMask(__m128i chunk)
{
    __m128i quotes = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('"'));
    __m128i backslashes = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(quotes, backslashes)));
}
inline unsigned controlMask(__m128i chunk)
{
    __m128i lastControl = _mm_set1_epi8(0x1F);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(chunk, lastControl), chunk)));
}
inline unsigned escapeMask(__m128i chunk) { return quoteMask(chunk) | controlMask(chunk); }

inline unsigned wordEscapeMask(const char* bytes)
{
    return escapeMask(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes))) & 0xFFu;
}

// Sixteen bytes at `bytes`, escaped where `flags` (bit i for byte i) says.
inline char* writeChunkByWords(char* cursor, const char* bytes, unsigned flags)
{
    cursor = writeWord(cursor, load64(bytes), flags & 0xFFu, 8);
    return writeWord(cursor, load64(bytes + 8), flags >> 8, 8);
}

// The last fifteen bytes or fewer: a value of eight bytes or more takes them
// from its last word, so no value ends in a byte-by-byte loop.
inline char* writeQuotedTail(char* cursor, const char* text, const char* next, const char* end)
{
    if (end - next >= 8) {
        cursor = writeWord(cursor, load64(next), wordEscapeMask(next), 8);
        next += 8;
    }
    unsigned left = static_cast<unsigned>(end - next);
    if (left > 0 && end - text >= 8) {
        // The text's last word, with the bytes already written shifted out.
        const char* last = end - 8;
        unsigned written = 8 - left;
        cursor = writeWord(cursor, load64(last) >> (8 * written), wordEscapeMask(last) >> written, left);
    } else {
        for (; next != end; ++next) {
            unsigned char byte = static_cast<unsigned char>(*next);
            if (escapeOf[byte] == 0)
                *cursor++ = static_cast<char>(byte);
            else
                cursor = writeEscape(cursor, byte);
        }
    }
    *cursor++ = '"';
    return cursor;
}

// For every set of flagged bytes among eight (bit i for byte i), the byte
// shuffle that spreads the eight out with a backslash before each flagged one
// (the backslash waits in lane 8; 0x80 makes a zero), and how many bytes that
// gives.
struct SpreadTable {
    std::array<std::array<unsigned char, 16>, 256> shuffle {};
    std::array<unsigned char, 256> width {};
};
constexpr SpreadTable spreadTable()
{
    SpreadTable table;
    for (unsigned flags = 0; flags < 256; ++flags) {
        unsigned out = 0;
        for (unsigned byte = 0; byte < 8; ++byte) {
            if (flags >> byte & 1)
                table.shuffle[flags][out++] = 8;
            table.shuffle[flags][out++] = static_cast<unsigned char>(byte);
        }
        table.width[flags] = static_cast<unsigned char>(out);
        for (; out < 16; ++out)
            table.shuffle[flags][out] = 0x80;
    }
    return table;
}
inline constexpr SpreadTable spread = spreadTable();

// Writes eight bytes (lanes 0 to 7) spread out as the flags say.
[[gnu::target("ssse3")]] inline char* spreadHalf(char* cursor, __m128i bytesAndBackslashes, unsigned flags)
{
    __m128i shuffle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(spread.shuffle[flags].data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cursor), _mm_shuffle_epi8(bytesAndBackslashes, shuffle));
    return cursor + spread.width[flags];
}

inline bool hasSsse3()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}

} // namespace detail

// writeQuoted with SSE2 (every x86-64 has it): sixteen bytes are tested at
// once, and their flags, one bit per byte, lead straight from one escape to
// the next.
[[gnu::always_inline]] inline char* writeQuotedSse2(char* cursor, const char* text, std::size_t length)
{
    *cursor++ = '"';
    const char* next = text;
    const char* const end = text + length;
    while (end - next >= 16) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next));
        unsigned flags = detail::escapeMask(chunk);
        if (flags == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cursor), chunk);
            cursor += 16;
        } else {
            cursor = detail::writeChunkByWords(cursor, next, flags);
        }
        next += 16;
    }
    return detail::writeQuotedTail(cursor, text, next, end);
}

// writeQuoted with SSSE3 as well (nearly every x86-64 in use): eight bytes
// whose only escapes are quotes and backslashes are spread out with one byte
// shuffle, however many of them there are. A JSON text inside a value has
// nothing else to escape.
[[gnu::target("ssse3")]] inline char* writeQuotedSsse3(char* cursor, const char* text, std::size_t length)
{
    *cursor++ = '"';
    const char* next = text;
    const char* const end = text + length;
    const __m128i backslashes = _mm_set1_epi8('\\');
    while (end - next >= 16) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next));
        unsigned quotes = detail::quoteMask(chunk);
        unsigned controls = detail::controlMask(chunk);
        if ((quotes | controls) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cursor), chunk);
            cursor += 16;
        } else if (controls == 0) {
            cursor = detail::spreadHalf(cursor, _mm_unpacklo_epi64(chunk, backslashes), quotes & 0xFFu);
            cursor = detail::spreadHalf(cursor, _mm_unpackhi_epi64(chunk, backslashes), quotes >> 8);
        } else {
            cursor = detail::writeChunkByWords(cursor, next, quotes | controls);
        }
        next += 16;
    }
    return detail::writeQuotedTail(cursor, text, next, end);
}
#endif

// Writes the quoted, escaped form of the bytes at `cursor`, which must have
// quotedRoom(length) bytes of room (word stores may touch bytes past the end
// of what is kept, never past that room); returns the end of it.
[[gnu::always_inline]] inline char* writeQuoted(char* cursor, const char* text, std::size_t length)
{
#if defined(__SSE2__)
    // The SSSE3 loop cannot be inlined into callers built for plain x86-64;
    // on short values the call costs more than the loop saves.
    if (length >= 32 && detail::hasSsse3())
        return writeQuotedSsse3(cursor, text, length);
    return writeQuotedSse2(cursor, text, length);
#else
    return writeQuotedPortable(cursor, text, length);
#endif
}

} // namespace json_string
