// How the runner's messages list names: "a, b and c", one place for the
// configuration check and the key mistakes alike.
#pragma once

#include <string>
#include <vector>

namespace tolvane_run {

// "a, b and c" (or "a, b or c" with `last` " or "); an empty name shows as
// "empty".
inline std::string listed(const std::vector<std::string>& names, const char* last = " and ")
{
    std::string list;
    for (size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? last : ", ") + (names[i].empty() ? "empty" : names[i]);
    return list;
}

} // namespace tolvane_run
