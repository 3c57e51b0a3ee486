// The category the runner hands to plugin_init: the configuration file's items
// merged into the defaults, and every file that is not a JSON object of
// items refused with where it goes wrong, trailing text behind a NUL too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "category.h"
#include "errors.h"
#include "jsonl.h"

namespace {

using tolvane_run::buildCategory;
using tolvane_run::Failure;
using tolvane_run::textPosition;

// The expected texts below repeat this string byte for byte where nothing changes it. Two members
// in "enable" let a row show one replaced while the other stays.
const char* const defaults = R"({"enable":{"type":"boolean","default":"false"},"hints":{"default":"{}"}})";

// The fixed name 'config.json' is what the expected messages quote. Empty text passed here is
// still a file, one with nothing in it, and is refused.
std::string built(const std::string& file) { return buildCategory(defaults, "config.json", file); }

// A file whose "value" nests `levels` levels below the two of the document and its item.
std::string nested(size_t levels)
{
    // The brackets hold nothing, so nested(2) gives {"x": {"value": [[]]}}, which is four levels
    // deep: the document, the item and two arrays.
    return R"({"x": {"value": )" + std::string(levels, '[') + std::string(levels, ']') + "}}";
}

// Whole strings are compared, so the order counts too: the defaults' items and members keep their
// places, and what the file adds comes after them.
TEST(Category, ItemsMergeIntoTheDefaults)
{
    struct Case {
        const char* message;
        std::string file;
        std::string category;
    };
    const std::vector<Case> cases = {
        { "no file: the defaults, compact", "",
            R"({"enable":{"type":"boolean","default":"false"},"hints":{"default":"{}"}})" },
        { "a member replaces the default's", R"({"enable": {"default": "true"}})",
            R"({"enable":{"type":"boolean","default":"true"},"hints":{"default":"{}"}})" },
        { "a member the default lacks is added", R"({"enable": {"value": "true"}})",
            R"({"enable":{"type":"boolean","default":"false","value":"true"},"hints":{"default":"{}"}})" },
        { "an item the defaults lack is added", R"({"extra": {"value": 1}})",
            R"({"enable":{"type":"boolean","default":"false"},"hints":{"default":"{}"},"extra":{"value":1}})" },
        { "an item given twice: the last one's members win", R"({"enable": {"value": "a"}, "enable": {"value": "b"}})",
            R"({"enable":{"type":"boolean","default":"false","value":"b"},"hints":{"default":"{}"}})" },
        { "white space after the document", "{}\n \t\r\n",
            R"({"enable":{"type":"boolean","default":"false"},"hints":{"default":"{}"}})" },
    };
    for (const Case& c : cases) {
        // In this table empty text stands for having no file, which buildCategory() is told by an
        // empty name as well. Going through built() would name a file and throw.
        std::string category = c.file.empty() ? buildCategory(defaults, "", "") : built(c.file);
        EXPECT_EQ(category, c.category) << c.message;
    }
}

TEST(Category, FilesThatAreNoObjectOfItemsAreRefusedWithWhere)
{
    struct Case {
        const char* message;
        std::string file;
        std::string error; // a part of the message
    };
    // The rows with a NUL give their length, 17 and 4 bytes, because a string made from the bare
    // literal would end before the NUL and leave a valid document. In the first the NUL is at
    // offset 2, hence column 3. The last row nests maxDocumentDepth - 1 arrays under two levels,
    // one more than is taken.
    const std::vector<Case> cases = {
        { "not JSON", "{\n  \"a\": {},\n  oops\n}",
            "configuration file 'config.json' is not valid JSON at line 3, "
            "column 3: Missing a name for object member." },
        { "empty", "", "is not valid JSON at line 1, column 1: The document is empty." },
        { "not an object", "[1]", "configuration file 'config.json' is not a JSON object of configuration items" },
        { "an item that is not an object", R"({"enable": "true"})",
            R"(item 'enable' of configuration file 'config.json' is not a JSON object; write it as {"enable": {"value": ...}})" },
        { "text after the document", "{}\n{}",
            "at line 2, column 1: The document root must not be followed by other values." },
        { "text behind a NUL", std::string("{}\0{\"enable\": {}}", 17),
            "at line 1, column 3: The document root must not be followed by other values." },
        { "a NUL alone after it", std::string("{} \0", 4), "at line 1, column 4: The document root must not be" },
        { "one level too deep", nested(tolvane_run::maxDocumentDepth - 1),
            "nests deeper than " + std::to_string(tolvane_run::maxDocumentDepth) + " levels, at line 1, column " },
    };
    for (const Case& c : cases) {
        try {
            built(c.file);
            // Reached only if built() returned. It records the failure without throwing, so the
            // remaining rows still run.
            ADD_FAILURE() << c.message << ": accepted";
        } catch (const Failure& error) {
            // A search rather than a comparison, so a row may give just the telling part; the
            // depth row stops before the column's number.
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << c.message << ": " << error.what();
        }
    }
    // The deepest document taken: the document, its item and the levels below.
    EXPECT_NO_THROW(built(nested(tolvane_run::maxDocumentDepth - 2)));
    // Valid JSON, but an array. The first test shows that an empty name and text are accepted with
    // good defaults, so the refusal here comes from the defaults.
    EXPECT_THROW(buildCategory("[]", "", ""), Failure) << "defaults that are no object of items";
}

TEST(Category, PositionsCountLinesAndColumnsFromOne)
{
    struct Case {
        const char* message;
        std::string text;
        size_t offset;
        const char* position;
    };
    const std::vector<Case> cases = {
        { "the first byte", "abc", 0, "line 1, column 1" },
        { "within the first line", "abc", 2, "line 1, column 3" },
        { "the end of the text", "abc", 3, "line 1, column 4" },
        { "past the end: the end", "abc", 9, "line 1, column 4" },
        { "the newline ends its line", "ab\ncd", 2, "line 1, column 3" },
        { "the byte after a newline", "ab\ncd", 3, "line 2, column 1" },
        { "a later line", "a\nb\n\ncd", 6, "line 4, column 2" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(textPosition(c.text, c.offset), c.position) << c.message;
}

} // namespace
