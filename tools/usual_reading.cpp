#include "usual_reading.h"

namespace tolvane_run {

namespace {

// RapidJSON refuses no number without an exponent this short (its own
// bounds are on integer parts of over 300 digits and on exponents past the
// double's range), so both read the numbers taken here the same way.
constexpr std::size_t maxNumberBytes = 100;

std::string_view withoutTrailingSpace(std::string_view token)
{
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\r'))
        token.remove_suffix(1);
    return token;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The JSON grammar of a number without an exponent, -?(0|[1-9][0-9]*)(.[0-9]+)?,
// which RapidJSON checks but simdjson leaves to whoever reads the token.
bool matchesGrammar(std::string_view text)
{
    std::size_t at = text[0] == '-';
    if (at == text.size() || !isDigit(text[at]))
        return false;
    if (text[at++] != '0') {
        while (at < text.size() && isDigit(text[at]))
            ++at;
    }
    if (at == text.size())
        return true;
    if (text[at] != '.' || ++at == text.size())
        return false;
    while (at < text.size() && isDigit(text[at]))
        ++at;
    return at == text.size();
}

} // namespace

std::string_view UsualReadingReader::numberWithoutExponent(std::string_view token)
{
    std::string_view text = withoutTrailingSpace(token);
    return !text.empty() && text.size() <= maxNumberBytes && matchesGrammar(text) ? text : std::string_view();
}

} // namespace tolvane_run
