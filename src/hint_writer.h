// Writing hint texts: the compact JSON object
// {"Group":...,"MessageType":...,"EdgeNode":...,"Device":...} for one rule
// and one reading, byte for byte what RapidJSON's writer makes of it.
//
// A HintForm is made once per rule: the hint's text with the value of every
// field that holds a macro ("${") cut out. HintWriter::write expands the cut
// fields against the reading (Reading::substitute) and writes them quoted
// between the fixed pieces. A cut field whose expansion holds "/", "+", "#"
// or a NUL byte, or is not well-formed UTF-8, would break the topic the hint
// names, and so would one that makes the topic longer than MQTT allows:
// write() then writes nothing and names that field and why instead. Fields
// without a macro are written as stored (rule loading checks them; a NUL in
// one ends it, as a C string's does). write() has no other effect:
// reporting the asset to the tracker and logging a refusal are the caller's.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "reading.h"
#include "tolvane.h"

// All the pass reads of a rule, in one place: the pieces back to back in one
// string, copies of the cut fields' texts with their names in the hint, and
// the rule's texts that the debug message of a match names.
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
    std::array<const char*, maxFields> fieldNames {}; // "Group", "EdgeNode" or "Device"
    // The topic's length with every cut field empty, and which cut fields it
    // holds (a device has no level in an edge node's messages).
    size_t topicBytes = 0;
    std::array<bool, maxFields> inTopic {};

    explicit HintForm(const HintValues& hint);
    // The form of a rule of the table, which also names its key.
    explicit HintForm(const HintTable::value_type& entry);
};

// What write() made of a reading: the hint, or the first cut field (in the
// hint's order) whose expansion a topic part may not hold, or that makes the
// topic, with the fields before it, too long.
struct HintOutcome {
    // Why a field is refused, as the warning and the runner's --explain say it.
    static constexpr const char* refusal = "holds '/', '+', '#' or NUL once its macros are expanded";
    static constexpr const char* notUtf8 = "is not well-formed UTF-8 once its macros are expanded, as every MQTT "
                                           "topic must be";
    // Names topic_part::maxTopicBytes.
    static const char* tooLong();

    const char* refusedField = nullptr; // null when the hint was written
    std::string_view refusedValue; // the whole expansion; valid until the next write
    const char* why = refusal; // one of the texts above

    bool written() const { return refusedField == nullptr; }
};

// Buffers reused from hint to hint, so that writing one allocates nothing
// once they have grown.
class HintWriter {
public:
    // Leaves the hint text of `form` for `reading` in text(), or, when the
    // outcome names a refused field, leaves text() empty.
    HintOutcome write(const HintForm& form, const Reading* reading);

    const std::string& text() const { return m_text; }
    std::string takeText() { return std::move(m_text); }

private:
    std::string m_text;
    std::array<std::string, HintForm::maxFields> m_expanded; // one per cut field
};
