// What a Sparkplug B topic part may hold, and how long the topic it makes
// may be. A part may not hold "/" (it would add a topic level), "+" and "#"
// (the MQTT wildcards, which no client may publish to) or NUL (which MQTT
// forbids in a topic), and must be well-formed UTF-8, as every MQTT topic
// is: no overlong form, no surrogate (U+D800 to U+DFFF), nothing above
// U+10FFFF, no sequence cut short. Rule loading refuses stored values that
// break these, the hint writer expanded ones.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace topic_part {

// MQTT writes a topic's length in two bytes: no topic is longer.
inline constexpr size_t maxTopicBytes = 65535;
// Every topic starts with the Sparkplug B namespace and its "/".
inline constexpr std::string_view topicStart = "spBv1.0/";

// An edge node's own messages (those whose type starts with "N": NBIRTH,
// NDEATH, NDATA, NCMD) and STATE have no device level in their topic; the
// device's messages (DDATA and the other "D" types) do, and so does any
// other type, which is used as written.
inline bool hasDeviceLevel(std::string_view messageType)
{
    return !(messageType.substr(0, 1) == "N" || messageType == "STATE");
}

// The length of spBv1.0/<group>/<messageType>/<edgeNode>[/<device>] for
// parts of these lengths, the device counted only where there is its level.
inline size_t topicBytes(size_t group, std::string_view messageType, size_t edgeNode, size_t device)
{
    return topicStart.size() + group + 1 + messageType.size() + 1 + edgeNode
        + (hasDeviceLevel(messageType) ? 1 + device : 0);
}

// The session's own messages on the same parts: an edge node publishes its
// NBIRTH and NDEATH (the connection's will), a device its DBIRTH and DDEATH,
// so a namespace's topics are as long as those types make them, whatever
// type a hint names. STATE, a host's, has none.
inline constexpr size_t sessionTypeBytes = 6; // "NBIRTH", "NDEATH", "DBIRTH", "DDEATH"

// How many bytes the session's messages add to the topic of this type.
inline size_t sessionExtraBytes(std::string_view messageType)
{
    if (messageType == "STATE" || messageType.size() >= sessionTypeBytes)
        return 0;
    return sessionTypeBytes - messageType.size();
}

// The length of the longest topic that a namespace of these parts publishes:
// the hint's own, or that of its session's BIRTH and DEATH where longer.
inline size_t sessionTopicBytes(size_t group, std::string_view messageType, size_t edgeNode, size_t device)
{
    return topicBytes(group, messageType, edgeNode, device) + sessionExtraBytes(messageType);
}

// The topic a hint of these parts is published on.
inline std::string topic(
    std::string_view group, std::string_view messageType, std::string_view edgeNode, std::string_view device)
{
    std::string text;
    text.reserve(topicBytes(group.size(), messageType, edgeNode.size(), device.size()));
    text.append(topicStart).append(group).append(1, '/').append(messageType).append(1, '/').append(edgeNode);
    if (hasDeviceLevel(messageType))
        text.append(1, '/').append(device);
    return text;
}

// What is wrong with a topic part: the first fault of its bytes.
enum class Fault { none, breakingByte, notUtf8 };

namespace detail {

constexpr std::array<bool, 256> breakingBytes()
{
    std::array<bool, 256> table {};
    table['\0'] = table['/'] = table['+'] = table['#'] = true;
    return table;
}
inline constexpr std::array<bool, 256> breaking = breakingBytes();

// Each byte's kind, for one load per byte of ASCII.
enum : uint8_t { plain, breakingByte, multiByte };
constexpr std::array<uint8_t, 256> byteKinds()
{
    std::array<uint8_t, 256> table {};
    for (size_t byte = 0; byte < 0x100; ++byte)
        table[byte] = breaking[byte] ? breakingByte : byte >= 0x80 ? multiByte : plain;
    return table;
}
inline constexpr std::array<uint8_t, 256> kinds = byteKinds();

// The length of the well-formed UTF-8 sequence that starts at `bytes` (whose
// first byte is 0x80 or above) within `left` bytes, or 0 when there is none.
// The second byte's range excludes overlong forms, surrogates and code points
// above U+10FFFF; every other continuation byte is 0x80 to 0xBF.
inline size_t sequenceLength(const unsigned char* bytes, size_t left)
{
    unsigned char lead = bytes[0];
    size_t length;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (left < length || bytes[1] < low || bytes[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i) {
        if (bytes[i] < 0x80 || bytes[i] > 0xBF)
            return 0;
    }
    return length;
}

} // namespace detail

namespace detail {

// The first fault from `at`, a byte that is not plain ASCII, on; kept out of
// line so that the scan over ASCII before it stays a tight loop.
[[gnu::noinline]] inline Fault faultFrom(const unsigned char* at, const unsigned char* end)
{
    while (at != end) {
        uint8_t kind = kinds[*at];
        if (kind == breakingByte)
            return Fault::breakingByte;
        size_t length = kind == plain ? 1 : sequenceLength(at, static_cast<size_t>(end - at));
        if (length == 0)
            return Fault::notUtf8;
        at += length;
    }
    return Fault::none;
}

} // namespace detail

// Sixteen bytes at a time where SSE2 has them tested at once (every x86-64
// has it): an asset name expanded into a field may be kilobytes long, and a
// byte at a time cost six instructions a byte. The rest, and every byte on
// other processors, takes one load and test.
inline Fault firstFault(std::string_view value)
{
    const auto* at = reinterpret_cast<const unsigned char*>(value.data());
    const auto* end = at + value.size();
#if defined(__SSE2__)
    for (; end - at >= 16; at += 16) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        __m128i breaking = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('/')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('+'))),
            _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('#')), _mm_cmpeq_epi8(chunk, _mm_setzero_si128())));
        // The high bit of a byte from 0x80 up marks it as well.
        unsigned flagged = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(breaking, chunk)));
        if (flagged != 0)
            return detail::faultFrom(at + __builtin_ctz(flagged), end);
    }
#endif
    for (; at != end; ++at) {
        if (detail::kinds[*at] != detail::plain)
            return detail::faultFrom(at, end);
    }
    return Fault::none;
}

// Whether the value holds one of "/", "+", "#" and NUL.
inline bool breaksTopic(std::string_view value)
{
    for (char c : value) {
        if (detail::breaking[static_cast<unsigned char>(c)])
            return true;
    }
    return false;
}

// Whether the value is well-formed UTF-8, whatever bytes it holds.
inline bool isUtf8(std::string_view value)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
    for (size_t i = 0; i < value.size();) {
        size_t length = bytes[i] < 0x80 ? 1 : detail::sequenceLength(bytes + i, value.size() - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

} // namespace topic_part
