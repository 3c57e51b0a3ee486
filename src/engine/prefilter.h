// The prefilter: literal texts that every name a key matches in full must
// hold, read from the key's top-level atoms, so that most names are turned
// away from a key without running its matcher.
//
// The contract: a name that a key's RequiredLiterals does not admit cannot
// match that key in full. The converse does not hold: admitted names still
// go to the key's matcher. A key whose text the reading does not follow
// exactly gives no literals (known == false), so no key is ever passed over
// for a name it could match.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace prefilter {

// Literal texts that every name the key matches in full holds: a prefix, a
// suffix and, between them and in this order, inner runs.
struct RequiredLiterals {
    bool known = false;
    bool exact = false; // the key stands for its literal text alone, kept in `prefix`
    std::string prefix;
    std::string suffix;
    std::vector<std::string> inner;

    bool admits(std::string_view name) const;
    // The longest run, inner or final, that every match holds past its first
    // byte, or null when there is none (unknown, or exact).
    const std::string* longestRun() const;
};

// The top-level atoms of a key, in order, turned into its required literals
// by key_syntax's scanner as it reads them.
class LiteralReader {
public:
    void literal(char c) { m_atoms.push_back(static_cast<unsigned char>(c)); }
    // An atom that is no single known byte.
    void atom() { m_atoms.push_back(other); }
    // The last atom was repeated: it no longer stands for itself alone.
    void repeated();
    void unknown() { m_known = false; }
    bool known() const { return m_known; }

    RequiredLiterals result() const;

private:
    static constexpr int other = -1;

    std::vector<int> m_atoms;
    bool m_known = true;
};

} // namespace prefilter
