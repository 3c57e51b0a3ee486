// What a rule key means when it was written as something else: a file glob
// ("pump*", "plant*.line*", "tank-??", "*pump"), or a name with white space
// at either end. Each function gives the one sentence that says what the key
// matches as a regular expression and what to write instead, or "" when the
// key is not such a key. One pass over the key: keys can be a list of
// thousands of names.
#pragma once

#include <string>

namespace tolvane_run {

// A key written as a file glob: "*" and "?" in an otherwise plain name,
// where "." may stand for itself (not "pump.*", a regular expression's own
// idiom), or a repetition with nothing before it to repeat ("*pump", "+a"),
// which the library refuses with a message about brackets.
std::string globMistake(const std::string& key);

// White space at either end of a key: a name must hold it there too.
std::string spaceMistake(const std::string& key);

} // namespace tolvane_run
