// The members of a rule, the JSON object each key of "hints" holds: the four
// topic parts a hint names, as configurations write them. Rule loading reads
// them, the default configuration lists them (checked against these when
// the plugin is compiled) and the runner's configuration check knows them.
#pragma once

#include <array>

namespace rule_members {

inline constexpr char group[] = "group";
inline constexpr char messageType[] = "messageType";
inline constexpr char edgeNode[] = "edgeNode";
inline constexpr char device[] = "device";

// Every member, in the order the default configuration lists them.
inline constexpr std::array<const char*, 4> all { group, messageType, edgeNode, device };
// The members whose values are checked for what would break a topic; a
// messageType is one of a few fixed names.
inline constexpr std::array<const char*, 3> topicChecked { group, edgeNode, device };

} // namespace rule_members
