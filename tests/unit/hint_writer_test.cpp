// One hint writer reused from reading to reading, as the pass reuses it: each
// text is exactly its own hint's, whatever the hint before it was (longer,
// refused or shorter), a refused one leaves the text empty and names the
// whole expansion, and a field is the bare asset name only when it is the
// asset macro and nothing more.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hint_writer.h"
#include "host_support.h"

namespace {

using harness::hintText;
using harness::makeReading;

TEST(HintWriter, EachTextIsItsOwnHintsWhateverCameBefore)
{
    const std::string longName = "site_" + std::string(300, 'x');
    const struct {
        const char* what;
        std::string asset;
        HintValues hint;
        std::string text; // empty: refused
        std::string refusedValue;
    } cases[] = {
        { "a long name in the device", longName, { "g", "DDATA", "e", "${ASSET}" },
            hintText("g", "DDATA", "e", longName), "" },
        { "a short one after it", "p1", { "g", "DDATA", "e", "${ASSET}" }, hintText("g", "DDATA", "e", "p1"), "" },
        { "a refused one", "a/b", { "g", "DDATA", "e", "${ASSET}" }, "", "a/b" },
        { "the macro with text after it", "p2", { "g", "DDATA", "e", "${ASSET}-${line}" },
            hintText("g", "DDATA", "e", "p2-7"), "" },
        { "the macro with text before it", "p3", { "${line}${ASSET}", "DDATA", "e", "d" },
            hintText("7p3", "DDATA", "e", "d"), "" },
        { "a refused expansion around the name", "p4", { "g", "DDATA", "${ASSET}/x", "d" }, "", "p4/x" },
        { "the long name again", longName, { "${ASSET}", "DDATA", "e", "${ASSET}" },
            hintText(longName, "DDATA", "e", longName), "" },
    };
    HintWriter writer;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<Reading> reading(makeReading(row.asset, { { "line", int64_t { 7 } } }));
        HintForm form(row.hint);
        HintOutcome outcome = writer.write(form, reading.get());
        EXPECT_EQ(outcome.written(), row.refusedValue.empty());
        EXPECT_EQ(std::string(outcome.refusedValue), row.refusedValue);
        EXPECT_EQ(std::string(writer.text()), row.text);
    }
}

} // namespace
