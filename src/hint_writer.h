// Writing hint texts: the compact JSON object
// {"Group":...,"MessageType":...,"EdgeNode":...,"Device":...} for one rule
// and one reading, byte for byte what RapidJSON's writer makes of it.
//
// A HintForm is made once per rule: the hint's text with the value of every
// field that holds a macro ("${") or a capture reference ("$1":
// capture_references.h) cut out. HintWriter::write expands the cut fields
// against the reading (Reading::substitute) and the groups its key captured
// of the asset name, and writes them quoted between the fixed pieces. A cut
// field whose expansion holds "/", "+", "#" or a NUL byte, or is not
// well-formed UTF-8, would break the topic the hint names, and so would one
// that makes the topic longer than MQTT allows: write() then writes nothing
// and names that field and why instead. Fields without a macro are written
// as stored (rule loading checks them; a NUL in one ends it, as a C
// string's does). write() has no other effect: reporting the asset to the
// tracker and logging a refusal are the caller's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/regex_engine.h"
#include "reading.h"
#include "tolvane.h"

// The hint's fields whose values may hold macros, in the hint's order; a
// refused hint names one of them.
enum class HintField : uint8_t { Group, EdgeNode, Device };
inline constexpr size_t hintFields = 3;

// The field's name in the hint text.
inline const char* fieldName(HintField field)
{
    static constexpr std::array<const char*, hintFields> names { "Group", "EdgeNode", "Device" };
    return names[static_cast<size_t>(field)];
}

// All the pass reads of a rule, in one place: the pieces back to back in one
// string, copies of the cut fields' texts with their names in the hint, and
// the rule's texts that the debug message of a match names.
struct HintForm {
    static constexpr size_t maxFields = hintFields;

    std::string fixed; // piece, (field), piece, ..., piece
    std::array<uint32_t, maxFields + 1> pieceEnds {}; // one more piece than fields
    uint32_t fieldCount = 0;
    const char* key = "";
    const char* group;
    const char* edgeNode;
    const char* device;
    std::array<std::string, maxFields> templates; // the cut fields as stored
    std::array<HintField, maxFields> fields {}; // which field each cut one is
    // A cut field with capture references, as the text around them (its
    // macros expanded on their own) and the groups between: group 0 is text.
    struct Part {
        std::string text;
        size_t group = 0;
    };
    std::array<std::vector<Part>, maxFields> parts; // empty for a field without references
    // A cut field that is the asset name macro and nothing more: its
    // expansion is the asset name itself, read in place rather than copied.
    std::array<bool, maxFields> wholeAsset {};
    // A cut field that is one group's reference and nothing more ("$1"): the
    // group's number, its text read in place in the name; 0 otherwise.
    std::array<size_t, maxFields> wholeGroup {};
    bool capturing = false; // some field takes a group of the name
    // The topic's length with every cut field empty, and which cut fields it
    // holds (a device has no level in an edge node's messages); what the
    // session's BIRTH and DEATH topics add to it.
    size_t topicBytes = 0;
    size_t sessionExtraBytes = 0;
    bool deviceLevel = true; // the session's longest topics are the device's
    std::array<bool, maxFields> inTopic {};

    // `groups`: the capturing groups of the rule's key, which the values'
    // references may name.
    explicit HintForm(const HintValues& hint, size_t groups = 0);
    // The form of a rule of the table, which also names its key.
    explicit HintForm(const HintTable::value_type& entry, size_t groups = 0);
};

// What write() made of a reading: the hint, or the first cut field (in the
// hint's order) whose expansion a topic part may not hold, or that makes the
// topic, with the fields before it, too long.
struct HintOutcome {
    // Why a field is refused, as the warning and the runner's --explain say it.
    static constexpr const char* refusal = "holds '/', '+', '#' or NUL once its macros are expanded";
    static constexpr const char* notCaptured
        = "takes a group of the asset name that its key's match could not find within its bounds";
    static constexpr const char* notUtf8 = "is not well-formed UTF-8 once its macros are expanded, as every MQTT "
                                           "topic must be";
    // Name topic_part::maxTopicBytes: the hint's own topic too long, or the
    // BIRTH and DEATH topics of its edge node or device.
    static const char* tooLong();
    static const char* sessionTooLong(bool deviceLevel);

    std::optional<HintField> refusedField; // none when the hint was written
    std::string_view refusedValue; // the whole expansion; valid until the next write, while the reading lives
    const char* why = refusal; // one of the texts above

    bool written() const { return !refusedField; }
};

// Buffers reused from hint to hint, so that writing one allocates nothing
// once they have grown.
class HintWriter {
public:
    // Leaves the hint text of `form` for `reading` in text(), or, when the
    // outcome names a refused field, leaves text() empty. A capturing form
    // takes what its key's groups took of the reading's asset name.
    HintOutcome write(const HintForm& form, const Reading* reading, const regex_engine::Captures* captures = nullptr);

    // Valid until the next write.
    std::string_view text() const { return { m_buffer.data(), m_length }; }

private:
    // Only ever grown: text() is its first m_length bytes, so that a hint
    // written is never preceded by filling the room it may take.
    std::string m_buffer;
    size_t m_length = 0;
    std::array<std::string, HintForm::maxFields> m_expanded; // one per cut field
};
