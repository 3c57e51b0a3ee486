// The standard library's regex traits for byte strings, with the answers its
// compiler asks of every byte looked up instead of worked out again: a
// bracket expression, a class escape or "." makes the library ask all 256
// bytes for their primary sort key and their class, and each answer fetches
// the locale's facets anew.
//
// Contract: every member answers exactly what std::regex_traits<char>
// answers for the same locale. A byte's primary sort key and its membership
// of a class are computed once per process and locale (a table shared by all
// compiles, safe from any thread); everything else is the library's own.
// Yet the library's matcher compares back-references byte by byte only with
// its own traits, and through transform() (collation) with any others: a key
// with a back-reference must not be compiled with these.
#pragma once

#include <iterator>
#include <locale>
#include <regex>
#include <string>

namespace byte_traits {

struct LocaleTables;

class Traits : public std::regex_traits<char> {
public:
    Traits();

    locale_type imbue(locale_type locale);

    template <typename Iterator> string_type transform_primary(Iterator first, Iterator last) const
    {
        if (first != last && std::next(first) == last)
            return primaryKey(static_cast<unsigned char>(*first));
        return std::regex_traits<char>::transform_primary(first, last);
    }

    bool isctype(char c, char_class_type mask) const;

private:
    const string_type& primaryKey(unsigned char byte) const;

    const LocaleTables* m_tables;
};

// The regex type of the engine's standard-library side.
using Regex = std::basic_regex<char, Traits>;

} // namespace byte_traits
