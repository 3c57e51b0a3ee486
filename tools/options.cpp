// Reads the command line into Options. One table of options drives the
// parser, the help text (the runner's manual) and the tests of both, so that
// an option is added in one place.
#include "options.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <string>
#include <system_error>

#include "errors.h"

namespace tolvane_run {

namespace {

// Lower-cases a by-value copy, so the caller's text stays as typed and parseLevel can still quote
// it in its error.
std::string lowerCase(std::string text)
{
    // std::tolower is undefined for negative values other than EOF, and a plain char above 127 may
    // be negative, hence the detour through unsigned char.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Turns the text of --batch into a number from 1 to maxBatch or throws UsageError. Two messages
// tell a number that is too large from a text that is no positive whole number: "1000001" gets the
// first, "0", "12x" and "-5" the second.
std::size_t parseBatch(const std::string& value)
{
    std::size_t batch = 0;
    // std::from_chars skips no blanks and accepts no plus sign, so " 5" and "+5" fail here. It
    // ignores the locale and reports overflow through its error code instead of throwing.
    auto result = std::from_chars(value.data(), value.data() + value.size(), batch);
    // ptr stops at the first character that is not part of the number: for "12x" it points at the
    // x, so the text is not whole although 12 was parsed.
    bool whole = result.ptr == value.data() + value.size() && value[0] != '-';
    // Must come before the general error test below. A run of digits too long for size_t also sets
    // an error code, yet ptr still moves past all the digits, so such a text is whole and is told
    // it is too large, not that it is no number.
    if (whole && (result.ec == std::errc::result_out_of_range || (result.ec == std::errc() && batch > maxBatch)))
        throw UsageError("option '--batch' is too large: '" + value + "'; at most " + std::to_string(maxBatch));
    if (result.ec != std::errc() || !whole || batch == 0)
        throw UsageError("option '--batch' needs a positive whole number, not '" + value + "'");
    return batch;
}

// Matches the level without regard to case, so "WARN" and "warn" give the same result, while the
// error message quotes the value as it was typed.
Logger::Level parseLevel(const std::string& value)
{
    // Left unset on purpose of the call below: it is returned only when Logger::parseLevel has
    // reported success.
    Logger::Level level;
    if (!Logger::parseLevel(lowerCase(value), level))
        throw UsageError("option '--log-level' needs debug, info, warn or error, not '" + value + "'");
    return level;
}

// The order here is the order of the synopsis and of the help text. A null third field gives the
// usual "[--name VALUE]" part, while "" gives none, as for explain, which check's part already
// shows. The lambdas capture nothing, which lets them convert to the plain function pointer
// OptionSpec::set. Only help and version may have a null setter, because parseOptions returns
// before it would call one; a new flag needs its own.
const std::vector<OptionSpec> options = {
    { "plugin", "PATH", nullptr,
        "the plugin library to load; by default libtolvane.so.1\n"
        "beside this program, in ../lib, or in the installed\n"
        "plugin directory ../lib/brisken/plugins/filter/tolvane",
        [](Options& o, const std::string& v) { o.plugin = v; } },
    { "config", "FILE", nullptr,
        "a JSON object of configuration items, merged into the\n"
        "plugin's default configuration: each item's members\n"
        "replace the same-named members of the default item, and\n"
        "items the default lacks are added. Without it the filter\n"
        "keeps its defaults: disabled, no rules.",
        [](Options& o, const std::string& v) { o.config = v; } },
    { "input", "FILE", nullptr,
        "JSON Lines to read (default, or \"-\": standard input);\n"
        "FILE alone, without --input, is the same",
        [](Options& o, const std::string& v) { o.input = v; } },
    { "output", "FILE", nullptr, "where readings go (default, or \"-\": standard output)",
        [](Options& o, const std::string& v) { o.output = v; } },
    { "batch", "N", nullptr,
        "hand readings to the plugin in sets of at most N\n"
        "(default 100); end of input and reconfigurations flush",
        [](Options& o, const std::string& v) { o.batch = parseBatch(v); } },
    { "log-level", "LEVEL", "[--log-level debug|info|warn|error]",
        "debug, info, warn or error, in any case (default info);\n"
        "logs go to standard error as \"LEVEL: message\"",
        [](Options& o, const std::string& v) { o.logLevel = parseLevel(v); } },
    { "tracking", "FILE", nullptr,
        "write each asset-tracking tuple as a JSON array line,\n"
        "e.g. [\"tolvane\",\"pump1\",\"Filter\"]; \"-\" is standard\n"
        "output, when --output names a file",
        [](Options& o, const std::string& v) { o.tracking = v; } },
    { "check", nullptr, "[--check | --explain]",
        "load the plugin and the configuration, start and stop\n"
        "the filter, warn of mistakes the filter would load\n"
        "silently (unknown items or rule members, an \"enable\"\n"
        "that is neither true nor false, a messageType outside\n"
        "the options, keys written as file globs, macros without\n"
        "a fallback), print the loaded rules as JSON lines (key\n"
        "and the four values) in the order the filter tries them,\n"
        "and say whether the filter is enabled; exit 0 when there\n"
        "was no warning or error, 1 otherwise. Reads no input;\n"
        "--input, --output, --batch and --tracking are not used.",
        [](Options& o, const std::string&) { o.check = true; } },
    { "explain", nullptr, "",
        "pass no reading on; for each distinct asset name, in\n"
        "first-seen order, write one JSON line instead: every key\n"
        "that matches the whole name in the order the filter\n"
        "tries them, the key that applies and the hint the filter\n"
        "attaches to that first reading (null when none applies):\n"
        "{\"asset\":\"pump1\",\"keys\":[\"pump[0-9]+\",\"pump.*\"],\n"
        " \"applies\":\"pump[0-9]+\",\"hint\":{\"Group\":\"plant1\",...}}\n"
        "Reconfiguration lines apply as usual. A name that more\n"
        "than one key matches is warned about, since which key\n"
        "applies then depends on the order of the hint table,\n"
        "not of the configuration, and the exit status is 1.",
        [](Options& o, const std::string&) { o.explain = true; } },
    { "stats", "FILE", nullptr,
        "at the end of the run, write a JSON object to FILE:\n"
        "readings in, out and hinted; for each key loaded (most\n"
        "hits first, those without any included) the readings it\n"
        "hinted; the unmatched readings, their distinct asset\n"
        "names and the 20 most frequent; hints refused by field.\n"
        "Past 65536 distinct asset names, \"exact\" is false and\n"
        "the per-key and unmatched counts are lower bounds.",
        [](Options& o, const std::string& v) { o.stats = v; } },
    { "no-progress", nullptr, nullptr,
        "never show the progress line. It shows only when\n"
        "standard error is a terminal, the input is a regular\n"
        "file and the output is not a terminal: bytes read,\n"
        "readings per second and the time left, cleared at the\n"
        "end and before every log line.",
        [](Options& o, const std::string&) { o.progress = false; } },
    { "no-summary", nullptr, nullptr,
        "leave out the summary line that ends a run (shown at\n"
        "every --log-level otherwise)",
        [](Options& o, const std::string&) { o.summary = false; } },
    { "help", nullptr, nullptr, "show this text and exit", nullptr },
    { "version", nullptr, nullptr, "show the version and exit", nullptr },
};

// The help text's column where each option's description starts.
constexpr std::size_t helpColumn = 21;

// Ends with a newline of its own; helpText adds one more, which makes the blank line before the
// list of options.
const char* const helpIntro = R"(Runs the tolvane filter plugin as the pipeline host does: loads it, configures
it, passes the readings of a JSON Lines input through it in batches and writes
the readings that leave it as JSON Lines.
)";

// Printed as it stands, so backslashes and ${...} need no escaping, but a closing parenthesis
// directly followed by a double quote would end the literal. The option names and exit statuses in
// it do not come from the table and have to be kept in step by hand. The signal statuses are 128
// plus the signal number: SIGHUP 1 gives 129, SIGINT 2 gives 130, SIGTERM 15 gives 143.
const char* const helpRest = R"(Options also take their value as --option=VALUE, which is also the way to
give a value that starts with '-'; a later option of the same name replaces
an earlier one, and "--" ends the options. A file the run writes (--output,
--tracking, --stats, or standard output) must be none of the others, nor
--config, --plugin or the input, however it is spelled or redirected: the
same file twice is a usage error, before any file is written. A run that
fails before it starts leaves every file as it was. The first SIGINT,
SIGTERM or SIGHUP ends the run as the end of input does, with the summary
saying so, and exit status 130, 143 or 129; a second one ends it at once.

Input: one JSON object per line; blank lines are skipped.
  {"asset": "pump1", "datapoints": {"temp": 21.5, "count": 3, "site": "north"}}
      a reading. Datapoint values are strings, integers (64-bit) or floating
      numbers; "datapoints" may be absent or empty.
  {"reconfigure": {...a whole category document...}}
      the pending readings are passed on first, then the plugin receives the
      document as it stands (nothing is merged into it).
  Any other line (not JSON, not an object, an asset that is missing or not a
  string, a datapoint value that is true, false, null, an array or an object)
  is reported as FILE:LINE:COLUMN: (standard input as "-") and skipped; every
  other line is processed.

Output: one line per reading that left the plugin, in the order it sent them:
  {"asset":"pump1","datapoints":{"temp":21.5,"count":3,"site":"north",
   "Tolvane":"{\"Group\":\"plant1\",\"MessageType\":\"DDATA\",...}"}}
  Datapoints keep their order, integers stay integers, and floating values are
  written in the shortest form that reads back as the same number.

Rules: the "hints" item maps an asset name, or an ECMAScript regular
expression matching the whole name, to the four topic values:
  {"enable": {"value": "true"},
   "hints": {"value": {"pump[0-9]+": {"group": "plant1", "messageType": "DDATA",
             "edgeNode": "line-${line:-0}", "device": "${ASSET}"}}}}

Macros in group, edgeNode and device, expanded for each reading:
  ${ASSET}           the reading's asset name
  ${NAME}            the value of the reading's datapoint NAME; kept as
                     written when the reading has no such datapoint
  ${NAME:-fallback}  that value, or the fallback text when there is none
  $1 ... $99         what that capturing group of the key took of the asset
                     name (empty when it took no part); under a key with fewer
                     groups, or a plain name, kept as written

Exit status:
  0  every line was processed
  1  the plugin or the configuration could not be loaded or started, the
     plugin failed, output could not be written, --check found problems, or
     --explain found an asset name that more than one key matches
  2  bad command line: unknown option, missing or bad value, --batch 0, a file
     that cannot be read or written, a file written that is another of the run
  3  some input lines were rejected; all other lines were processed
  129, 130, 143  a SIGHUP, SIGINT or SIGTERM ended the run early
)";

// An option, or "--": a dash and a letter, or two dashes. "-" (standard
// input or output) and "-5" are values.
bool looksLikeOption(const std::string& argument)
{
    // An empty argument fails the size test and so counts as a value. "--5" is an option by its
    // two dashes, "-.5" is not.
    return argument.size() >= 2 && argument[0] == '-'
        && (argument[1] == '-' || std::isalpha(static_cast<unsigned char>(argument[1])));
}

// Looks for an exact, case-sensitive name without its dashes; abbreviations such as "plug" are not
// found. The result points into the table, so the caller does not own it, and it is null for an
// unknown name.
const OptionSpec* findOption(const std::string& name)
{
    for (const OptionSpec& option : options) {
        if (name == option.name)
            return &option;
    }
    return nullptr;
}

} // namespace

// Hands out the table itself, not a copy; the reference stays valid for as long as the program
// runs.
const std::vector<OptionSpec>& optionTable() { return options; }

// The parentheses around the conditional matter, since + binds tighter than ?:. Without them the
// joined text would become the condition.
std::string OptionSpec::shown() const { return std::string("--") + name + (value ? std::string(" ") + value : ""); }

std::vector<std::string> synopsisParts()
{
    std::vector<std::string> parts;
    for (const OptionSpec& option : options) {
        // Tests the pointer, not the text: null builds the part from shown(), while an empty
        // string stays empty and is dropped by the next test.
        std::string part = option.synopsis ? option.synopsis : "[" + option.shown() + "]";
        if (!part.empty())
            parts.push_back(part);
    }
    parts.push_back("[--]");
    parts.push_back("[FILE]");
    return parts;
}

std::string helpText()
{
    // The synopsis wrapped at 80 columns under its first word.
    const std::string usage = "Usage: tolvane-run";
    std::string text = usage;
    std::size_t column = usage.size();
    for (const std::string& part : synopsisParts()) {
        // The 1 is the space before the part. The usage text takes 18 columns; the plugin, config
        // and input parts bring the column to 34, 50 and 65, and the output part would end at 81,
        // so it starts a new line. Parts are never split.
        if (column + 1 + part.size() > 80) {
            text += "\n" + std::string(usage.size(), ' ');
            column = usage.size();
        }
        text += " " + part;
        column += 1 + part.size();
    }
    text += "\n";
    text += helpIntro;
    text += "\nOptions:\n";
    for (const OptionSpec& option : options) {
        std::string head = "  " + option.shown();
        // Pads to helpColumn but keeps at least two spaces. "  --plugin PATH" is 15 long and gets
        // 6; "  --log-level LEVEL" is 19 and just fits with 2. A longer head pushes its first
        // description line to the right. The comparison also keeps the unsigned subtraction from
        // wrapping round.
        text += head + std::string(head.size() + 2 <= helpColumn ? helpColumn - head.size() : 2, ' ');
        for (const char* c = option.help; *c; ++c) {
            text += *c;
            // Indents continuation lines, so the table's texts carry no indentation. A description
            // must not end with a newline, or a line of blanks would follow it.
            if (*c == '\n')
                text += std::string(helpColumn, ' ');
        }
        text += '\n';
    }
    return text + helpRest;
}

// Walks the arguments once from left to right, storing each option as it is met, so `options` may
// be partly filled when UsageError is thrown. The parameter hides the table of the same name,
// which is reached through findOption here.
bool parseOptions(int argc, char** argv, Options& options)
{
    bool positional = false; // an input file given without --input
    bool optionsEnded = false;
    for (int index = 1; index < argc; ++index) {
        std::string argument = argv[index];
        // Rewritten before the tests below, which refuse every other option with a single dash.
        // After "--", "-h" is a file name like any other.
        if (argument == "-h" && !optionsEnded)
            argument = "--help";
        // optionsEnded is tested first, so that after "--" even "--check" or a second "--" is
        // taken as the input file.
        if (optionsEnded || !looksLikeOption(argument)) {
            // Only bare arguments are counted: "a b" is refused, but "--input a b" is accepted and
            // reads b, the later of the two.
            if (positional)
                throw UsageError("unexpected argument '" + argument + "'; one input file at most");
            positional = true;
            options.input = argument;
            continue;
        }
        // Has to precede the name lookup, where "--" would be an option with an empty name.
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument.compare(0, 2, "--") != 0)
            throw UsageError("unknown option '" + argument + "'");

        std::string name = argument.substr(2);
        std::string value;
        bool hasValue = false;
        // Splits at the first '=', so "--output=a=b" gives the value "a=b". The value is copied
        // out before resize cuts it off the name.
        if (auto equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
            hasValue = true;
        }
        const OptionSpec* option = findOption(name);
        if (!option)
            throw UsageError("unknown option '--" + name + "'");

        if (!option->value) {
            // hasValue, not the value's text, decides, so "--check=" is refused too.
            if (hasValue)
                throw UsageError("option '--" + name + "' takes no value");
            // Answered on the spot: later arguments go unread and the checks after the loop do not
            // run. "--help --bogus" prints the help, while "--bogus --help" throws.
            if (name == "help") {
                std::fputs(helpText().c_str(), stdout);
                return false;
            }
            if (name == "version") {
                std::printf("tolvane-run %s\n", TOLVANE_VERSION);
                return false;
            }
            option->set(options, value);
            continue;
        }
        if (!hasValue) {
            if (index + 1 >= argc)
                throw UsageError("option '--" + name + "' needs a value");
            // Moving index on keeps the loop from reading the value again as an argument of its
            // own.
            value = argv[++index];
            // A forgotten value must not turn the next option into a file name.
            if (looksLikeOption(value))
                throw UsageError("option '--" + name + "' needs a value, not the option '" + value + "' (write '--"
                    + name + "=" + value + "' for a value that starts with '-')");
        }
        // Catches both "--output=" and a separate empty argument. An empty string in Options means
        // the option was not given, as the stats test below relies on, so none may be stored.
        if (value.empty())
            throw UsageError("option '--" + name + "' needs a value, not an empty text");
        // Range and spelling errors of --batch and --log-level surface here: "--batch -5" passes
        // the dash test above, and parseBatch then refuses it.
        option->set(options, value);
    }
    // Combinations are checked after the loop, so the order in which the options were given makes
    // no difference.
    if (options.check && options.explain)
        throw UsageError("options '--check' and '--explain' cannot be used together");
    // The test above has ruled out both modes together, so the message can name the one that is
    // set.
    if (!options.stats.empty() && (options.check || options.explain))
        throw UsageError(std::string("option '--stats' counts a run's readings; '--")
            + (options.check ? "check" : "explain") + "' passes none on");
    return true;
}

} // namespace tolvane_run
