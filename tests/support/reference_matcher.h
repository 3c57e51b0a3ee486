// The reference matcher of tests, benchmarks and fuzz targets: for an asset
// name, the first key of a hint table, in the table's iteration order, that
// the regular-expression library's ordinary ECMAScript grammar matches in
// full, each key compiled as written and nothing filed, remembered or
// prefiltered. As the filter does, keys with a back-reference (those the
// library's polynomial mode refuses) are passed over for names longer than
// KeyMatcher::backtrackingNameLimit.
//
// Keys are compiled on first need and kept: one matcher per name costs what
// compiling every key up to the winner costs (the naive pass), one matcher
// per table compiles each key once. The table must outlive the matcher and
// not change while it is in use; every key in it must compile.
//
// With Engine::Polynomial, keys the library's polynomial mode takes are
// compiled in it: the same answers, without recursing per character of the
// name, for callers that try names of many kilobytes (fuzz targets).
#pragma once

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "key_matcher.h"
#include "engine/key_syntax.h"
#include "tolvane.h"

namespace reference {

// The library's polynomial-time mode, where it has one (an extension of one
// standard library); elsewhere the ordinary mode.
#if defined(__GLIBCXX__)
constexpr auto polynomialFlags = std::regex::ECMAScript | std::regex_constants::__polynomial;
#else
constexpr auto polynomialFlags = std::regex::ECMAScript;
#endif

class ReferenceMatcher {
public:
    static constexpr int32_t noMatch = -1;
    enum class Engine { Backtracking, Polynomial };

    explicit ReferenceMatcher(const HintTable& table, Engine engine = Engine::Backtracking)
        : m_engine(engine)
    {
        m_keys.reserve(table.size());
        for (const auto& entry : table)
            m_keys.emplace_back(&entry);
    }

    // The position, in table order, of the first key that matches the whole
    // name, or noMatch.
    int32_t firstMatch(const std::string& name)
    {
        for (size_t position = 0; position < m_keys.size(); ++position) {
            Key& key = m_keys[position];
            if (name.size() > KeyMatcher::backtrackingNameLimit && hasBackReference(key))
                continue;
            if (std::regex_match(name, compiled(key)))
                return static_cast<int32_t>(position);
        }
        return noMatch;
    }

    // The entry of the first key that matches, or null.
    const HintTable::value_type* winner(const std::string& name)
    {
        int32_t position = firstMatch(name);
        return position == noMatch ? nullptr : m_keys[position].entry;
    }

    size_t size() const { return m_keys.size(); }
    const HintTable::value_type& entry(int32_t position) const { return *m_keys[position].entry; }

private:
    enum class Known { No, Yes, Unknown };
    struct Key {
        explicit Key(const HintTable::value_type* of)
            : entry(of)
        {
        }
        const HintTable::value_type* entry;
        bool isCompiled = false;
        Known backReference = Known::Unknown;
        std::regex pattern;
    };

    const std::regex& compiled(Key& key) const
    {
        if (!key.isCompiled) {
            if (m_engine == Engine::Polynomial && !hasBackReference(key))
                key.pattern = std::regex(key.entry->first, polynomialFlags);
            else
                key.pattern = std::regex(key.entry->first, std::regex::ECMAScript);
            key.isCompiled = true;
        }
        return key.pattern;
    }

    // Asked only for long names, so that the naive pass on short ones
    // compiles each key once.
    static bool hasBackReference(Key& key)
    {
        if (key.backReference == Known::Unknown) {
            // The polynomial mode refuses back-references, and nothing else;
            // without it, the key's reading says.
            if (polynomialFlags == std::regex::ECMAScript) {
                key.backReference = key_syntax::analyse(key.entry->first).backReference ? Known::Yes : Known::No;
            } else {
                try {
                    std::regex(key.entry->first, polynomialFlags);
                    key.backReference = Known::No;
                } catch (const std::regex_error&) {
                    key.backReference = Known::Yes;
                }
            }
        }
        return key.backReference == Known::Yes;
    }

    Engine m_engine;
    std::vector<Key> m_keys;
};

} // namespace reference
