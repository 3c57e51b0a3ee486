/*
 * Scans a text from left to right for "$" followed by one or two digits and returns where each
 * reference stands, its length and its group, stepping over "${...}" macros so that their contents
 * are not taken for references.
 */
#include "capture_references.h"

namespace capture_references {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::vector<Reference> find(std::string_view text, size_t groups)
{
    std::vector<Reference> found;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '$' || at + 1 >= text.size())
            continue;
        if (text[at + 1] == '{') {
            // A macro runs to the next '}'; one left open is no macro, and
            // what follows it is read as text.
            size_t close = text.find('}', at + 2);
            if (close != std::string_view::npos)
                at = close;
            continue;
        }
        if (!isDigit(text[at + 1]))
            continue;
        size_t first = static_cast<size_t>(text[at + 1] - '0');
        bool twoDigits = at + 2 < text.size() && isDigit(text[at + 2]);
        size_t both = twoDigits ? first * 10 + static_cast<size_t>(text[at + 2] - '0') : 0;
        Reference reference { at, twoDigits ? size_t(3) : size_t(2), 0 };
        // Two digits win if such a group exists. With 12 groups "$12" is group 12; with 3 it is
        // group 1 followed by the text "2". If neither number fits, as in "$45" with 3 groups, the
        // reference is still reported, as group 0 with all its digits.
        if (twoDigits && both >= 1 && both <= groups)
            reference.group = both;
        else if (first >= 1 && first <= groups)
            reference = { at, 2, first };
        found.push_back(reference);
        at += reference.length - 1;
    }
    return found;
}

} // namespace capture_references
