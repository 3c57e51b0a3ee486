// Which number texts pass through. A decimal of at most 15 significant
// digits (DBL_DIG) is the only one of so few digits to read as its double,
// so it is that double's shortest text, and its digits are those std::to_chars
// writes; what is left to check is the notation to_chars picks for them. Its
// value m / 10^k, with m below 10^15 and k at most 19, is one correctly
// rounded division of two exact doubles: the conversion's own result.
#include "number_texts.h"

namespace tolvane_run {

namespace {

// Every integer below this has at most 18 digits and fits in 64 bits.
constexpr int integerDigits = 18;
// Decimals of more significant digits may share their double with a shorter one.
constexpr uint64_t decimalLimit = 1000000000000000; // 10^15
// Digits read at most: m stays below 2^64, and every 10^k below is exact.
constexpr std::size_t digitsRead = 19;
constexpr double powersOfTen[digitsRead + 1]
    = { 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19 };

bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The length of `significant` digits in scientific notation, as to_chars
// writes it: "d", or "d.ddd", then "e", a sign and two exponent digits (the
// exponents here stay below 100).
constexpr std::size_t scientificLength(std::size_t significant) { return (significant == 1 ? 1 : significant + 1) + 4; }

} // namespace

bool readPassedNumber(const char* text, std::size_t length, NumberValue& value)
{
    if (length > longestPassedNumber)
        return false;
    const char* at = text;
    const char* end = text + length;
    bool negative = *at == '-';
    at += negative;
    const char* whole = at;
    uint64_t m = 0;
    while (at != end && isDigit(*at))
        m = m * 10 + static_cast<unsigned>(*at++ - '0');
    std::size_t wholeDigits = static_cast<std::size_t>(at - whole);

    if (at == end) {
        // The reader let through no leading zero; "-0" is written "0".
        if (wholeDigits > integerDigits || (negative && m == 0))
            return false;
        value.type = DatapointValue::T_INTEGER;
        value.integer = negative ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
        return true;
    }
    if (*at != '.')
        return false; // an exponent: left to the conversion
    const char* fraction = ++at;
    while (at != end && isDigit(*at))
        m = m * 10 + static_cast<unsigned>(*at++ - '0');
    std::size_t fractionDigits = static_cast<std::size_t>(at - fraction);
    if (at != end || wholeDigits + fractionDigits > digitsRead)
        return false;

    double magnitude;
    if (m == 0) {
        // Zero, and negative zero, are written "0.0" and "-0.0".
        if (wholeDigits != 1 || fractionDigits != 1)
            return false;
        magnitude = 0;
    } else if (fractionDigits == 1 && *fraction == '0') {
        // A whole value, written with ".0" after its fixed notation, which
        // is its digits and zeros, unless scientific notation is shorter.
        uint64_t digits = m / 10;
        if (digits >= decimalLimit)
            return false;
        std::size_t significant = wholeDigits;
        while (digits % 10 == 0) {
            digits /= 10;
            --significant;
        }
        if (wholeDigits > scientificLength(significant))
            return false;
        magnitude = static_cast<double>(m / 10);
    } else {
        if (end[-1] == '0' || m >= decimalLimit)
            return false; // trailing zeros are not written; too many digits
        if (*whole == '0') {
            // "0.", zeros, then the digits: fixed only while no longer than scientific.
            std::size_t zeros = 0;
            while (fraction[zeros] == '0')
                ++zeros;
            if (2 + fractionDigits > scientificLength(fractionDigits - zeros))
                return false;
        }
        magnitude = static_cast<double>(m) / powersOfTen[fractionDigits];
    }
    value.type = DatapointValue::T_FLOAT;
    value.floating = negative ? -magnitude : magnitude;
    return true;
}

} // namespace tolvane_run
