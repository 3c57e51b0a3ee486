// The --check mode. The rules shown are the filter's own reading of the
// category, so they are shown for a plugin of this very build only.
#include "check_mode.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "config_check.h"
#include "errors.h"
#include "files.h"
#include "overlap_check.h"
#include "rule_members.h"
#include "rule_mirror.h"
#include "tolvane_names.h"

namespace tolvane_run {

namespace {

// Prints the rules as the filter loads them from the category (`mirror`,
// null unless the plugin is this build's tolvane), in the order the filter
// tries them: of two keys that match one name, the first printed applies.
void printRules(const PluginDescriptor& descriptor, RuleMirror* mirror, LogRouter& log)
{
    if (!mirror) {
        Logger::getLogger()->info("The rules of plugin '%s' %s are not shown: this runner reads those of %s %s only",
            descriptor.name, descriptor.version ? descriptor.version : "", tolvane_names::plugin, TOLVANE_VERSION);
        return;
    }
    std::vector<const HintTable::value_type*> rules = mirror->inTryOrder();

    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    auto field = [&writer](const char* name, const std::string& value) {
        writer.Key(name);
        writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    };
    for (const auto* rule : rules) {
        writer.Reset(buffer);
        writer.StartObject();
        field("key", rule->first);
        field(rule_members::group, rule->second.group);
        field(rule_members::messageType, rule->second.messageType);
        field(rule_members::edgeNode, rule->second.edgeNode);
        field(rule_members::device, rule->second.device);
        writer.EndObject();
        buffer.Put('\n');
    }
    std::fwrite(buffer.GetString(), 1, buffer.GetSize(), stdout);
    flushStandardOutput();
    log.result(std::string("Check: the filter is ") + (mirror->enabled() ? "enabled" : "disabled") + "; "
        + std::to_string(rules.size()) + (rules.size() == 1 ? " rule" : " rules") + " loaded");
}

} // namespace

int finishCheck(PluginLibrary& plugin, const PluginDescriptor& descriptor, PLUGIN_HANDLE handle,
    const std::string& fileText, const std::string& categoryText, RuleMirror* mirror, LogRouter& log)
{
    try {
        log.counting(true);
        warnOfMistakes(descriptor, fileText, categoryText, mirror);
        if (mirror) {
            std::vector<std::string> overlaps;
            OverlapCounts counts = checkOverlaps(mirror->rules(), overlaps);
            logMistakes(overlaps);
            log.result("Check: " + describe(counts));
        }
        log.counting(false);
        printRules(descriptor, mirror, log);
    } catch (...) {
        plugin.shutdown(handle);
        throw;
    }
    try {
        plugin.shutdown(handle);
    } catch (...) {
        throw Failure("plugin_shutdown failed: " + exceptionText());
    }
    Logger* logger = Logger::getLogger();
    std::size_t found = log.problems();
    if (found > 0) {
        logger->error("Check failed: %zu warning%s or error%s in loading and checking the rules", found,
            found == 1 ? "" : "s", found == 1 ? "" : "s");
        return exitFailure;
    }
    log.result("Check passed: no warning or error in loading and checking the rules");
    return exitOk;
}

} // namespace tolvane_run
