// Reads the command line into Options. The help text is the runner's manual
// and stays beside the parser so that the two are changed together.
#include "options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <string>
#include <system_error>

#include "errors.h"

namespace tolvane_run {

namespace {

// Printed verbatim by --help through fputs, so a percent sign needs no doubling. The raw literal
// ends at the first closing parenthesis followed directly by a double quote, so the text itself
// must not contain that pair.
const char* const helpText = R"(Usage: tolvane-run [--plugin PATH] [--config FILE] [--input FILE] [--output FILE]
                   [--batch N] [--log-level debug|info|warn|error]
                   [--tracking FILE] [--check | --explain] [--stats FILE]
                   [--no-progress] [--no-summary] [--help] [--version]
                   [--] [FILE]
Runs the tolvane filter plugin as the pipeline host does: loads it, configures
it, passes the readings of a JSON Lines input through it in batches and writes
the readings that leave it as JSON Lines.

Options:
  --plugin PATH      the plugin library to load; by default libtolvane.so.1
                     beside this program, in ../lib, or in the installed
                     plugin directory ../lib/brisken/plugins/filter/tolvane
  --config FILE      a JSON object of configuration items, merged into the
                     plugin's default configuration: each item's members
                     replace the same-named members of the default item, and
                     items the default lacks are added. Without it the filter
                     keeps its defaults: disabled, no rules.
  --input FILE       JSON Lines to read (default, or "-": standard input);
                     FILE alone, without --input, is the same
  --output FILE      where readings go (default, or "-": standard output)
  --batch N          hand readings to the plugin in sets of at most N
                     (default 100); end of input and reconfigurations flush
  --log-level LEVEL  debug, info, warn or error, in any case (default info);
                     logs go to standard error as "LEVEL: message"
  --tracking FILE    write each asset-tracking tuple as a JSON array line,
                     e.g. ["tolvane","pump1","Filter"]; "-" is standard
                     output, when --output names a file
  --check            load the plugin and the configuration, start and stop
                     the filter, warn of mistakes the filter would load
                     silently (unknown items or rule members, an "enable"
                     that is neither true nor false, a messageType outside
                     the options), print the loaded rules as JSON lines (key
                     and the four values) in the order the filter tries them,
                     and say whether the filter is enabled; exit 0 when there
                     was no warning or error, 1 otherwise. Reads no input;
                     --input, --output, --batch and --tracking are not used.
  --explain          pass no reading on; for each distinct asset name, in
                     first-seen order, write one JSON line instead: every key
                     that matches the whole name in the order the filter
                     tries them, the key that applies and the hint the filter
                     attaches to that first reading (null when none applies):
                     {"asset":"pump1","keys":["pump[0-9]+","pump.*"],
                      "applies":"pump[0-9]+","hint":{"Group":"plant1",...}}
                     Reconfiguration lines apply as usual. A name that more
                     than one key matches is warned about, since which key
                     applies then depends on the order of the hint table,
                     not of the configuration, and the exit status is 1.
  --stats FILE       at the end of the run, write a JSON object to FILE:
                     readings in, out and hinted; for each key loaded (most
                     hits first, those without any included) the readings it
                     hinted; the unmatched readings, their distinct asset
                     names and the 20 most frequent; hints refused by field.
                     Past 65536 distinct asset names, "exact" is false and
                     the per-key and unmatched counts are lower bounds.
  --no-progress      never show the progress line. It shows only when
                     standard error is a terminal, the input is a regular
                     file and the output is not a terminal: bytes read,
                     readings per second and the time left, cleared at the
                     end and before every log line.
  --no-summary       leave out the summary line that ends a run (shown at
                     every --log-level otherwise)
  --help             show this text and exit
  --version          show the version and exit
Options also take their value as --option=VALUE, which is also the way to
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
    // The size test comes first because a lone "-" has no second character to look at. The cast
    // matters because std::isalpha is undefined for negative values, which a plain char can hold
    // for non-ASCII bytes.
    return argument.size() >= 2 && argument[0] == '-'
        && (argument[1] == '-' || std::isalpha(static_cast<unsigned char>(argument[1])));
}

// Works on its own copy, so the caller can still quote the value as the user typed it.
std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Turns the text of --batch into a number from 1 to maxBatch or throws UsageError. Nothing is
// trimmed or skipped: std::from_chars takes neither leading blanks nor a plus sign, so " 5" and
// "+5" are refused like any other text that is not a number.
std::size_t parseBatch(const std::string& value)
{
    std::size_t batch = 0;
    auto result = std::from_chars(value.data(), value.data() + value.size(), batch);
    // Parsing stops at the first character that is not a digit without reporting an error, so
    // "10x" gives 10 with the pointer left on the x. Only a pointer at the very end shows that the
    // entire text was the number.
    bool whole = result.ptr == value.data() + value.size() && value[0] != '-';
    // On overflow std::from_chars still moves past all the digits but leaves batch at 0. This test
    // therefore has to come before the one for zero, or a number too long for size_t would be
    // reported as not positive. Digits followed by other text, however many, get the message below
    // instead.
    if (whole && (result.ec == std::errc::result_out_of_range || (result.ec == std::errc() && batch > maxBatch)))
        throw UsageError("option '--batch' is too large: '" + value + "'; at most " + std::to_string(maxBatch));
    if (result.ec != std::errc() || !whole || batch == 0)
        throw UsageError("option '--batch' needs a positive whole number, not '" + value + "'");
    return batch;
}

} // namespace

// Returns true when the run should go on with the options filled in, and false when --help or
// --version has printed its text and nothing is left to do. A bad command line throws UsageError,
// with options possibly half filled. Arguments are handled strictly from left to right and stored
// as they come, which is what lets a later option replace an earlier one.
bool parseOptions(int argc, char** argv, Options& options)
{
    // Limits file names given alone to one, without counting --input. Both write the same field,
    // so with "--input a b" the file is b, and with "b --input a" it is a.
    bool positional = false; // an input file given without --input
    // Once set, each remaining argument is taken as a file name, even one spelled "--help" or
    // "--".
    bool optionsEnded = false;
    for (int index = 1; index < argc; ++index) {
        std::string argument = argv[index];
        // The one short option is rewritten to its long form here, because any other single dash
        // followed by a letter is refused further down. After "--" it stays a file name.
        if (argument == "-h" && !optionsEnded)
            argument = "--help";
        // Arguments such as "-" and "-5" also come here and are taken as the input file.
        if (optionsEnded || !looksLikeOption(argument)) {
            if (positional)
                throw UsageError("unexpected argument '" + argument + "'; one input file at most");
            positional = true;
            options.input = argument;
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // Only a dash and a letter can fail this test, for example "-x"; short options are neither
        // grouped nor looked up.
        if (argument.compare(0, 2, "--") != 0)
            throw UsageError("unknown option '" + argument + "'");

        std::string name = argument.substr(2);
        std::string value;
        bool hasValue = false;
        // Splits at the first equals sign only, so "--config=a=b.json" gives the name config and
        // the value a=b.json. The value has to be copied out before the name is cut short. The
        // flag hasValue keeps "--config=", with an empty value, apart from "--config", whose value
        // is the next argument.
        if (auto equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
            hasValue = true;
        }

        // Options without a value are settled before the code that fetches one, so in "--check
        // data.jsonl" the second argument is left for the next round and becomes the input file.
        if (name == "help" || name == "version" || name == "check" || name == "explain" || name == "no-progress"
            || name == "no-summary") {
            // Tests the flag and not the text, so "--check=" is refused as well.
            if (hasValue)
                throw UsageError("option '--" + name + "' takes no value");
            // Help and version end the parsing at once: "--help --bogus" prints the help, while
            // "--bogus --help" throws before it gets there. The checks after the loop are skipped
            // too.
            if (name == "help") {
                std::fputs(helpText, stdout);
                return false;
            }
            if (name == "version") {
                std::printf("tolvane-run %s\n", TOLVANE_VERSION);
                return false;
            }
            // The last branch stands for no-summary without testing for it. A flag added to the
            // condition above needs its own branch here, or it would switch off the summary.
            if (name == "check")
                options.check = true;
            else if (name == "explain")
                options.explain = true;
            else if (name == "no-progress")
                options.progress = false;
            else
                options.summary = false;
            continue;
        }

        // The name is looked up before a value is fetched, so a mistyped option at the end of the
        // line is reported as unknown and not as lacking a value. Each name in this table also
        // needs a branch in the chain below, whose last test takes whatever is left to be
        // log-level.
        static const char* const valued[]
            = { "plugin", "config", "input", "output", "tracking", "batch", "log-level", "stats" };
        if (std::find(std::begin(valued), std::end(valued), name) == std::end(valued))
            throw UsageError("unknown option '--" + name + "'");
        if (!hasValue) {
            if (index + 1 >= argc)
                throw UsageError("option '--" + name + "' needs a value");
            // Advancing the index consumes the value, so the loop does not meet it again as an
            // input file. The check that follows applies only to this form: "--output --stats" is
            // refused, while "--output=--stats" is accepted as a file name.
            value = argv[++index];
            // A forgotten value must not turn the next option into a file name.
            if (looksLikeOption(value))
                throw UsageError("option '--" + name + "' needs a value, not the option '" + value + "' (write '--"
                    + name + "=" + value + "' for a value that starts with '-')");
        }
        // Catches both "--stats=" and a quoted empty argument. It also keeps an empty
        // options.stats meaning that the option was not given, which the check after the loop
        // relies on.
        if (value.empty())
            throw UsageError("option '--" + name + "' needs a value, not an empty text");

        // File names are only stored here; none is opened or looked at.
        if (name == "plugin") {
            options.plugin = value;
        } else if (name == "config") {
            options.config = value;
        } else if (name == "input") {
            options.input = value;
        } else if (name == "output") {
            options.output = value;
        } else if (name == "stats") {
            options.stats = value;
        } else if (name == "tracking") {
            options.tracking = value;
        } else if (name == "batch") {
            // The number is checked as soon as it is met, so "--batch 0 --batch 5" fails although
            // the later value would have replaced the first.
            options.batch = parseBatch(value);
        } else if (!Logger::parseLevel(lowerCase(value), options.logLevel)) {
            // Quotes the value as typed, not the lower-case copy that was compared.
            throw UsageError("option '--log-level' needs debug, info, warn or error, not '" + value + "'");
        }
    }
    // Combinations can be judged only after the loop, since the options may come in either order.
    if (options.check && options.explain)
        throw UsageError("options '--check' and '--explain' cannot be used together");
    // Both modes together were refused just above, so exactly one of them is set here and the
    // message can name it by testing check alone.
    if (!options.stats.empty() && (options.check || options.explain))
        throw UsageError(std::string("option '--stats' counts a run's readings; '--")
            + (options.check ? "check" : "explain") + "' passes none on");
    return true;
}

} // namespace tolvane_run
