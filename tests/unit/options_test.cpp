// The runner's command line as parseOptions reads it: what each accepted
// command line sets, and the usage error of each refused one; the table of
// options against --help and the README.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "errors.h"
#include "options.h"

namespace {

using tolvane_run::Options;
using tolvane_run::UsageError;

// Parses `arguments` (without the program name) into `options`; returns the
// usage error's message, or "" when the line was accepted.
std::string parse(std::vector<std::string> arguments, Options& options)
{
    // The vector is this function's own copy, so the program name can go in front without changing
    // the caller's row; the arguments then stand at the places they have in main's argv.
    arguments.insert(arguments.begin(), "tolvane-run");
    // argv points into the strings of arguments, so that vector must neither grow nor be changed
    // until parseOptions has returned.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    // As in main, a null pointer ends the array but is not counted: for --batch 7, argc is 3 and
    // argv holds four entries.
    argv.push_back(nullptr);
    try {
        // A false result belongs to --help and --version, which end the line early, so a plain
        // accepted line must give true. A refused line throws before there is a result to check,
        // and the catch below turns that into the returned text.
        EXPECT_TRUE(tolvane_run::parseOptions(static_cast<int>(arguments.size()), argv.data(), options));
    } catch (const UsageError& error) {
        return error.what();
    }
    return "";
}

// One row of the table of accepted lines; name only labels a failure, and arguments leave out the
// program name.
struct Accepted {
    const char* name;
    std::vector<std::string> arguments;
    // What the line sets, written back as text to compare in one go.
    std::string expected;
};

// Writes every option in a fixed order so that one string comparison also catches an option that
// changed without being asked to. The four switches appear only when they differ from their
// default: check and explain when on, summary and progress when off.
std::string described(const Options& o)
{
    return "plugin=" + o.plugin + " config=" + o.config + " input=" + o.input + " output=" + o.output
        + " tracking=" + o.tracking + " stats=" + o.stats + " batch=" + std::to_string(o.batch)
        + " level=" + Logger::levelName(o.logLevel) + (o.check ? " check" : "") + (o.explain ? " explain" : "")
        + (o.summary ? "" : " no-summary") + (o.progress ? "" : " no-progress");
}

// What described() gives for untouched Options; rows that change only switches append to it, in
// described()'s order and not in that of the command line.
const std::string defaults = "plugin= config= input= output= tracking= stats= batch=100 level=INFO";

TEST(OptionsTest, AcceptedCommandLinesSetTheirOptions)
{
    // Rows that set a valued option spell out the whole text, since the change falls in the middle
    // of defaults. Levels are compared by levelName's spelling, so debug on the line is DEBUG
    // here.
    const std::vector<Accepted> cases = {
        { "nothing: the defaults", {}, defaults },
        { "each valued option, both forms",
            { "--plugin", "p.so", "--config=c.json", "--input", "in", "--output=out", "--tracking", "t", "--stats=s",
                "--batch", "7", "--log-level=debug" },
            "plugin=p.so config=c.json input=in output=out tracking=t stats=s batch=7 level=DEBUG" },
        { "flags", { "--no-summary", "--no-progress", "--explain" }, defaults + " explain no-summary no-progress" },
        { "check", { "--check" }, defaults + " check" },
        { "a later option replaces an earlier one", { "--batch", "3", "--batch=9", "--input", "a", "--input", "b" },
            "plugin= config= input=b output= tracking= stats= batch=9 level=INFO" },
        { "the input as an argument", { "in.jsonl", "--batch", "2" },
            "plugin= config= input=in.jsonl output= tracking= stats= batch=2 level=INFO" },
        { "'-' as the argument", { "-" }, "plugin= config= input=- output= tracking= stats= batch=100 level=INFO" },
        { "'--' ends the options", { "--", "--check" },
            "plugin= config= input=--check output= tracking= stats= batch=100 level=INFO" },
        { "a bare '--' at the end", { "--no-summary", "--" }, defaults + " no-summary" },
        { "-h after '--' is a file", { "--", "-h" },
            "plugin= config= input=-h output= tracking= stats= batch=100 level=INFO" },
        { "a value starting with '-' after '='", { "--output=--x" },
            "plugin= config= input= output=--x tracking= stats= batch=100 level=INFO" },
        { "'-' as a value", { "--output", "-" },
            "plugin= config= input= output=- tracking= stats= batch=100 level=INFO" },
        { "batch at its limit", { "--batch", "1000000" },
            "plugin= config= input= output= tracking= stats= batch=1000000 level=INFO" },
        { "log level in capitals", { "--log-level", "ERROR" },
            "plugin= config= input= output= tracking= stats= batch=100 level=ERROR" },
        { "log level in mixed case", { "--log-level", "wArN" },
            "plugin= config= input= output= tracking= stats= batch=100 level=WARN" },
    };
    for (const Accepted& row : cases) {
        // Each row starts from fresh Options, or a value set by one row would show up in the next.
        Options options;
        EXPECT_EQ(parse(row.arguments, options), "") << row.name;
        EXPECT_EQ(described(options), row.expected) << row.name;
    }
}

// One row of the table of refused lines; message is the whole text of the usage error, compared
// for equality, so a change of wording in the parser must be made here too.
struct Refused {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
};

TEST(OptionsTest, RefusedCommandLinesSayWhy)
{
    // The limits are tried from both sides: 1000000 is accepted in the table above, 1000001 is
    // refused here. 18446744073709551616 is 2 to the 64th, one more than 64 bits hold, and must be
    // called too large rather than wrap to 0. With a tail such as x, the complaint about the form
    // comes before the one about the size.
    const std::vector<Refused> cases = {
        { "unknown option", { "--bogus" }, "unknown option '--bogus'" },
        { "unknown short option", { "-x" }, "unknown option '-x'" },
        { "flag with a value", { "--explain=yes" }, "option '--explain' takes no value" },
        { "two input files", { "a", "b" }, "unexpected argument 'b'; one input file at most" },
        { "a second input file after '--'", { "a", "--", "b" }, "unexpected argument 'b'; one input file at most" },
        { "missing value of the last option", { "--stats" }, "option '--stats' needs a value" },
        { "empty value", { "--output=" }, "option '--output' needs a value, not an empty text" },
        { "value that is an option", { "--output", "--no-summary" },
            "option '--output' needs a value, not the option '--no-summary' (write '--output=--no-summary' for a "
            "value that starts with '-')" },
        { "value that is a short option", { "--tracking", "-q" },
            "option '--tracking' needs a value, not the option '-q' (write '--tracking=-q' for a value that starts "
            "with '-')" },
        { "batch zero", { "--batch", "0" }, "option '--batch' needs a positive whole number, not '0'" },
        { "batch negative", { "--batch", "-1" }, "option '--batch' needs a positive whole number, not '-1'" },
        { "batch with a sign", { "--batch", "+5" }, "option '--batch' needs a positive whole number, not '+5'" },
        { "batch with a tail", { "--batch", "5x" }, "option '--batch' needs a positive whole number, not '5x'" },
        { "batch one past the limit", { "--batch", "1000001" },
            "option '--batch' is too large: '1000001'; at most 1000000" },
        { "batch beyond 64 bits", { "--batch", "18446744073709551616" },
            "option '--batch' is too large: '18446744073709551616'; at most 1000000" },
        { "batch too large with a tail", { "--batch", "99999999999999999999x" },
            "option '--batch' needs a positive whole number, not '99999999999999999999x'" },
        { "log level unknown", { "--log-level", "loud" },
            "option '--log-level' needs debug, info, warn or error, not 'loud'" },
        { "check with explain", { "--explain", "--check" },
            "options '--check' and '--explain' cannot be used together" },
        { "stats with check", { "--check", "--stats", "s" },
            "option '--stats' counts a run's readings; '--check' passes none on" },
        { "stats with explain", { "--stats", "s", "--explain" },
            "option '--stats' counts a run's readings; '--explain' passes none on" },
    };
    for (const Refused& row : cases) {
        // What a refused line leaves in options is not checked; only the message counts.
        Options options;
        EXPECT_EQ(parse(row.arguments, options), row.message) << row.name;
    }
}

TEST(OptionsTest, HelpAndVersionAreAnsweredAndEndTheCommandLine)
{
    for (const char* flag : { "--help", "-h", "--version" }) {
        // The --bogus after the flag would be a usage error if it were read, so a plain false
        // shows that parsing stopped at the flag. The valid --batch 3 before it shows that the
        // flag need not come first.
        std::string arguments[] = { "tolvane-run", "--batch", "3", flag, "--bogus" };
        char* argv[] = { arguments[0].data(), arguments[1].data(), arguments[2].data(), arguments[3].data(),
            arguments[4].data(), nullptr };
        Options options;
        // The answer goes to standard output, so the capture must start before the call and be
        // collected after it, for each flag anew.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(tolvane_run::parseOptions(5, argv, options)) << flag;
        std::string shown = testing::internal::GetCapturedStdout();
        EXPECT_NE(
            shown.find(std::string(flag) == "--version" ? "tolvane-run " : "Usage: tolvane-run"), std::string::npos)
            << flag;
    }
}

// Every option of the table is in --help's synopsis and list, and is
// parsed as its kind says: a flag takes no value, any other needs one.
TEST(OptionsTest, EveryOptionOfTheTableIsShownAndParsedAsItsKindSays)
{
    std::string help = tolvane_run::helpText();
    for (const tolvane_run::OptionSpec& option : tolvane_run::optionTable()) {
        std::string name = std::string("--") + option.name;
        SCOPED_TRACE(name);
        // The line break and two spaces pin the match to the start of a list entry, and the space
        // after it keeps a name from being found as the beginning of a longer one.
        EXPECT_NE(help.find("\n  " + option.shown() + " "), std::string::npos) << "listed with its value";
        // The synopsis is the help text up to its first blank line.
        std::string synopsis = help.substr(0, help.find("\n\n"));
        EXPECT_NE(synopsis.find(name), std::string::npos) << "in the synopsis";
        // These two make parseOptions return false, which parse() would report as a failure; the
        // test above covers them.
        if (name == "--help" || name == "--version")
            continue;
        Options options;
        // A value name in the table marks an option that needs a value. Alone at the end of the
        // line it has none, and with a bare '=' it has an empty one; the two get different
        // messages.
        if (option.value) {
            EXPECT_EQ(parse({ name }, options), "option '" + name + "' needs a value");
            EXPECT_EQ(parse({ name + "=" }, options), "option '" + name + "' needs a value, not an empty text");
        } else {
            EXPECT_EQ(parse({ name + "=x" }, options), "option '" + name + "' takes no value");
            EXPECT_EQ(parse({ name }, options), "");
        }
    }
    // Every macro form, the group references included, is in the help.
    for (const char* macro : { "${ASSET}", "${NAME}", "${NAME:-fallback}", "$1 ... $99" })
        EXPECT_NE(help.find(macro), std::string::npos) << macro;
}

// The README's synopsis and its table of options list the table's options,
// in its order, with the same value names.
TEST(OptionsTest, TheReadmeShowsTheOptionsOfTheTable)
{
    std::ifstream file(TOLVANE_README);
    ASSERT_TRUE(file) << TOLVANE_README;
    std::stringstream read;
    read << file.rdbuf();
    const std::string readme = read.str();
    // The line breaks around the heading make it match as a whole line only. The later searches
    // start from here, so a code block or table earlier in the README is not taken by mistake.
    size_t section = readme.find("\n## tolvane-run\n");
    ASSERT_NE(section, std::string::npos);
    // The 4 skips the fence's three backquotes and its line break. The block must open with a bare
    // fence, since a language name after the backquotes would not match.
    size_t block = readme.find("```\n", section) + 4;
    std::string synopsis = readme.substr(block, readme.find("```", block) - block);
    std::vector<std::string> expected = tolvane_run::synopsisParts();
    std::string joined = "tolvane-run";
    for (const std::string& part : expected)
        joined += " " + part;
    // Runs of white space count as one space, so the README may wrap the synopsis as it likes. The
    // line break before the closing fence also becomes a space, hence the one added to joined.
    EXPECT_EQ(std::regex_replace(synopsis, std::regex("\\s+"), " "), joined + " ") << "the synopsis";

    // Rows "| `--plugin PATH` | ..." and "| `--help`, `--version` | ...".
    std::vector<std::string> rows;
    size_t table = readme.find("| Option | Meaning |", section);
    ASSERT_NE(table, std::string::npos);
    std::istringstream lines(readme.substr(table));
    std::string line;
    // Two lines are read and dropped, the header and the rule under it; the rows then last until
    // the first line that does not open with a quoted option.
    std::getline(lines, line);
    std::getline(lines, line);
    while (std::getline(lines, line) && line.rfind("| `", 0) == 0) {
        // Cuts out the first cell without its bars: in the --plugin PATH row the cell starts at 2
        // and the next bar's space is at 17, which leaves the 15 characters of the quoted text.
        std::string cell = line.substr(2, line.find(" |", 2) - 2);
        // A cell may quote several options, and each becomes an entry of its own. The iterator
        // refers to both cell and quoted, so they have to outlive the loop.
        std::regex quoted("`([^`]+)`");
        for (auto it = std::sregex_iterator(cell.begin(), cell.end(), quoted); it != std::sregex_iterator(); ++it)
            rows.push_back((*it)[1]);
    }
    std::vector<std::string> shown;
    for (const tolvane_run::OptionSpec& option : tolvane_run::optionTable())
        shown.push_back(option.shown());
    // Comparing the vectors whole checks order and number as well as the names.
    EXPECT_EQ(rows, shown) << "the table of options";
}

} // namespace
