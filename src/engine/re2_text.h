// RE2 pattern text for Latin-1 mode (a byte is a character): byteText()
// gives one byte as an atom that stands for that byte alone, setText() a set
// of bytes as one atom matching exactly those bytes (the empty set
// included), with no byte taking a meaning of the syntax, treeText() a key's
// tree (byte_regex.h) as a pattern with the same full matches and no
// capturing group, and groupsText() the same with the key's capturing groups
// and lazy repetitions, for what each group takes.
#pragma once

#include <string>

#include "byte_regex.h"

namespace re2_text {

using byte_regex::ByteSet;

// ASCII letters, digits and '_': RE2's word bytes, whatever the locale.
bool isAsciiWordByte(unsigned byte);

std::string byteText(unsigned byte);
std::string setText(const ByteSet& set);
std::string treeText(const byte_regex::Node& tree);
std::string groupsText(const byte_regex::Node& tree);

} // namespace re2_text
