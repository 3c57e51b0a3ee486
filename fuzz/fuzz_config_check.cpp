// The configuration check under arbitrary configuration files: a file is
// refused with a Failure or checked, never a crash, however deep its rules
// nest or whatever its keys hold; each mistake is one sentence about an item,
// a member or a rule, and checking the same file twice says the same.
#include <cstdint>
#include <string>
#include <vector>

#include "category.h"
#include "config_check.h"
#include "errors.h"
#include "fuzz_support.h"
#include "log_router.h"
#include "rule_mirror.h"

namespace {

// The items the filter reads, with the messageType options its rules may use.
const char* const defaults = R"({"plugin":{"default":"tolvane"},"hints":{"type":"kvlist","default":"{}",
    "properties":{"messageType":{"options":["NDATA","DDATA","NCMD","DCMD","DSTATE",""]}}},
    "enable":{"default":"false"}})";

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static tolvane_run::LogRouter log(Logger::Level::Error, false);
    fuzzing::silenceLogger();
    std::string file(reinterpret_cast<const char*>(data), size);
    std::string category;
    try {
        category = tolvane_run::buildCategory(defaults, "fuzz.json", file);
    } catch (const tolvane_run::Failure&) {
        return 0;
    }
    tolvane_run::RuleMirror mirror(log, true);
    try {
        mirror.configure(category);
    } catch (const std::exception&) {
        return 0; // a "hints" value the filter refuses: plugin_init fails, nothing is checked
    }
    std::vector<std::string> mistakes = tolvane_run::configurationMistakes(defaults, file, category, &mirror);
    for (const std::string& mistake : mistakes) {
        if (!startsWith(mistake, "unknown item '") && !startsWith(mistake, "item '") && !startsWith(mistake, "rule '")
            && !startsWith(mistake, "rule key '"))
            fuzzing::fail("a mistake about no item or rule: " + mistake);
    }
    if (tolvane_run::configurationMistakes(defaults, file, category, &mirror) != mistakes)
        fuzzing::fail("two checks of one file differ");
    return 0;
}
