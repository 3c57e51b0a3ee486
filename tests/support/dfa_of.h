// The lazy DFA the engine makes of a key: its translation's tree, built into
// a DFA; nullopt where the key does not translate or no DFA is made (a word
// boundary, too large an NFA).
#pragma once

#include <optional>
#include <string>

#include "engine/lazy_dfa.h"
#include "engine/re2_translation.h"

namespace harness {

inline std::optional<lazy_dfa::Dfa> dfaOf(const std::string& key)
{
    std::optional<re2_translation::Translation> translation = re2_translation::compile(key);
    return translation ? lazy_dfa::Dfa::build(translation->tree) : std::nullopt;
}

} // namespace harness
