// The names the filter is known by outside itself: the plugin's name, under
// which a host loads it and files its configuration category, and the name
// of the datapoint it adds to each reading it hints. The runner reads both
// from here, so that what it looks for is what the plugin writes.
#pragma once

namespace tolvane_names {

inline constexpr char plugin[] = "tolvane";
inline constexpr char datapoint[] = "Tolvane";

} // namespace tolvane_names
