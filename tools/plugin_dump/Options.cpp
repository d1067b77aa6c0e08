#include <plugin_dump/Options.h>

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace PluginDump
{
namespace
{
constexpr const char* kDescription =
    "plugin_dump: shows what a load order holds and what the plugin loader made of it.\n"
    "It reads \"loadorder.txt\" in the data directory and every file listed there with\n"
    "the loader itself, then prints the resulting record collection.\n";

constexpr const char* kFooter =
    "Output:\n"
    "  By default a readable report: the load order with each file's index and form-id\n"
    "  prefix, the record counts, then every selected record with its decoded fields.\n"
    "  Form ids are shown in hexadecimal (0x00013480).\n"
    "  --json prints one JSON document (loadOrder, counts, and the lists all, REFR, CLMT,\n"
    "  NPC_, CONT, GMST, WRLD, NAVM, each sorted by formId). --counts prints only its\n"
    "  loadOrder and counts: the quickest check of a large load order.\n"
    "  --overrides prints one JSON document of who changes what: every form id that\n"
    "  more than one file (or one file twice) defines, each definition's file in the\n"
    "  order read (the last wins) and whether it is identical to its master's version,\n"
    "  and per file its records, overrides, identical overrides and deleted records.\n"
    "  --form-id ID --history shows every version of ID in load order, the lines that\n"
    "  differ from the version above marked with *, and names the winner.\n"
    "  --manifest prints what the load order holds, file by file, as JSON: found, loaded,\n"
    "  kind and index, size and CRC-32, masters and records, and one digest of it all.\n"
    "  --index-only reads every record's header and where it lies, and decodes nothing:\n"
    "  the decoded types' lists (and an override's winner) stay empty, at a fraction of the\n"
    "  time and memory; with --counts, --json, --manifest, --overrides or the report.\n"
    "  --compare A B reads two files written by --manifest and prints one line per\n"
    "  difference (with --json, one JSON document); it loads nothing, and exits with 0\n"
    "  when they agree, 1 when they differ, 2 when either cannot be read.\n"
    "\n"
    "Selecting records:\n"
    "  --type and --form-id may be given several times; a record is shown when its type\n"
    "  is one of the types and its form id one of the ids (no --type: every type; no\n"
    "  --form-id: every id). A type is one of REFR CLMT NPC_ CONT GMST WRLD NAVM or any\n"
    "  other type the files hold (shown by its header only). With --json the selection\n"
    "  narrows the record lists; loadOrder and counts always describe the whole load.\n"
    "\n"
    "Standard output holds only the report or the JSON. The loader's messages go to\n"
    "standard error, and so does progress while standard error is a terminal.\n"
    "Exit status: 0 on success, 1 when the data cannot be read, 2 for a wrong command line.\n"
    "\n"
    "Examples:\n"
    "  plugin_dump --counts\n"
    "  plugin_dump --index-only --json > index.json\n"
    "  plugin_dump --data /games/data --type NPC_ --form-id 0x13480\n"
    "  plugin_dump --json > dump.json\n"
    "  plugin_dump --overrides > overrides.json\n"
    "  plugin_dump --form-id 0x13480 --history\n"
    "  plugin_dump --manifest > here.json && plugin_dump --compare there.json here.json";

std::string CheckFormId(const std::string& aText)
{
    if (ParseFormId(aText))
        return {};
    return "malformed form id '" + aText + "': give it in hexadecimal (0x13480) or decimal (78976), at most 32 bits";
}

std::string CheckType(const std::string& aText)
{
    if (ParseTypeCode(aText))
        return {};
    return "unknown record type '" + aText + "': a type is a four-character code such as NPC_ or WRLD";
}
} // namespace

std::optional<Options> ParseOptions(int aArgc, const char* const* aArgv, std::ostream& aOut, std::ostream& aErr,
                                    int& aExitStatus)
{
    CLI::App app{kDescription, "plugin_dump"};
    app.footer(kFooter);

    std::string dataDirectory;
    bool json = false;
    bool counts = false;
    bool overrides = false;
    bool history = false;
    bool manifest = false;
    bool indexOnly = false;
    std::vector<std::string> compared;
    std::vector<std::string> types;
    std::vector<std::string> formIds;

    const CLI::Validator formIdCheck([](std::string& aText) { return CheckFormId(aText); }, "", "FormId");
    const CLI::Validator typeCheck([](std::string& aText) { return CheckType(aText); }, "", "RecordType");

    CLI::Option* dataOption = app.add_option("--data", dataDirectory,
                                             "The data directory, holding \"loadorder.txt\" and the files it lists "
                                             "(default: data under the working directory)")
                                  ->type_name("DIR");
    CLI::Option* jsonOption = app.add_flag("--json", json, "Print the whole collection as one JSON document");
    CLI::Option* countsOption =
        app.add_flag("--counts", counts, "Print only the load order and the record counts, as JSON");
    CLI::Option* typeOption = app.add_option("--type", types, "Show only records of this type, e.g. NPC_ (repeatable)")
                                  ->type_name("TYPE")
                                  ->allow_extra_args(false)
                                  ->check(typeCheck);
    CLI::Option* formIdOption =
        app.add_option("--form-id", formIds,
                       "Show only the record with this load-order form id, e.g. 0x13480 or 78976 (repeatable)")
            ->type_name("ID")
            ->allow_extra_args(false)
            ->check(formIdCheck);
    CLI::Option* overridesOption = app.add_flag(
        "--overrides", overrides, "Print every form id defined more than once, and each file's overrides, as JSON");
    CLI::Option* historyOption = app.add_flag(
        "--history", history, "Show every version of the --form-id records across the load order, readable");
    CLI::Option* manifestOption =
        app.add_flag("--manifest", manifest, "Print what the load order holds, file by file, as JSON");
    CLI::Option* compareOption = app.add_option("--compare", compared,
                                                "Print the differences of two files written by --manifest "
                                                "(with --json as JSON); exit status 1 when they differ")
                                     ->type_name("A B")
                                     ->expected(2)
                                     ->allow_extra_args(false);
    CLI::Option* indexOnlyOption = app.add_flag(
        "--index-only", indexOnly, "Read only every record's header and place, decoding nothing (faster, smaller)");
    indexOnlyOption->excludes(compareOption);
    manifestOption->excludes(jsonOption)->excludes(countsOption)->excludes(overridesOption)->excludes(historyOption);
    manifestOption->excludes(typeOption)->excludes(formIdOption)->excludes(compareOption);
    compareOption->excludes(dataOption)->excludes(countsOption)->excludes(overridesOption)->excludes(historyOption);
    compareOption->excludes(typeOption)->excludes(formIdOption);
    jsonOption->excludes(countsOption);
    overridesOption->excludes(jsonOption)->excludes(countsOption)->excludes(typeOption)->excludes(formIdOption);
    historyOption->excludes(jsonOption)->excludes(countsOption)->excludes(overridesOption)->excludes(typeOption);
    historyOption->needs(formIdOption);
    countsOption->excludes(typeOption);
    countsOption->excludes(formIdOption);

    try
    {
        app.parse(aArgc, aArgv);
    }
    catch (const CLI::ParseError& error)
    {
        const int status = app.exit(error, aOut, aErr);
        aExitStatus = status == static_cast<int>(CLI::ExitCodes::Success) ? kExitSuccess : kExitUsage;
        return std::nullopt;
    }

    Options options;
    if (dataOption->count() > 0)
        options.m_dataDirectory = std::filesystem::path(dataDirectory);
    if (json)
        options.m_mode = OutputMode::kJson;
    if (counts)
        options.m_mode = OutputMode::kCounts;
    if (overrides)
        options.m_mode = OutputMode::kOverrides;
    if (history)
        options.m_mode = OutputMode::kHistory;
    if (manifest)
        options.m_mode = OutputMode::kManifest;
    options.m_indexOnly = indexOnly;
    if (compared.size() == 2)
    {
        options.m_mode = OutputMode::kCompare;
        options.m_comparedA = std::filesystem::path(compared[0]);
        options.m_comparedB = std::filesystem::path(compared[1]);
        options.m_compareAsJson = json;
    }
    // The validators have accepted every text.
    for (const std::string& type : types)
        options.m_selection.m_types.push_back(*ParseTypeCode(type));
    for (const std::string& formId : formIds)
        options.m_selection.m_formIds.push_back(*ParseFormId(formId));

    aExitStatus = kExitSuccess;
    return options;
}
} // namespace PluginDump
