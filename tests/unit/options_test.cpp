// The runner's command line as parseOptions reads it: what each accepted
// command line sets, and the usage error of each refused one.
#include <gtest/gtest.h>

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
    // The vector is taken by value, so the program name goes into a copy and the caller's row
    // stays as it was. The insertion has to come before any pointer is collected, because it moves
    // the strings and may reallocate their storage.
    arguments.insert(arguments.begin(), "tolvane-run");
    std::vector<char*> argv;
    // The loop variable must be a reference: the pointers lead into the strings held by
    // `arguments`, which outlive the call, whereas a per-iteration copy would leave them dangling.
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    // The terminating null follows the convention of main's argv and is not counted, which is why
    // the count below comes from `arguments`. For { "--batch", "7" } the count is 3 while `argv`
    // holds 4 entries.
    argv.push_back(nullptr);
    try {
        // An accepted line must also return true, since false is the answer for help and version.
        // The check is not fatal, so a false return is recorded as a failure and the function
        // still goes on to return "".
        EXPECT_TRUE(tolvane_run::parseOptions(static_cast<int>(arguments.size()), argv.data(), options));
    } catch (const UsageError& error) {
        // Only a usage error becomes text. Any other exception leaves this function and fails the
        // test that called it.
        return error.what();
    }
    return "";
}

// One row of the accepted table; `name` serves only to identify the row when a check fails.
struct Accepted {
    const char* name;
    std::vector<std::string> arguments;
    // What the line sets, written back as text to compare in one go.
    std::string expected;
};

// Valued options are always written, even when empty, but flags appear only when they differ from
// their default: check and explain when on, summary and progress when off. The flag order is fixed
// here, so "--no-summary --no-progress --explain" is described as " explain no-summary
// no-progress".
std::string described(const Options& o)
{
    return "plugin=" + o.plugin + " config=" + o.config + " input=" + o.input + " output=" + o.output
        + " tracking=" + o.tracking + " stats=" + o.stats + " batch=" + std::to_string(o.batch)
        + " level=" + Logger::levelName(o.logLevel) + (o.check ? " check" : "") + (o.explain ? " explain" : "")
        + (o.summary ? "" : " no-summary") + (o.progress ? "" : " no-progress");
}

// The description of an untouched Options, spelled exactly as described() writes it. Flags come
// last there, so rows that set only flags can append to this text, while rows that change a value
// must spell out the whole line.
const std::string defaults = "plugin= config= input= output= tracking= stats= batch=100 level=INFO";

TEST(OptionsTest, AcceptedCommandLinesSetTheirOptions)
{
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
        // A fresh object for each row keeps one row's settings from showing up in the next row's
        // description.
        Options options;
        // This has to run before the description is taken, as it fills `options`. If the line is
        // refused, the comparison with "" prints the usage error.
        EXPECT_EQ(parse(row.arguments, options), "") << row.name;
        EXPECT_EQ(described(options), row.expected) << row.name;
    }
}

struct Refused {
    const char* name;
    std::vector<std::string> arguments;
    // The complete error text, compared for equality, so any change of wording in the parser has
    // to be made here too.
    const char* message;
};

TEST(OptionsTest, RefusedCommandLinesSayWhy)
{
    // The batch rows separate malformed numbers from oversized ones: 1000001 is one past the limit
    // and 18446744073709551616 is 2 to the 64th, both too large, while twenty nines followed by
    // "x" must be reported as not a number despite their size. The rows for conflicting options
    // put them in differing orders to show that the message does not depend on which came first.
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
        Options options;
        EXPECT_EQ(parse(row.arguments, options), row.message) << row.name;
    }
}

// Calls parseOptions directly, because parse() expects a true return and these flags must give
// false.
TEST(OptionsTest, HelpAndVersionAreAnsweredAndEndTheCommandLine)
{
    for (const char* flag : { "--help", "-h", "--version" }) {
        // "--bogus" would raise a usage error if it were read, so a plain false return shows that
        // parsing stopped at the flag. The strings are rebuilt on each pass and are writable, as
        // argv needs char pointers.
        std::string arguments[] = { "tolvane-run", "--batch", "3", flag, "--bogus" };
        char* argv[] = { arguments[0].data(), arguments[1].data(), arguments[2].data(), arguments[3].data(),
            arguments[4].data(), nullptr };
        Options options;
        // Capturing must begin before the call that prints, and fetching the text afterwards ends
        // it, so each pass starts a new capture.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(tolvane_run::parseOptions(5, argv, options)) << flag;
        std::string shown = testing::internal::GetCapturedStdout();
        // The flag is wrapped in a std::string so that == compares characters rather than
        // pointers. The expected text may stand anywhere in the output.
        EXPECT_NE(
            shown.find(std::string(flag) == "--version" ? "tolvane-run " : "Usage: tolvane-run"), std::string::npos)
            << flag;
    }
}

} // namespace
