#include "re2_text.h"

namespace re2_text {

using byte_regex::Node;
using Kind = Node::Kind;

namespace {

std::string rangesText(const ByteSet& set)
{
    std::string text;
    for (unsigned from = 0; from < 256; ++from) {
        if (!set[from])
            continue;
        unsigned to = from;
        while (to + 1 < 256 && set[to + 1])
            ++to;
        text += byteText(from);
        if (to > from)
            text += (to > from + 1 ? "-" : "") + byteText(to);
        from = to;
    }
    return text;
}

// The tree as RE2 reads it: each quantifier after an atom's first wraps what
// it repeats in a group, since RE2 takes one per atom.
// With `groups`, capturing groups capture and lazy repetitions are lazy.
void writeTree(const Node& node, std::string& text, bool groups)
{
    switch (node.kind) {
    case Kind::Bytes:
        text += setText(node.bytes);
        return;
    case Kind::Sequence:
        for (const Node& item : node.items)
            writeTree(item, text, groups);
        return;
    case Kind::Choice:
        for (size_t i = 0; i < node.items.size(); ++i) {
            if (i > 0)
                text += '|';
            writeTree(node.items[i], text, groups);
        }
        return;
    case Kind::Group:
    case Kind::Capture:
        text += groups && node.kind == Kind::Capture ? "(" : "(?:";
        writeTree(node.items[0], text, groups);
        text += ')';
        return;
    case Kind::Repeat: {
        bool stacked = node.items[0].kind == Kind::Repeat;
        if (stacked)
            text += "(?:";
        writeTree(node.items[0], text, groups);
        if (stacked)
            text += ')';
        text += node.quantifier;
        if (groups && node.lazy)
            text += '?';
        return;
    }
    case Kind::TextStart:
        text += "\\A";
        return;
    case Kind::TextEnd:
        text += "\\z";
        return;
    case Kind::WordBoundary:
        text += "\\b";
        return;
    case Kind::NotWordBoundary:
        text += "\\B";
        return;
    }
}

} // namespace

bool isAsciiWordByte(unsigned byte)
{
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || byte == '_';
}

// A byte as RE2 reads it anywhere in a pattern: letters and digits as they
// are, all else as a hex escape, so no byte takes a meaning.
std::string byteText(unsigned byte)
{
    if (isAsciiWordByte(byte) && byte != '_')
        return std::string(1, static_cast<char>(byte));
    static constexpr char hexDigits[] = "0123456789abcdef";
    return { '\\', 'x', hexDigits[(byte >> 4) & 0xf], hexDigits[byte & 0xf] };
}

// A set of bytes as one RE2 atom: a single byte as itself, else a class, or
// its negation when that is shorter. No byte is outside [\x00-\xff], so its
// negation matches nothing in Latin-1.
std::string setText(const ByteSet& set)
{
    if (set.count() == 1) {
        for (unsigned byte = 0; byte < 256; ++byte) {
            if (set[byte])
                return byteText(byte);
        }
    }
    if (set.none())
        return "[^\\x00-\\xff]";
    std::string direct = rangesText(set);
    std::string negated = rangesText(~set);
    if (!negated.empty() && negated.size() < direct.size())
        return "[^" + negated + "]";
    return "[" + direct + "]";
}

std::string treeText(const Node& tree)
{
    std::string text;
    writeTree(tree, text, false);
    return text;
}

std::string groupsText(const Node& tree)
{
    std::string text;
    writeTree(tree, text, true);
    return text;
}

} // namespace re2_text
