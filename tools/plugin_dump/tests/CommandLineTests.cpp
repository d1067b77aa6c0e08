/*
 * Drives the program with argument lists and checks its exit status and what it puts on standard
 * output and standard error. RunDump takes the arguments as a list and serves most tests;
 * RunProgram takes them as one command-line string, so paths given to it go through Quoted. Tables
 * of ErrorCase hold the refused runs, and the tests that load anything first write the small load
 * order, whose 16 records are the base of the expected counts. The rule behind most of the checks
 * is that a failed run writes nothing to standard output and says why on standard error.
 */
#include "DumpTestSupport.h"

#include <plugin_dump/JsonText.h>
#include <plugin_dump/ManifestFile.h>
#include <plugin_dump/Options.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

using DumpTests::Quoted;
using DumpTests::RunDump;
using DumpTests::RunProgram;
using DumpTests::RunResult;

namespace
{
// One refused run. The message is looked for anywhere in standard error, so a case may give the
// full text or just the part that matters to it.
struct ErrorCase
{
    std::vector<std::string> arguments;
    int status;
    std::string message;
};

// Makes a directory current for a scope.
class CurrentDirectory
{
public:
    // The old directory is taken in the initializer, before the body changes it. If the change
    // throws, the destructor does not run, and the old directory is still current.
    explicit CurrentDirectory(const std::filesystem::path& aPath) : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(aPath);
    }
    // Destructors are noexcept, so a failure here ends the program: the previous directory must
    // still exist when the scope closes.
    ~CurrentDirectory() { std::filesystem::current_path(m_previous); }
    // A copy would change the directory back a second time, at the end of its own scope.
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

private:
    std::filesystem::path m_previous;
};
} // namespace

TEST(DumpCommandLine, UsageErrorsExitWithTwoAndSayWhatIsWrong)
{
    // The suggestions cover two kinds of nearness: --cont is two letters short of --counts, while
    // --over is five short of --overrides but begins it. 0x100000000 is 2^32, one more than 32
    // bits hold. A value may begin with one dash, so -1 reaches the form id check and is refused
    // there, but --json after --data is taken for an option and leaves --data without its value.
    // The pairs that exclude each other are given in both orders for --data and --game, since the
    // message names the one that came second.
    const ErrorCase cases[] = {
        {{"--bogus"}, PluginDump::kExitUsage, "plugin_dump: unknown option --bogus\n"},
        {{"--cont"}, PluginDump::kExitUsage, "plugin_dump: unknown option --cont (did you mean --counts?)\n"},
        {{"--count"}, PluginDump::kExitUsage, "unknown option --count (did you mean --counts?)"},
        {{"--jsno"}, PluginDump::kExitUsage, "unknown option --jsno (did you mean --json?)"},
        {{"--over"}, PluginDump::kExitUsage, "unknown option --over (did you mean --overrides?)"},
        {{"-json"}, PluginDump::kExitUsage, "unknown option -json (did you mean --json?)"},
        {{"--formid", "1"}, PluginDump::kExitUsage, "unknown option --formid (did you mean --form-id?)"},
        {{"extra"}, PluginDump::kExitUsage, "plugin_dump: unexpected argument 'extra': options begin with --"},
        {{"--form-id", "12z"}, PluginDump::kExitUsage, "plugin_dump: --form-id 12z: a form id is hexadecimal"},
        {{"--form-id", "0x100000000"}, PluginDump::kExitUsage, "--form-id 0x100000000: a form id"},
        {{"--form-id", "-1"}, PluginDump::kExitUsage, "--form-id -1: a form id"},
        {{"--form-id"}, PluginDump::kExitUsage, "plugin_dump: --form-id needs a value: --form-id ID"},
        {{"--data", "--json"}, PluginDump::kExitUsage, "plugin_dump: --data needs a value: --data DIR"},
        {{"--type", "NPC"}, PluginDump::kExitUsage, "--type NPC: a record type is four characters of A-Z, 0-9 and _"},
        {{"--type", "npc_"}, PluginDump::kExitUsage, "(did you mean NPC_?)"},
        {{"--type", "npc"}, PluginDump::kExitUsage, "(did you mean NPC_?)"},
        {{"--type", "NP C"}, PluginDump::kExitUsage, "--type NP C: a record type is"},
        {{"--type", "NPC_", "CONT"}, PluginDump::kExitUsage, "unexpected argument 'CONT'"},
        {{"--json=yes"}, PluginDump::kExitUsage, "plugin_dump: --json takes no value"},
        {{"--json", "--counts"}, PluginDump::kExitUsage, "plugin_dump: --json and --counts cannot be given together"},
        {{"--counts", "--type", "NPC_"}, PluginDump::kExitUsage, "--type cannot be used with --counts"},
        {{"--counts", "--form-id", "1"}, PluginDump::kExitUsage, "--form-id cannot be used with --counts"},
        {{"--history"}, PluginDump::kExitUsage, "plugin_dump: --history needs --form-id"},
        {{"--history", "--type", "NPC_", "--form-id", "1"}, PluginDump::kExitUsage, "--type cannot be used with"},
        {{"--overrides", "--json"}, PluginDump::kExitUsage, "--overrides and --json cannot be given together"},
        {{"--overrides", "--form-id", "1"}, PluginDump::kExitUsage, "--form-id cannot be used with --overrides"},
        {{"--history", "--form-id", "1", "--overrides"}, PluginDump::kExitUsage, "cannot be given together"},
        {{"--all", "--json"}, PluginDump::kExitUsage, "--all and --json cannot be given together"},
        {{"--plugins", "Plugins.txt"}, PluginDump::kExitUsage, "plugin_dump: --plugins needs --game"},
        {{"--game", "game", "--data", "data"}, PluginDump::kExitUsage, "--data data: give --data or --game, not both"},
        {{"--data", "data", "--game", "game"}, PluginDump::kExitUsage, "--game game: give --data or --game, not both"},
        {{"--game", "game", "--compare", "a", "b"}, PluginDump::kExitUsage, "--game cannot be used with --compare"},
        {{"--index-only", "--compare", "a.json", "b.json"},
         PluginDump::kExitUsage,
         "--index-only cannot be used with --compare"},
    };
    // None of these runs needs a data directory to exist: the arguments alone decide the outcome.
    for (const ErrorCase& test : cases)
    {
        const RunResult result = RunDump(test.arguments);
        EXPECT_EQ(result.status, test.status) << test.message;
        EXPECT_NE(result.err.find(test.message), std::string::npos) << result.err;
        // The pointer to the help closes a usage error of any kind, with its line end, whatever
        // the first part says.
        EXPECT_NE(result.err.find("(plugin_dump --help lists the options)\n"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "") << test.message;
    }
}

TEST(DumpCommandLine, TheNearestOptionIsOnlyOfferedWhenNear)
{
    // --manfest lacks one letter, --hsitory has two swapped, and --typ begins just one option. The
    // answer is an optional, empty when nothing is near: --co begins both --counts and --compare,
    // and is four and five letters short of them, too far for the edits to choose one.
    EXPECT_EQ(PluginDump::NearestOption("--manfest"), "--manifest");
    EXPECT_EQ(PluginDump::NearestOption("--hsitory"), "--history");
    EXPECT_EQ(PluginDump::NearestOption("--typ"), "--type");
    // Begins two options: the edits decide.
    EXPECT_EQ(PluginDump::NearestOption("--co"), std::nullopt);
    EXPECT_EQ(PluginDump::NearestOption("--frobnicate"), std::nullopt);
    // The bare dashes begin each option, so as a beginning they choose none.
    EXPECT_EQ(PluginDump::NearestOption("--"), std::nullopt);
}

// A value the load cannot make right is refused before the load: the data directory
// here is missing, which the load would report with status 1.
TEST(DumpCommandLine, ValuesAreCheckedBeforeTheLoad)
{
    const PluginFiles::TempDirectory directory;
    const std::string missing = (directory.Path() / "missing").string();
    // The three faults are a type in lower case, a form id with a prefix but no digits, and a
    // misspelt option. They stand before and after --data, so the result cannot hang on which
    // argument is read first.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--data", missing, "--type", "npc_"},
          std::vector<std::string>{"--form-id", "0x", "--data", missing},
          std::vector<std::string>{"--data", missing, "--counts", "--tpye", "NPC_"}})
    {
        const RunResult result = RunDump(arguments);
        EXPECT_EQ(result.status, PluginDump::kExitUsage) << result.err;
        // The missing directory must not be mentioned at all, not even after the usage message.
        EXPECT_EQ(result.err.find("data directory"), std::string::npos) << result.err;
    }
}

TEST(DumpCommandLine, OptionsComeInAnyOrder)
{
    const PluginFiles::TempDirectory directory;
    const std::string data = (directory.Path() / "data").string();
    DumpTests::WriteSmallLoadOrder(data);

    // This run is the reference: the reordered runs, and the one that joins names and values with
    // =, must give the same bytes.
    const RunResult first = RunDump({"--type", "NPC_", "--data", data, "--form-id", "0x13480", "--json"});
    ASSERT_EQ(first.status, PluginDump::kExitSuccess) << first.err;
    // 0x13480 is the load's one NPC_. Without this check the comparisons below would also pass if
    // each run selected nothing.
    EXPECT_EQ(PluginDump::Json::parse(first.out).at("NPC_").size(), 1u);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--json", "--form-id", "0x13480", "--data", data, "--type", "NPC_"},
          std::vector<std::string>{"--data=" + data, "--type=NPC_", "--json", "--form-id=0x13480"}})
    {
        const RunResult result = RunDump(arguments);
        EXPECT_EQ(result.status, PluginDump::kExitSuccess) << result.err;
        EXPECT_EQ(result.out, first.out);
    }

    // --compare reads its two files wherever they stand, and --json before or after them.
    const std::string manifest = (directory.Path() / "here.json").string();
    // The manifest is written once and then compared with itself, so the right answer is known: no
    // differences.
    PluginFiles::WriteText(manifest, RunDump({"--manifest", "--data", data}).out);
    const RunResult compared = RunDump({"--compare", manifest, manifest, "--json"});
    ASSERT_EQ(compared.status, PluginDump::kExitManifestsAgree) << compared.err;
    EXPECT_EQ(compared.out, "{\"differences\":[],\"same\":true}\n");
    // File names belong to --compare even when they come before it, as in the last case, where
    // both do. Without --compare such an argument is refused as unexpected.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--compare", "--json", manifest, manifest},
          std::vector<std::string>{"--json", manifest, "--compare", manifest},
          std::vector<std::string>{manifest, manifest, "--json", "--compare"}})
    {
        const RunResult result = RunDump(arguments);
        EXPECT_EQ(result.status, PluginDump::kExitManifestsAgree) << result.err;
        EXPECT_EQ(result.out, compared.out);
    }
    // After "--" every argument is a file, even one that looks like an option.
    const RunResult dashed = RunDump({"--compare", "--", manifest, "--json"});
    // The first file is a good manifest, so the failure has to come from the second name, --json,
    // which is not taken as the option here.
    EXPECT_EQ(dashed.status, PluginDump::kExitManifestUnreadable);
    EXPECT_NE(dashed.err.find("cannot read the manifest --json: no such file"), std::string::npos) << dashed.err;
}

TEST(DumpCommandLine, DataErrorsExitWithOneAndNameThePath)
{
    const PluginFiles::TempDirectory directory;
    const std::filesystem::path missing = directory.Path() / "missing";
    const std::filesystem::path file = directory.Path() / "file.txt";
    PluginFiles::WriteText(file, "not a directory");
    // This one exists and is a directory, so it passes the checks that stop the other two and
    // fails only for want of its loadorder.txt.
    const std::filesystem::path empty = directory.Path() / "empty";
    std::filesystem::create_directory(empty);

    // The arguments are well formed and the disk is at fault, so the status is the failure one and
    // not the usage one. The cases run in the plain, JSON and counts modes, and none of them may
    // leave a begun document on standard output.
    const ErrorCase cases[] = {
        {{"--data", missing.string()}, PluginDump::kExitFailure, "data directory not found: " + missing.string()},
        {{"--json", "--data", file.string()},
         PluginDump::kExitFailure,
         "the data directory " + file.string() + " is a file, not a directory"},
        {{"--counts", "--data", empty.string()},
         PluginDump::kExitFailure,
         "no \"loadorder.txt\" in the data directory " + empty.string()},
    };
    for (const ErrorCase& test : cases)
    {
        const RunResult result = RunDump(test.arguments);
        EXPECT_EQ(result.status, test.status) << test.message;
        EXPECT_NE(result.err.find(test.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "") << test.message;
    }
}

// A game folder, as Steam lays one out, holding the small load order's files in Data, and
// a plugins file that names them, or the status and message of a run that cannot load it.
TEST(DumpCommandLine, AGameInstallationIsReadAsTheGameReadsIt)
{
    const PluginFiles::TempDirectory directory;
    // The depth matters: with no --plugins, the search goes from the game folder up to steamapps
    // and down again into compatdata, so the folder has to lie in steamapps/common.
    const std::filesystem::path game = directory.Path() / "steamapps" / "common" / "Game";
    DumpTests::WriteSmallLoadOrder(game / "Data");
    const std::filesystem::path plugins = directory.Path() / "Plugins.txt";
    // Beta.esp first, and Gamma.esl inactive: masters load first, Gamma not at all.
    PluginFiles::WriteText(plugins, "*Beta.esp\r\nGamma.esl\r\n*Alpha.esm\r\n");

    const RunResult result = RunDump({"--counts", "--game", game.string(), "--plugins", plugins.string()});
    EXPECT_EQ(result.status, PluginDump::kExitSuccess) << result.err;
    EXPECT_EQ(result.err, "");
    const PluginDump::Json document = PluginDump::Json::parse(result.out);
    // Alpha.esm gets index 0 though its line comes last, and Beta.esp gets 1. Gamma.esl is not
    // listed at all, though its file lies in Data.
    EXPECT_EQ(document.at("loadOrder"), PluginDump::Json::parse(R"([{"file":"Alpha.esm","index":0,"light":false},
                                                                    {"file":"Beta.esp","index":1,"light":false}])"));
    // The whole small load order has 16 records; Gamma.esl's one is left out.
    EXPECT_EQ(document.at("counts").at("all"), 15);

    // Nothing is written at this path. It is only the place the message has to name when no
    // plugins file is given, and it starts at steamapps, beside common. Windows builds leave that
    // case out.
    const std::filesystem::path prefixPlugins = directory.Path() / "steamapps" / "compatdata" / "489830" / "pfx" /
                                                "drive_c" / "users" / "steamuser" / "AppData" / "Local" /
                                                "Skyrim Special Edition" / "Plugins.txt";
    const std::filesystem::path missing = directory.Path() / "missing";
    // A game folder that is missing or has no Data is a failure, but a plugins file that cannot be
    // found is a usage error, because another argument puts it right, as the message says. The
    // second case gives an existing directory that holds the game folder only deeper down, which
    // must not be found from there.
    const ErrorCase cases[] = {
        {{"--game", missing.string()}, PluginDump::kExitFailure, "game folder not found: " + missing.string()},
        {{"--game", directory.Path().string(), "--plugins", plugins.string()},
         PluginDump::kExitFailure,
         "no Data folder in the game folder " + directory.Path().string()},
        {{"--game", game.string(), "--plugins", missing.string()},
         PluginDump::kExitUsage,
         "no plugins file: looked for " + missing.string() + "\n(give the game's Plugins.txt with --plugins FILE)"},
#ifndef _WIN32
        // Where the game keeps it: in its Proton prefix.
        {{"--game", game.string()}, PluginDump::kExitUsage, "no plugins file: looked for " + prefixPlugins.string()},
#endif
    };
    // The checks are the same as for the data errors: status, message, and nothing on standard
    // output.
    for (const ErrorCase& test : cases)
    {
        const RunResult failed = RunDump(test.arguments);
        EXPECT_EQ(failed.status, test.status) << test.message;
        EXPECT_NE(failed.err.find(test.message), std::string::npos) << failed.err;
        EXPECT_EQ(failed.out, "") << test.message;
    }
}

// A well-formed type is known before the load; one that no record has selects nothing,
// and the tool says which types the load order holds.
TEST(DumpCommandLine, ATypeNoRecordHasSelectsNothingAndIsNamed)
{
    const PluginFiles::TempDirectory directory;
    const std::filesystem::path data = directory.Path() / "data";
    DumpTests::WriteSmallLoadOrder(data);

    // One type that exists and one that does not, so the test shows that the unknown one neither
    // fails the run nor disturbs the other.
    const RunResult result = RunDump({"--type", "STAT", "--type", "ABCD", "--data", data.string()});

    EXPECT_EQ(result.status, PluginDump::kExitSuccess);
    // The three are the STAT records of Alpha.esm, Beta.esp and Gamma.esl; ABCD adds none.
    EXPECT_NE(result.out.find("\nRecords (3 selected):\n"), std::string::npos) << result.out;
    // Equality, not a search: STAT must not be complained of, and the types come sorted, each
    // once, though NAVM alone has four records.
    EXPECT_EQ(result.err, "plugin_dump: no record of the load order has the type ABCD (its types: CLMT CONT GMST "
                          "NAVM NPC_ REFR STAT WRLD)\n");
}

TEST(DumpCommandLine, DataDefaultsToTheFolderUnderTheWorkingDirectory)
{
    const PluginFiles::TempDirectory directory;
    {
        // The inner braces end this object before the second half, so the data folder is written
        // with the old directory current again.
        const CurrentDirectory current(directory.Path());
        const RunResult result = RunDump({"--counts"});
        EXPECT_EQ(result.status, PluginDump::kExitFailure);
        // The message gives the full path, although the default is relative to the working
        // directory.
        EXPECT_NE(result.err.find("data directory not found: " + (directory.Path() / "data").string()),
                  std::string::npos)
            << result.err;
    }

    DumpTests::WriteSmallLoadOrder(directory.Path() / "data");
    // Declared after the temporary directory and so destroyed before it: the process has left the
    // folder by the time the folder's own object goes.
    const CurrentDirectory current(directory.Path());
    const RunResult result = RunDump({"--counts"});
    EXPECT_EQ(result.status, PluginDump::kExitSuccess) << result.err;
    EXPECT_EQ(PluginDump::Json::parse(result.out).at("counts").at("all"), 16);
}

TEST(DumpCommandLine, HelpListsEachOptionOncePlainly)
{
    const RunResult result = RunDump({"--help"});

    EXPECT_EQ(result.status, PluginDump::kExitSuccess);
    EXPECT_EQ(result.err, "");
    // Passages a reader of the help needs, looked for anywhere in the text and in no set order.
    for (const char* text : {"Usage: plugin_dump [--data DIR] [OPTION ...]", "plugin_dump --game DIR [--plugins FILE]",
                             "loadorder.txt", "Plugins.txt", "Proton", "standard error", "Exit status", "Examples"})
        EXPECT_NE(result.out.find(text), std::string::npos) << text;
    // Each option heads one line of the list, and its name comes nowhere else at a line's start.
    for (const char* option :
         {"--data DIR", "--game DIR", "--plugins FILE", "--all", "--type TYPE", "--form-id ID", "--json", "--counts",
          "--overrides", "--history", "--manifest", "--compare A B", "--help", "--version"})
    {
        // The line break ties the match to the start of a line, and the closing space keeps a name
        // from matching a longer one that begins with it.
        const std::string head = std::string("\n  ") + option + " ";
        const size_t first = result.out.find(head);
        EXPECT_NE(first, std::string::npos) << option;
        // The search goes on one character past the first match. If there was none, npos + 1 wraps
        // to 0, the search runs again from the start and finds nothing, and only the expectation
        // above fails.
        EXPECT_EQ(result.out.find(head, first + 1), std::string::npos) << option;
    }
    // The text ends in a line break, so the last turn reads an empty line, which passes both
    // checks.
    for (std::istringstream lines(result.out); !lines.eof();)
    {
        std::string line;
        std::getline(lines, line);
        // The length is without the line break, which getline drops.
        EXPECT_LE(line.size(), 82u) << line;
        // No lists of what excludes what, as a generated help has.
        EXPECT_EQ(line.find("Excludes"), std::string::npos) << line;
    }
    // --help answers whatever else is given.
    EXPECT_EQ(RunDump({"--bogus", "--help"}).out, result.out);
}

TEST(DumpCommandLine, VersionIsTheProjects)
{
    // --counts would need a data directory; with --version beside it none is read, and nothing is
    // said of one.
    const RunResult result = RunDump({"--counts", "--version"});

    EXPECT_EQ(result.status, PluginDump::kExitSuccess);
    // Equality shows that --counts adds nothing to the version line.
    EXPECT_EQ(result.out, std::string("plugin_dump ") + KESTREL_PROJECT_VERSION + "\n");
    EXPECT_EQ(result.err, "");
}

namespace
{
// A stream whose every write fails, as on a full disk.
class FullBuffer final : public std::streambuf
{
protected:
    // With no buffer area set, single characters come here and runs of them go to xsputn. Both
    // have to refuse, or text written the other way would seem to succeed. The stream then sets
    // its bad state, which is what the program has to notice.
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};
} // namespace

// Help or version text that cannot be written is a failure, not a success.
TEST(DumpCommandLine, TextThatCannotBeWrittenIsAFailure)
{
    for (const char* option : {"--help", "--version"})
    {
        FullBuffer full;
        std::ostream out(&full);
        std::ostringstream err;
        // The arguments are laid out as main gets them, with the program's name first, so the
        // count is 2.
        const char* const argv[] = {"plugin_dump", option};
        EXPECT_EQ(PluginDump::Run(2, argv, out, err, false), PluginDump::kExitFailure) << option;
        // The message goes to the other stream, which still works, and is the whole of what is
        // written there.
        EXPECT_EQ(err.str(), "plugin_dump: cannot write the output\n") << option;
    }
#ifndef _WIN32
    const PluginFiles::TempDirectory directory;
    // The same failure with a real device: each write to /dev/full fails for want of space. Text
    // this short may sit in a buffer until it is flushed, so the error may show only then. The
    // braces keep the redirection inside the group, where one added after the closing brace does
    // not replace it.
    const RunResult result = Kestrel::Testing::RunCommand(
        std::string("{ \"") + PLUGIN_DUMP_EXECUTABLE + "\" --help > /dev/full; }", directory.Path());
    EXPECT_EQ(result.status, PluginDump::kExitFailure);
    EXPECT_EQ(result.err, "plugin_dump: cannot write the output\n");
#endif
}

// The loader logs a missing file on standard error; standard output stays one JSON document.
TEST(DumpProgram, KeepsStandardOutputCleanJson)
{
    const PluginFiles::TempDirectory directory;
    const std::filesystem::path data = directory.Path() / "data";
    DumpTests::WriteSmallLoadOrder(data);
    // Replaces the load order the helper wrote: Beta.esp and Gamma.esl are no longer named, and
    // Missing.esp has no file.
    PluginFiles::WriteText(data / "loadorder.txt", "Alpha.esm\nMissing.esp\n");

    const RunResult result = RunProgram("--json --data " + Quoted(data), directory.Path());

    EXPECT_EQ(result.status, PluginDump::kExitSuccess) << result.err;
    // The log line is all there is on standard error, and the run still counts as a success.
    EXPECT_EQ(result.err, "plugin_dump: error: Path to plugin file not found: Missing.esp\n");
    const PluginDump::Json document = PluginDump::Json::parse(result.out);
    // A file that could not be read keeps its entry in the load order.
    EXPECT_EQ(document.at("loadOrder").size(), 2u);
    // 16 records less the one of Beta.esp and the one of Gamma.esl, neither of which is loaded
    // now.
    EXPECT_EQ(document.at("counts").at("all"), 14);
}

TEST(DumpProgram, ExitStatusReachesTheShell)
{
    const PluginFiles::TempDirectory directory;

    // One run for each of the two error statuses, so a wrapper that turned both into the same
    // value would be noticed.
    const RunResult usage = RunProgram("--bogus", directory.Path());
    EXPECT_EQ(usage.status, PluginDump::kExitUsage);
    EXPECT_NE(usage.err.find("--bogus"), std::string::npos);
    EXPECT_EQ(usage.out, "");

    const RunResult missing = RunProgram("--data " + Quoted(directory.Path() / "missing"), directory.Path());
    EXPECT_EQ(missing.status, PluginDump::kExitFailure);
    EXPECT_NE(missing.err.find("data directory not found"), std::string::npos);
    EXPECT_EQ(missing.out, "");
}
