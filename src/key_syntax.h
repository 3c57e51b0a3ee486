// What a rule key's text says, read without the regular-expression library:
// whether it is a plain name, whether the library may be trusted to compile
// it, and which literal texts every name it matches must hold.
//
// The prefilter contract: a name that a key's RequiredLiterals does not
// admit cannot match that key in full. The converse does not hold: admitted
// names still go to the key's matcher. A key whose text this reading does
// not follow exactly gives no literals (known == false), so no key is ever
// passed over for a name it could match.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace key_syntax {

// No character with a meaning in the ECMAScript grammar: the key stands for
// its own text and matches only a name equal to it.
bool isPlainName(const std::string& key);

// Why the library's compiler cannot be trusted with the key (a sentence for
// the invalid-key error), or null when it can.
const char* unsafeToCompile(const std::string& key);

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

RequiredLiterals requiredLiterals(const std::string& key);

} // namespace key_syntax
