/*
 * Goes through the rules of a mirror by position and looks in three values of each rule for
 * references that the key has no group for. What it finds is worded for the user and appended to
 * the caller's list, so one call covers all the rules. The mirror has to be configured first, or
 * there are no rules to look at.
 */
#include "reference_check.h"

#include "capture_references.h"
#include "rule_members.h"

namespace tolvane_run {

void checkCaptureReferences(const RuleMirror& mirror, std::vector<std::string>& mistakes)
{
    const CompiledRules& rules = mirror.rules();
    for (size_t at = 0; at < rules.size(); ++at) {
        int32_t position = static_cast<int32_t>(at);
        const auto& [key, values] = rules.rule(position);
        size_t groups = rules.groups(position);
        const std::pair<const char*, const std::string*> fields[] = { { rule_members::group, &values.group },
            { rule_members::edgeNode, &values.edgeNode }, { rule_members::device, &values.device } };
        for (const auto& [member, value] : fields) {
            for (const auto& reference : capture_references::find(*value, groups)) {
                // A group other than 0 is one the key answers; only the others are reported.
                if (reference.group != 0)
                    continue;
                std::string written = value->substr(reference.at, reference.length);
                if (rules.plainName(position)) {
                    mistakes.push_back("rule '" + key + "' has '" + written + "' in its " + member
                        + ", but its key is a plain asset name, which has no groups: the value keeps '" + written
                        + "' as written; to take a part of the name, make the key a regular expression with a "
                          "group, such as '("
                        + key + ")'");
                } else {
                    // With two groups and "$3" in the value, the advice reads "from $1 to $2";
                    // with none it reads "from $1 to $1 after adding one to the key".
                    mistakes.push_back("rule '" + key + "' has '" + written + "' in its " + member
                        + ", but its key has " + std::to_string(groups)
                        + (groups == 1 ? " capturing group" : " capturing groups") + ": the value keeps '" + written
                        + "' as written; refer to a group from $1 to $" + std::to_string(groups == 0 ? 1 : groups)
                        + (groups == 0 ? " after adding one to the key" : ""));
                }
                // The first such reference speaks for the whole value; the rule's other values are
                // still looked at.
                break;
            }
        }
    }
}

} // namespace tolvane_run
