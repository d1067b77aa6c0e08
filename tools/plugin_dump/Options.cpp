/*
 * Turns the command line into an Options, or into a message or requested text and an exit status.
 * The table kOptionRows drives the help, the lookup, the values taken and the combinations
 * allowed. ParseOptions first looks for --help and --version, then feeds the arguments to
 * Parse::Argument, which stores values through each row's m_take and notes the rows given.
 * Parse::Finish has to come last, as the output and the conflicts between options can be judged
 * only once all of them are known. An empty result means that the run ends with the status left in
 * aExitStatus.
 */
#include <plugin_dump/Options.h>

#include <plugin_dump/PluginDump.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace PluginDump
{
namespace
{
constexpr std::string_view kProgramName = "plugin_dump";
constexpr std::string_view kVersion = PLUGIN_DUMP_VERSION;
constexpr std::string_view kOptionMark = "--";
// The first one splits an argument and later ones belong to the value: --data=a=b names the
// directory a=b.
constexpr char kValueMark = '=';

// A set of outputs, one bit each.
class Outputs
{
public:
    constexpr Outputs() = default;
    constexpr Outputs(std::initializer_list<OutputMode> aModes)
    {
        for (const OutputMode mode : aModes)
            m_bits |= Bit(mode);
    }
    constexpr bool Has(OutputMode aMode) const noexcept { return (m_bits & Bit(aMode)) != 0; }

private:
    // An OutputMode has to be below 32, the width of the word: a shift by more is undefined.
    static constexpr uint32_t Bit(OutputMode aMode) noexcept { return uint32_t(1) << unsigned(aMode); }
    uint32_t m_bits = 0;
};

// The outputs made from a load order. kCompare is left out, so an option with this set, such as
// --data, is refused next to --compare.
constexpr Outputs kEveryLoad = {OutputMode::kSummary,  OutputMode::kReport,    OutputMode::kJson,
                                OutputMode::kCounts,   OutputMode::kOverrides, OutputMode::kHistory,
                                OutputMode::kManifest, OutputMode::kCleaning,  OutputMode::kHtml};

// One option. An option that asks for an output (m_output) cannot be combined with one
// that asks for another, unless one of them goes with the other's (m_goesWith), as
// --json goes with --compare; every option given must go with the output chosen.
struct OptionRow
{
    // With its two dashes: FindRow compares the whole name, and NearestOption cuts the dashes off
    // by their length.
    std::string_view m_name = {};
    // The name of its value; empty for a flag.
    std::string_view m_value = {};
    // The arguments it reads that are no option's, as the help names them.
    std::string_view m_operands = {};
    // Words parted by single spaces; WriteWrapped chooses the line breaks.
    std::string_view m_help = {};
    // Empty for an option that only shapes or feeds an output, such as --type or --data.
    std::optional<OutputMode> m_output = {};
    // A row with m_output lists that output here too, as Finish checks every row given against the
    // output chosen. An empty set fits no output; --help and --version can have one because
    // ParseOptions answers them before Finish could refuse them.
    Outputs m_goesWith = {};
    // Another option it needs, or empty.
    std::string_view m_needs = {};
    // Takes the value (empty for a flag) into aOptions; false, with the reason in
    // aError, for a value it refuses. Null for an option that only asks for an output.
    bool (*m_take)(std::string_view aValue, Options& aOptions, std::string& aError) = nullptr;
};

// A type as the command line gives it: four characters of A-Z, 0-9 and _, as every
// record type of the game's files is. Whether the load order holds the type is known
// only after the load; this is known before it.
bool IsTypeCodeCharacter(char aChar) noexcept
{
    return (aChar >= 'A' && aChar <= 'Z') || (aChar >= '0' && aChar <= '9') || aChar == '_';
}

bool IsTypeCodeText(std::string_view aText) noexcept
{
    return aText.size() == 4 && std::all_of(aText.begin(), aText.end(), IsTypeCodeCharacter);
}

// Adds to the types rather than replacing them, which is what makes --type repeatable.
bool TakeType(std::string_view aValue, Options& aOptions, std::string& aError)
{
    if (IsTypeCodeText(aValue))
    {
        // ParseTypeCode's result is used without a test, so it has to accept whatever
        // IsTypeCodeText lets through.
        aOptions.m_selection.m_types.push_back(*ParseTypeCode(aValue));
        return true;
    }
    aError = "a record type is four characters of A-Z, 0-9 and _, such as NPC_ or WRLD";
    // "npc_" and "npc" mean NPC_.
    std::string meant(aValue);
    for (char& letter : meant)
        letter = (letter >= 'a' && letter <= 'z') ? char(letter - 'a' + 'A') : letter;
    if (meant.size() == 3)
        meant += '_';
    // Suggested only when the changed text would itself be accepted: "weapon" becomes WEAPON, six
    // characters, and gets no suggestion.
    if (IsTypeCodeText(meant))
        aError += " (did you mean " + meant + "?)";
    return false;
}

// Appends like TakeType, so several ids can be asked for. What counts as a number, and its range,
// is left to ParseFormId; an empty result from it is a refusal.
bool TakeFormId(std::string_view aValue, Options& aOptions, std::string& aError)
{
    const std::optional<uint32_t> formId = ParseFormId(aValue);
    if (!formId)
    {
        aError = "a form id is hexadecimal (0x13480) or decimal (78976), at most 32 bits";
        return false;
    }
    aOptions.m_selection.m_formIds.push_back(*formId);
    return true;
}

// aValue into aTaken, unless aOther is given: a game installation has a data directory
// of its own.
bool TakeDirectory(std::string_view aValue, std::optional<std::filesystem::path>& aTaken,
                   const std::optional<std::filesystem::path>& aOther, std::string& aError)
{
    // The two callers pass the same two members in opposite roles, so whichever of --data and
    // --game comes second is refused. The same option given twice is no conflict: the later
    // directory replaces the earlier.
    if (aOther)
    {
        aError = "give --data or --game, not both";
        return false;
    }
    aTaken = std::filesystem::path(std::string(aValue));
    return true;
}

bool TakeDataDirectory(std::string_view aValue, Options& aOptions, std::string& aError)
{
    return TakeDirectory(aValue, aOptions.m_dataDirectory, aOptions.m_gameDirectory, aError);
}

bool TakeGameDirectory(std::string_view aValue, Options& aOptions, std::string& aError)
{
    return TakeDirectory(aValue, aOptions.m_gameDirectory, aOptions.m_dataDirectory, aError);
}

// Whether --game is given is not checked here, since it may still follow; Finish checks it through
// the row's m_needs.
bool TakePluginsFile(std::string_view aValue, Options& aOptions, std::string&)
{
    aOptions.m_pluginsFile = std::filesystem::path(std::string(aValue));
    return true;
}

// Needed besides the row's m_output: next to --compare or --cleaning the mode becomes theirs, and
// m_asJson alone still tells that JSON is wanted.
bool TakeJson(std::string_view, Options& aOptions, std::string&)
{
    aOptions.m_asJson = true;
    return true;
}

bool TakeIndexOnly(std::string_view, Options& aOptions, std::string&)
{
    aOptions.m_indexOnly = true;
    return true;
}

bool TakeHtmlFile(std::string_view aValue, Options& aOptions, std::string& aError)
{
    // Argument makes sure that a value is given, but not that it holds anything: --html= arrives
    // here empty.
    if (aValue.empty())
    {
        aError = "the page needs a file to be written to";
        return false;
    }
    aOptions.m_htmlFile = std::filesystem::path(std::string(aValue));
    return true;
}

// In the order --help lists them. An option is one row here, and a member of Options
// when it carries something the run needs.
const OptionRow kOptionRows[] = {
    {.m_name = "--data",
     .m_value = "DIR",
     .m_help = "The data directory, holding \"loadorder.txt\" and the files it lists (default: data under the "
               "working directory).",
     .m_goesWith = kEveryLoad,
     .m_take = TakeDataDirectory},
    {.m_name = "--game",
     .m_value = "DIR",
     .m_help = "A game installation to read as the game reads it, instead of --data: the game folder "
               "(<library>/steamapps/common/<game> under Steam). The data directory is its Data folder, the load "
               "order the game's own: the official masters, the Creation Club files of Skyrim.ccc, then the lines of "
               "the plugins file marked active with *, masters before plugins.",
     .m_goesWith = kEveryLoad,
     .m_take = TakeGameDirectory},
    {.m_name = "--plugins",
     .m_value = "FILE",
     .m_help = "The game's plugins file for --game. Without it, the one the game keeps: "
               "%LOCALAPPDATA%\\Skyrim Special Edition\\Plugins.txt on Windows, the same file in the game's Proton "
               "prefix elsewhere: <library>/steamapps/compatdata/489830/pfx, then "
               "drive_c/users/steamuser/AppData/Local/Skyrim Special Edition. When there is none, plugin_dump says "
               "where it looked and exits with 2.",
     .m_goesWith = kEveryLoad,
     .m_needs = "--game",
     .m_take = TakePluginsFile},
    {.m_name = "--all",
     .m_help = "Print the readable report of every record: the summary, then each record with its decoded fields, "
               "form ids in hexadecimal (0x00013480).",
     .m_output = OutputMode::kReport,
     .m_goesWith = {OutputMode::kReport}},
    {.m_name = "--type",
     .m_value = "TYPE",
     .m_help = "Show only records of this type: four characters of A-Z, 0-9 and _, such as NPC_ (repeatable). "
               "Records of the eight decoded types are shown with their fields, others by their header.",
     .m_goesWith = {OutputMode::kReport, OutputMode::kJson},
     .m_take = TakeType},
    {.m_name = "--form-id",
     .m_value = "ID",
     .m_help = "Show only the record with this load-order form id, in hexadecimal (0x13480) or decimal (78976) "
               "(repeatable). A record is shown when its type is one of the types and its id one of the ids.",
     .m_goesWith = {OutputMode::kReport, OutputMode::kJson, OutputMode::kHistory},
     .m_take = TakeFormId},
    {.m_name = "--json",
     .m_help = "Print the whole collection as one JSON document (loadOrder, counts, all, and one list per decoded "
               "type, each sorted by formId); --type and --form-id narrow the lists. With --compare, print the "
               "differences as JSON.",
     .m_output = OutputMode::kJson,
     .m_goesWith = {OutputMode::kJson, OutputMode::kCompare, OutputMode::kCleaning},
     .m_take = TakeJson},
    {.m_name = "--counts",
     .m_help = "Print only the load order and the record counts, as JSON: the quickest check of a large load order.",
     .m_output = OutputMode::kCounts,
     .m_goesWith = {OutputMode::kCounts}},
    {.m_name = "--overrides",
     .m_help = "Print, as JSON, every form id that more than one file (or one file twice) defines, each "
               "definition's file in the order read and whether it is identical to its master's version, and per "
               "file its records, overrides, identical overrides and deleted records.",
     .m_output = OutputMode::kOverrides,
     .m_goesWith = {OutputMode::kOverrides}},
    {.m_name = "--history",
     .m_help = "Show every version of the --form-id records in load order, the lines that differ from the version "
               "above marked with *.",
     .m_output = OutputMode::kHistory,
     .m_goesWith = {OutputMode::kHistory},
     .m_needs = "--form-id"},
    {.m_name = "--manifest",
     .m_help = "Print what the load order holds, file by file, as JSON: found, loaded, kind and index, size, "
               "CRC-32 and XXH3-128, masters and records, and one digest of it all.",
     .m_output = OutputMode::kManifest,
     .m_goesWith = {OutputMode::kManifest}},
    {.m_name = "--cleaning",
     .m_help = "Print one line per file: its name, CRC-32, and what a cleaning would find: ITM (overrides identical "
               "to their master's record), UDR (deleted placed objects), NAV (deleted navigation meshes). With --json, "
               "one JSON document with each file's ITM form ids.",
     .m_output = OutputMode::kCleaning,
     .m_goesWith = {OutputMode::kCleaning}},
    {.m_name = "--html",
     .m_value = "FILE",
     .m_help = "Write one self-contained HTML page of the load order to FILE: the files with their records, "
               "overrides, ITM, UDR, NAV and CRC-32, and who overrides whom as a heat map. Nothing on it is fetched "
               "from elsewhere.",
     .m_output = OutputMode::kHtml,
     .m_goesWith = {OutputMode::kHtml},
     .m_take = TakeHtmlFile},
    {.m_name = "--compare",
     .m_operands = "A B",
     .m_help = "Read the files A and B written by --manifest and print one line per difference; loads nothing. "
               "Exit status 0 when they agree, 1 when they differ, 2 when either cannot be read.",
     .m_output = OutputMode::kCompare,
     .m_goesWith = {OutputMode::kCompare}},
    {.m_name = "--index-only",
     .m_help = "Read only every record's header, file and place, decoding nothing: faster and smaller. The decoded "
               "types' lists (and an override's winner) stay empty.",
     .m_goesWith = kEveryLoad,
     .m_take = TakeIndexOnly},
    {.m_name = "--help", .m_help = "Print this help."},
    {.m_name = "--version", .m_help = "Print the version."},
};

// WriteHelp prints this as it stands, line breaks included; only the rows' help goes through
// WriteWrapped.
constexpr const char* kUsage = "Usage: plugin_dump [--data DIR] [OPTION ...]\n"
                               "       plugin_dump --game DIR [--plugins FILE] [OPTION ...]\n"
                               "       plugin_dump --compare A B [--json]\n"
                               "\n"
                               "Shows what a load order holds and what the plugin loader made of it: reads\n"
                               "\"loadorder.txt\" in the data directory and every file it lists with the loader\n"
                               "itself. Without an option it prints a summary: the load order with each file's\n"
                               "index, form-id prefix and kind, the record counts by type, and the loader's\n"
                               "warnings and errors by kind. With --game it reads a game installation as the\n"
                               "game does: its Data folder, in the game's own load order.\n";

// Printed after the options, also with its own line breaks. Its list of exit statuses has to be
// kept in step with the codes the program returns.
constexpr const char* kFooter = "Standard output holds only what is asked for. The loader's messages go to standard\n"
                                "error, and so does progress while standard error is a terminal. Exit status: 0 on\n"
                                "success, 1 when the data cannot be read or the output not written, 2 for a wrong\n"
                                "command line or when --game finds no plugins file.\n"
                                "\n"
                                "Examples:\n"
                                "  plugin_dump --data /games/data\n"
                                "  plugin_dump --game ~/.steam/steam/steamapps/common/\"Skyrim Special Edition\"\n"
                                "  plugin_dump --type NPC_ --form-id 0x13480\n"
                                "  plugin_dump --all > report.txt\n"
                                "  plugin_dump --json > dump.json\n"
                                "  plugin_dump --index-only --counts\n"
                                "  plugin_dump --form-id 0x13480 --history\n"
                                "  plugin_dump --manifest > here.json && plugin_dump --compare there.json here.json\n"
                                "  plugin_dump --cleaning\n"
                                "  plugin_dump --html load-order.html\n";

// The last column a wrapped line of help may fill; a single word too long for a line passes it.
constexpr size_t kHelpWidth = 80;
// Where the help of each option starts. An option's spelling, its indent of two and a gap of two
// have to fit before it to share the line.
constexpr size_t kHelpColumn = 18;

// Matches whole names only: a shortened one such as --hist is not accepted, though NearestOption
// may suggest what was meant. Null when the table has no such name.
const OptionRow* FindRow(std::string_view aName)
{
    for (const OptionRow& row : kOptionRows)
    {
        if (row.m_name == aName)
            return &row;
    }
    return nullptr;
}

// An option of the table, with or without its value.
bool IsOption(std::string_view aArgument)
{
    // Without a '=' find gives npos and substr keeps the whole argument, so --type and --type=NPC_
    // both count as options.
    return FindRow(aArgument.substr(0, aArgument.find(kValueMark))) != nullptr;
}

// "--type TYPE", as the help and the messages show an option.
std::string Spelling(const OptionRow& aRow)
{
    std::string text(aRow.m_name);
    // At most one space goes before each part, and none for an empty one: --json stays as it is,
    // while --compare, which has operands but no value, becomes "--compare A B".
    for (const std::string_view part : {aRow.m_value, aRow.m_operands})
    {
        if (!part.empty())
            text.append(" ").append(part);
    }
    return text;
}

// aText in lines of at most kHelpWidth, each but the first indented to kHelpColumn.
void WriteWrapped(std::ostream& aOut, std::string_view aText, size_t aUsed)
{
    // aUsed is the column the caller has already reached, so the first line breaks at the same
    // width as the others.
    size_t column = aUsed;
    bool lineStart = true;
    while (!aText.empty())
    {
        const size_t wordEnd = std::min(aText.find(' '), aText.size());
        const std::string_view word = aText.substr(0, wordEnd);
        // The space after a word is dropped with it. The last word has none, and min then keeps
        // the count within what is left.
        aText.remove_prefix(std::min(wordEnd + 1, aText.size()));
        // The 1 is the space before the word: at column 74 a word of 5 characters ends at column
        // 80 and stays, and one of 6 moves to a new line. The first word of a line is exempt, as
        // moving it would gain no room and leave a blank line; a word too long for any line is
        // written whole.
        if (!lineStart && column + 1 + word.size() > kHelpWidth)
        {
            aOut << '\n' << std::string(kHelpColumn, ' ');
            column = kHelpColumn;
            lineStart = true;
        }
        if (!lineStart)
        {
            aOut << ' ';
            ++column;
        }
        aOut << word;
        column += word.size();
        lineStart = false;
    }
    aOut << '\n';
}

void WriteHelp(std::ostream& aOut)
{
    aOut << kUsage << "\nOptions, in any order:\n";
    for (const OptionRow& row : kOptionRows)
    {
        const std::string spelling = "  " + Spelling(row);
        aOut << spelling;
        size_t used = spelling.size();
        // At least two spaces part the spelling from its help. "  --plugins FILE" takes 16 columns
        // and just fits; anything longer keeps a line to itself, and its help starts on the next.
        if (used + 2 > kHelpColumn)
        {
            aOut << '\n';
            used = 0;
        }
        aOut << std::string(kHelpColumn - used, ' ');
        WriteWrapped(aOut, row.m_help, kHelpColumn);
    }
    aOut << '\n' << kFooter;
}

// The edits (a character inserted, removed, replaced, or two swapped) that turn aA into aB.
size_t EditDistance(std::string_view aA, std::string_view aB)
{
    // distance[i][j] is the number of edits from the first i characters of aA to the first j of
    // aB. The extra row and column stand for the empty beginnings, so either text may be empty.
    std::vector<std::vector<size_t>> distance(aA.size() + 1, std::vector<size_t>(aB.size() + 1, 0));
    // To reach an empty text every character is removed, and to start from one every character is
    // inserted.
    for (size_t i = 0; i <= aA.size(); ++i)
        distance[i][0] = i;
    for (size_t j = 0; j <= aB.size(); ++j)
        distance[0][j] = j;
    for (size_t i = 1; i <= aA.size(); ++i)
    {
        for (size_t j = 1; j <= aB.size(); ++j)
        {
            // Equal characters cost nothing here, so this carries the distance of the two shorter
            // beginnings over unchanged.
            const size_t replace = distance[i - 1][j - 1] + (aA[i - 1] == aB[j - 1] ? 0 : 1);
            size_t best = std::min({distance[i - 1][j] + 1, distance[i][j - 1] + 1, replace});
            // Two swapped neighbours cost one edit instead of two: for "jsno" and "json" the last
            // step takes distance[2][2], which is 0, plus 1. The tests for i and j come first, as
            // they keep the indexes in range.
            if (i > 1 && j > 1 && aA[i - 1] == aB[j - 2] && aA[i - 2] == aB[j - 1])
                best = std::min(best, distance[i - 2][j - 2] + 1);
            distance[i][j] = best;
        }
    }
    return distance[aA.size()][aB.size()];
}

// Returns false so that Argument can report and stop in one statement; Finish, which returns an
// optional, calls it and then returns nullopt. The status is the one for a wrong command line.
bool Fail(std::ostream& aErr, int& aExitStatus, const std::string& aMessage)
{
    aErr << kMessagePrefix << aMessage << "\n(plugin_dump --help lists the options)\n";
    aExitStatus = kExitUsage;
    return false;
}

// What the rows given make of the command line.
class Parse
{
public:
    // Both are kept as references, so they have to outlive the Parse.
    Parse(std::ostream& aErr, int& aExitStatus) : m_err(aErr), m_exitStatus(aExitStatus) {}

    // Reads the argument at aNext, which has to be inside aArguments, and the one after it when
    // that is the option's value; aNext is left past what was read. After false the message is
    // already written, and m_options may be partly filled.
    bool Argument(std::span<const char* const> aArguments, size_t& aNext)
    {
        const std::string_view argument = aArguments[aNext++];
        // A lone "-" is an operand, as is everything after "--". Operands are only collected here:
        // whether they are welcome depends on the output, which Finish works out.
        if (m_operandsOnly || !argument.starts_with('-') || argument == "-")
        {
            m_operands.emplace_back(argument);
            return true;
        }
        if (argument == kOptionMark)
        {
            m_operandsOnly = true;
            return true;
        }

        const size_t valueMark = argument.find(kValueMark);
        const std::string_view name = argument.substr(0, valueMark);
        const OptionRow* row = FindRow(name);
        if (!row)
        {
            const std::optional<std::string_view> nearest = NearestOption(name);
            return Fail(m_err, m_exitStatus,
                        "unknown option " + std::string(name) +
                            (nearest ? " (did you mean " + std::string(*nearest) + "?)" : ""));
        }

        std::string_view value;
        if (valueMark != std::string_view::npos)
        {
            // The mark alone is enough to be refused, even with nothing after it, as in --json=.
            if (row->m_value.empty())
                return Fail(m_err, m_exitStatus, std::string(name) + " takes no value");
            value = argument.substr(valueMark + 1);
        }
        else if (!row->m_value.empty())
        {
            // "--data --json" forgot the directory rather than naming one "--json".
            if (aNext == aArguments.size() || IsOption(aArguments[aNext]))
                return Fail(m_err, m_exitStatus, std::string(name) + " needs a value: " + Spelling(*row));
            // A value may begin with a dash as long as it does not name an option of the table.
            // One that does can be given with the mark: --data=--json.
            value = aArguments[aNext++];
        }

        std::string error;
        // Values are judged as they are read, before any conflict between options: "--type npc
        // --json --counts" is refused for npc, not for the two outputs.
        if (row->m_take && !row->m_take(value, m_options, error))
            return Fail(m_err, m_exitStatus, std::string(name) + " " + std::string(value) + ": " + error);
        // Each row is noted once, in the order first given. m_take has run for every occurrence,
        // so a repeated --type loses nothing, while Finish has one entry per option to check.
        if (std::find(m_given.begin(), m_given.end(), row) == m_given.end())
            m_given.push_back(row);
        return true;
    }

    // The options once every argument is read: the output chosen, each option checked
    // against it, and the operands against --compare.
    std::optional<Options> Finish()
    {
        // The option whose output is made. Among several that ask for one, it is the one the
        // others go with.
        const OptionRow* chooser = nullptr;
        for (const OptionRow* row : m_given)
        {
            if (!row->m_output)
                continue;
            // The first one is taken, and a later one that goes with its output gives way: after
            // --compare, --json leaves the chooser as it is.
            if (!chooser || row->m_goesWith.Has(*chooser->m_output))
            {
                chooser = chooser ? chooser : row;
                continue;
            }
            // The same pair the other way round: --json came first, but it goes with kCompare, so
            // --compare takes its place. The order of the two therefore makes no difference.
            if (chooser->m_goesWith.Has(*row->m_output))
            {
                chooser = row;
                continue;
            }
            Fail(m_err, m_exitStatus,
                 std::string(chooser->m_name) + " and " + std::string(row->m_name) + " cannot be given together");
            return std::nullopt;
        }
        OutputMode mode = chooser ? *chooser->m_output : OutputMode::kSummary;
        // --type or --form-id without an output asks for records, so the report is made. This has
        // to come before the checks below: neither option lists kSummary, and both would be
        // refused.
        if (mode == OutputMode::kSummary &&
            (!m_options.m_selection.m_types.empty() || !m_options.m_selection.m_formIds.empty()))
            mode = OutputMode::kReport;
        m_options.m_mode = mode;

        // A second pass, as the mode is final only now. It reaches the options that ask for no
        // output, which the first pass skipped: --type with --counts gives "--type cannot be used
        // with --counts".
        for (const OptionRow* row : m_given)
        {
            if (!row->m_goesWith.Has(mode))
            {
                Fail(m_err, m_exitStatus,
                     std::string(row->m_name) + " cannot be used with " +
                         std::string(chooser ? chooser->m_name : std::string_view("the summary")));
                return std::nullopt;
            }
            // Looks through all the options given, not just the earlier ones, so --plugins may
            // stand before its --game.
            if (!row->m_needs.empty() && std::none_of(m_given.begin(), m_given.end(), [&](const OptionRow* aOther) {
                    return aOther->m_name == row->m_needs;
                }))
            {
                Fail(m_err, m_exitStatus, std::string(row->m_name) + " needs " + std::string(row->m_needs));
                return std::nullopt;
            }
        }

        if (mode == OutputMode::kCompare)
        {
            // The first operand is A and the second B. Files whose names begin with a dash can
            // follow the end mark: --compare -- -a.json -b.json.
            if (m_operands.size() != 2)
            {
                Fail(m_err, m_exitStatus,
                     "--compare needs two files written by --manifest, A and B, not " +
                         std::to_string(m_operands.size()));
                return std::nullopt;
            }
            m_options.m_comparedA = std::filesystem::path(m_operands[0]);
            m_options.m_comparedB = std::filesystem::path(m_operands[1]);
        }
        else if (!m_operands.empty())
        {
            // Only the first one is named. Outside --compare a stray word is refused rather than
            // ignored, so a directory given without --data does not pass unnoticed.
            Fail(m_err, m_exitStatus, "unexpected argument '" + m_operands.front() + "': options begin with --");
            return std::nullopt;
        }
        return m_options;
    }

private:
    std::ostream& m_err;
    int& m_exitStatus;
    Options m_options;
    // Pointers into kOptionRows, which lasts as long as the program, so rows can be told apart by
    // address.
    std::vector<const OptionRow*> m_given;
    std::vector<std::string> m_operands;
    // Set by "--" and never cleared: from there on even --json is an operand.
    bool m_operandsOnly = false;
};

// The text --help or --version asks for, written to aOut; the status tells whether it was.
int WriteRequested(std::ostream& aOut, std::ostream& aErr, bool aHelp)
{
    if (aHelp)
        WriteHelp(aOut);
    else
        aOut << kProgramName << ' ' << kVersion << '\n';
    // Text may wait in a buffer until here. Without the flush, a write that fails on a full disk
    // could come after the test below, and the status would report success.
    aOut.flush();
    if (aOut)
        return kExitSuccess;
    aErr << kMessagePrefix << "cannot write the output\n";
    return kExitFailure;
}
} // namespace

// Goes from the surest match to the loosest. The result views a name in the table, not aWord, so
// it stays valid after aWord is gone.
std::optional<std::string_view> NearestOption(std::string_view aWord)
{
    // "-json" or "json" for --json, then the one option the word begins, then the
    // nearest by a few edits.
    std::string_view bare = aWord;
    while (bare.starts_with('-'))
        bare.remove_prefix(1);
    // Nothing but dashes names no option: for --=x the word passed in is "--".
    if (bare.empty())
        return std::nullopt;

    const OptionRow* begun = nullptr;
    size_t begunCount = 0;
    const OptionRow* nearest = nullptr;
    size_t nearestDistance = 0;
    for (const OptionRow& row : kOptionRows)
    {
        const std::string_view name = row.m_name.substr(kOptionMark.size());
        if (name == bare)
            return row.m_name;
        // Counted because a beginning shared by several names settles nothing: "hist" begins
        // history alone, but "h" begins help, history and html.
        if (name.starts_with(bare))
        {
            begun = &row;
            ++begunCount;
        }
        const size_t distance = EditDistance(bare, name);
        // Strictly less, so of two names equally near the one earlier in the table is kept.
        if (!nearest || distance < nearestDistance)
        {
            nearest = &row;
            nearestDistance = distance;
        }
    }
    if (begunCount == 1)
        return begun->m_name;
    // A third of the word may be wrong, and two letters of a short one.
    if (nearest && nearestDistance <= std::max<size_t>(2, bare.size() / 3))
        return nearest->m_name;
    // No suggestion is better than a far-fetched one: "h" is 3 edits from "all", and no name is
    // nearer, while a short word is allowed 2. The allowance reaches 3 at nine letters.
    return std::nullopt;
}

// Whenever the result is empty aExitStatus has been set, by WriteRequested's status or by Fail, so
// a caller can end with it. An empty result is therefore not always an error: --help gives one
// with success.
std::optional<Options> ParseOptions(int aArgc, const char* const* aArgv, std::ostream& aOut, std::ostream& aErr,
                                    int& aExitStatus)
{
    // Leaves out the program's name. With an aArgc of 0 there is none to skip, and the size is
    // held at 0, where -1 turned into a size_t would be huge.
    const std::span<const char* const> arguments(aArgv + (aArgc > 0 ? 1 : 0), size_t(std::max(aArgc - 1, 0)));
    // --help and --version answer whatever else is given, up to "--".
    for (const char* const argument : arguments)
    {
        const std::string_view text = argument;
        if (text == kOptionMark)
            break;
        // Looks at every argument, values included, so "--data --help" prints the help instead of
        // complaining about --data. Only the exact words count: --help=x goes on to Argument,
        // which refuses the value.
        if (text == "--help" || text == "--version")
        {
            aExitStatus = WriteRequested(aOut, aErr, text == "--help");
            return std::nullopt;
        }
    }

    Parse parse(aErr, aExitStatus);
    size_t next = 0;
    while (next < arguments.size())
    {
        // Stops at the first argument refused, so one message is printed, not one per mistake.
        if (!parse.Argument(arguments, next))
            return std::nullopt;
    }
    std::optional<Options> options = parse.Finish();
    if (options)
        aExitStatus = kExitSuccess;
    return options;
}
} // namespace PluginDump
