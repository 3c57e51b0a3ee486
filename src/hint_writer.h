// Writing hint texts: the compact JSON object
// {"Group":...,"MessageType":...,"EdgeNode":...,"Device":...} for one rule
// and one reading, byte for byte what RapidJSON's writer makes of it.
//
// A HintForm is made once per rule: the hint's text with the value of every
// field that holds a macro ("${") cut out. HintWriter::write expands the cut
// fields against the reading (Reading::substitute) and writes them quoted
// between the fixed pieces. It has no other effect: reporting the asset to
// the tracker is the caller's. Every value ends at its first NUL, as a C
// string does.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "reading.h"
#include "tolvane.h"

// All the pass reads of a rule, in one place: the pieces back to back in one
// string, copies of the cut fields' texts, and the rule's texts that the
// debug message of a match names.
struct HintForm {
    static constexpr size_t maxFields = 3;

    std::string fixed; // piece, (field), piece, ..., piece
    std::array<uint32_t, maxFields + 1> pieceEnds {}; // one more piece than fields
    uint32_t fieldCount = 0;
    const char* key = "";
    const char* group;
    const char* edgeNode;
    const char* device;
    std::array<std::string, maxFields> templates; // the cut fields as stored

    explicit HintForm(const HintValues& hint);
    // The form of a rule of the table, which also names its key.
    explicit HintForm(const HintTable::value_type& entry);
};

// Buffers reused from hint to hint, so that writing one allocates nothing
// once they have grown.
class HintWriter {
public:
    // Leaves the hint text of `form` for `reading` in text().
    void write(const HintForm& form, Reading* reading);

    const std::string& text() const { return m_text; }
    std::string takeText() { return std::move(m_text); }

private:
    std::string m_text;
    std::array<std::string, HintForm::maxFields> m_expanded; // one per cut field
};
