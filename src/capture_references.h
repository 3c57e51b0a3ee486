// Capture references in a rule's topic values: "$n", one or two digits, for
// what capturing group n of the rule's key took of the asset name. They are
// read as ECMAScript's replacement text reads them: "$nn" when 1 <= nn <= the
// key's groups, else "$n" (the next digit then literal) when 1 <= n <= the
// groups; any other "$" stands for itself. A "$" inside a host macro
// ("${" up to the next "}") is the macro's, never a reference, so captured
// text and macros never expand one another.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace capture_references {

struct Reference {
    size_t at = 0; // of the '$'
    size_t length = 0; // the '$' and its digits
    size_t group = 0; // 0 when no group of the key answers to the digits
};

// Every "$" followed by a digit outside the macros of `text`, resolved
// against a key with `groups` capturing groups; unresolved ones included
// (group 0), for the configuration check.
std::vector<Reference> find(std::string_view text, size_t groups);

} // namespace capture_references
