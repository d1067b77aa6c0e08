/*
 * Runs the dump's --manifest and --compare modes on small load orders and on manifests written by
 * hand, and checks exit status, standard output and error text together. The usual path is to
 * build a data directory, write its manifest to a file, and compare two such files; some tests
 * build a Manifest in memory and pass it through WriteManifestDocument instead. Statuses keep
 * three outcomes apart: the manifests agree, they differ, or one could not be read or compared.
 * The last two tests put the comparison under a memory limit and under a file that changes while
 * it is read, and are built only where the platform allows it.
 */
#include "DumpTestSupport.h"

#include <Kestrel/Sanitizers.h>
#include <Kestrel/Testing/ProgramRun.h>

#include <plugin_dump/JsonText.h>
#include <plugin_dump/ManifestFile.h>
#include <plugin_dump/Options.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using DumpTests::Quoted;
using DumpTests::RunDump;
using DumpTests::RunProgram;
using DumpTests::RunResult;
using PluginDump::Json;
using testing::ElementsAre;

namespace
{
namespace fs = std::filesystem;

// The small load order's manifest, written into aFile.
RunResult WriteManifest(const fs::path& aData, const fs::path& aFile)
{
    // The output is stored whatever the status was, so a caller has to check the returned status
    // before it relies on aFile.
    const RunResult result = RunDump({"--data", aData.string(), "--manifest"});
    PluginFiles::WriteText(aFile, result.out);
    return result;
}

// A manifest of one entry whose keys are all valid, with aKey's value replaced by aValue.
std::string OneEntryWith(const std::string& aKey, const std::string& aValue)
{
    // The values are raw JSON, so text carries its own quotes. The same holds for aValue, which
    // lets a test put in a wrong type or even further keys.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"file", "\"A.esp\""},
        {"found", "true"},
        {"loaded", "true"},
        {"light", "false"},
        {"index", "0"},
        {"size", "10"},
        {"crc32", "\"0A1B2C3D\""},
        {"xxh128", "\"0123456789abcdef0123456789abcdef\""},
        {"masters", "[]"},
        {"records", "1"},
    };
    std::string entry;
    for (const auto& [key, value] : keys)
    {
        // An empty aValue leaves the key out altogether. With an empty aKey nothing matches, and
        // the entry stays fully valid.
        if (key == aKey && aValue.empty())
            continue;
        // aValue goes in unchecked: "1,\"found\":false" for records gives
        // "records":1,"found":false, and so a second "found" in the same entry.
        entry += (entry.empty() ? "" : ",") + ("\"" + key + "\":") + (key == aKey ? aValue : value);
    }
    return "{\"files\":[{" + entry + "}]}";
}

std::string Repeated(const std::string& aText, size_t aCount)
{
    std::string text;
    // The largest text built here repeats 3 bytes 9,999,999 times; reserving about 30 MB first
    // avoids growing and copying the string along the way.
    text.reserve(aText.size() * aCount);
    for (size_t i = 0; i < aCount; ++i)
        text += aText;
    return text;
}
} // namespace

TEST(DumpManifest, EveryFileWithItsFacts)
{
    const PluginFiles::TempDirectory directory;
    const fs::path data = directory.Path() / "data";
    DumpTests::WriteSmallLoadOrder(data);

    const RunResult result = RunDump({"--data", data.string(), "--manifest"});

    ASSERT_EQ(result.status, PluginDump::kExitSuccess) << result.err;
    const Json document = Json::parse(result.out);
    const std::string digest = document.at("digest");
    EXPECT_EQ(digest.size(), 32u);
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
    const Json& files = document.at("files");
    ASSERT_EQ(files.size(), 3u);
    struct Expected
    {
        const char* file;
        bool light;
        // Light plugins are numbered apart from the others: Gamma.esl is light and has index 0 as
        // Alpha.esm does, and Beta.esp, third in the list, has index 1.
        unsigned index;
        std::vector<std::string> masters;
        uint64_t records;
    };
    // Alpha.esm: 3 GMST, NPC_, CONT, CLMT, 2 WRLD, REFR, 4 NAVM and a STAT.
    const Expected expected[] = {
        {"Alpha.esm", false, 0, {}, 14},
        {"Gamma.esl", true, 0, {}, 1},
        {"Beta.esp", false, 1, {"Alpha.esm"}, 1},
    };
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        SCOPED_TRACE(expected[i].file);
        const Json& entry = files.at(i);
        EXPECT_EQ(entry.at("file"), expected[i].file);
        EXPECT_EQ(entry.at("found"), true);
        EXPECT_EQ(entry.at("loaded"), true);
        EXPECT_EQ(entry.at("light"), expected[i].light);
        EXPECT_EQ(entry.at("index"), expected[i].index);
        // The size is taken from the file on disk, so a change to the sample plugins needs no new
        // number here.
        EXPECT_EQ(entry.at("size"), fs::file_size(data / expected[i].file));
        const std::string crc32 = entry.at("crc32");
        EXPECT_EQ(crc32.size(), 8u);
        // The CRC-32 is written in upper case, while both 128-bit values, the digest and xxh128,
        // are in lower case. The checks look at the form only, not at the values.
        EXPECT_EQ(crc32.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        const std::string xxh128 = entry.at("xxh128");
        EXPECT_EQ(xxh128.size(), 32u);
        EXPECT_EQ(xxh128.find_first_not_of("0123456789abcdef"), std::string::npos);
        // An empty vector becomes an empty JSON list, so a plugin without masters must give [] and
        // not null.
        EXPECT_EQ(entry.at("masters"), Json(expected[i].masters));
        EXPECT_EQ(entry.at("records"), expected[i].records);
    }

    // What it wrote reads back to the same manifest.
    Manifest manifest;
    std::string error;
    ASSERT_TRUE(PluginDump::ReadManifestDocument(result.out, manifest, error)) << error;
    // The digest is worked out again from the manifest that was read, so a value the digest covers
    // and the round trip changed would show up here.
    EXPECT_EQ(std::string(FormatDigest(DigestManifest(manifest))), digest);
}

TEST(DumpManifest, CompareSaysWhatDiffersAndExitsWithOneThen)
{
    const PluginFiles::TempDirectory directory;
    const fs::path here = directory.Path() / "here";
    const fs::path there = directory.Path() / "there";
    DumpTests::WriteSmallLoadOrder(here);
    DumpTests::WriteSmallLoadOrder(there);
    // Beta.esp loses its file but stays in the list below, so it must be reported as missing from
    // the directory, not as unlisted.
    fs::remove(there / "Beta.esp");
    // The order becomes Alpha, Beta, Gamma instead of Alpha, Gamma, Beta. GAMMA.esl is spelled in
    // another case on purpose: the comparison must still take it for Gamma.esl and report a move,
    // not one name removed and another added.
    PluginFiles::WriteText(there / "loadorder.txt", "Alpha.esm\nBeta.esp\nGAMMA.esl\n");
    const fs::path hereManifest = directory.Path() / "here.json";
    const fs::path thereManifest = directory.Path() / "there.json";
    const fs::path againManifest = directory.Path() / "again.json";
    ASSERT_EQ(WriteManifest(here, hereManifest).status, PluginDump::kExitSuccess);
    ASSERT_EQ(WriteManifest(there, thereManifest).status, PluginDump::kExitSuccess);
    // A second manifest of the same directory, so that agreement is checked between two separate
    // runs.
    ASSERT_EQ(WriteManifest(here, againManifest).status, PluginDump::kExitSuccess);

    const RunResult same = RunDump({"--compare", hereManifest.string(), againManifest.string()});
    EXPECT_EQ(same.status, PluginDump::kExitManifestsAgree) << same.err;
    // In the form for people agreement prints nothing, and the status alone tells it. With --json
    // a document is printed in that case too, as the end of this test checks.
    EXPECT_EQ(same.out, "");

    const RunResult lines = RunDump({"--compare", hereManifest.string(), thereManifest.string()});
    EXPECT_EQ(lines.status, PluginDump::kExitManifestsDiffer) << lines.err;
    // Of the two swapped, the first in A moved.
    EXPECT_EQ(lines.out, "Gamma.esl: at another place in the order: after Alpha.esm in A, after Beta.esp in B\n"
                         "Beta.esp: in A's data directory, not in B's\n");
    EXPECT_EQ(lines.err, "");

    const RunResult json = RunDump({"--compare", hereManifest.string(), thereManifest.string(), "--json"});
    EXPECT_EQ(json.status, PluginDump::kExitManifestsDiffer) << json.err;
    const Json document = Json::parse(json.out);
    EXPECT_EQ(document.at("same"), false);
    const Json& differences = document.at("differences");
    ASSERT_EQ(differences.size(), 2u);
    EXPECT_EQ(differences[0].at("file"), "Gamma.esl");
    EXPECT_EQ(differences[0].at("kind"), "order");
    EXPECT_EQ(differences[1].at("file"), "Beta.esp");
    EXPECT_EQ(differences[1].at("kind"), "missing");
    EXPECT_EQ(differences[1].at("a").at("found"), true);
    EXPECT_EQ(differences[1].at("b").at("found"), false);
    // A file that was not found has no size, and null says so; a 0 would read as an empty file.
    EXPECT_EQ(differences[1].at("b").at("size"), nullptr);

    // Here --json comes before --compare, above it came after the two files: both orders must be
    // accepted.
    const RunResult agree = RunDump({"--json", "--compare", hereManifest.string(), againManifest.string()});
    EXPECT_EQ(agree.status, PluginDump::kExitManifestsAgree);
    EXPECT_EQ(agree.out, "{\"differences\":[],\"same\":true}\n");
}

TEST(DumpManifest, TheProgramExitsWithTheComparisonsStatus)
{
    const PluginFiles::TempDirectory directory;
    const fs::path data = directory.Path() / "data";
    DumpTests::WriteSmallLoadOrder(data);
    // RunProgram takes one command line instead of a list of arguments, so each path has to go
    // through Quoted to survive spaces.
    const RunResult written = RunProgram("--manifest --data " + Quoted(data), directory.Path());
    ASSERT_EQ(written.status, PluginDump::kExitSuccess) << written.err;
    const fs::path manifest = directory.Path() / "manifest.json";
    PluginFiles::WriteText(manifest, written.out);
    const fs::path other = directory.Path() / "other.json";
    // A list without entries is a valid manifest, and the digest may be left out. Compared with
    // it, every plugin of the other side is unlisted.
    PluginFiles::WriteText(other, "{\"files\":[]}");

    EXPECT_EQ(RunProgram("--compare " + Quoted(manifest) + " " + Quoted(manifest), directory.Path()).status,
              PluginDump::kExitManifestsAgree);
    const RunResult differ = RunProgram("--compare " + Quoted(manifest) + " " + Quoted(other), directory.Path());
    EXPECT_EQ(differ.status, PluginDump::kExitManifestsDiffer);
    // The lines follow the load order of A, which is why Gamma.esl comes before Beta.esp.
    EXPECT_EQ(differ.out, "Alpha.esm: listed in A, not in B\nGamma.esl: listed in A, not in B\n"
                          "Beta.esp: listed in A, not in B\n");
    const RunResult unreadable =
        RunProgram("--compare " + Quoted(manifest) + " " + Quoted(directory.Path() / "none.json"), directory.Path());
    // A file that cannot be read must not give the status for differing manifests, or a script
    // would take a wrong path for a real difference.
    EXPECT_EQ(unreadable.status, PluginDump::kExitManifestUnreadable);
}

TEST(DumpManifest, BadManifestsGiveOneLineAndExitWithTwo)
{
    struct Case
    {
        const char* name;
        std::string text;
        // A part of the message that must appear after the file's name. Where it ends in a line
        // break, as for records, it also pins the end of the message: there no ", or null" may
        // follow, as it does for the index.
        std::string reason;
    };
    // Several cases sit just past a limit or show which check comes first. 65536 is one more than
    // a 16-bit index holds. Ten million entries take about 30 MB, below the 32 MiB limit, so the
    // count of values has to stop them. The list of 65,537 numbers is refused for its length
    // before its first entry is refused for not being an object. The blank text of 32 MiB plus one
    // byte is refused for its size, not as bad JSON.
    const Case cases[] = {
        {"empty", "", "not JSON: "},
        {"truncated", "{\"files\":[{\"file\":\"A.e", "not JSON: "},
        {"not JSON", "files: none", "not JSON: "},
        {"a list", "[1, 2]", "not a JSON object"},
        {"no files", "{\"digest\":\"00\"}", "no \"files\" list"},
        {"files not a list", "{\"files\":{}}", "no \"files\" list"},
        {"an entry not an object", "{\"files\":[3]}", "files[0] is not an object"},
        {"a key missing", OneEntryWith("crc32", ""), "files[0] has no \"crc32\""},
        {"a name not text", OneEntryWith("file", "7"), "files[0].file is not a string of bytes"},
        {"a name beyond bytes", OneEntryWith("file", "\"\\u0100.esp\""), "files[0].file is not a string of bytes"},
        {"found not a truth value", OneEntryWith("found", "\"yes\""), "files[0].found is not true or false"},
        {"a negative index", OneEntryWith("index", "-1"),
         "files[0].index is not a whole number from 0 to 65535, or null"},
        {"an index too large", OneEntryWith("index", "65536"),
         "files[0].index is not a whole number from 0 to 65535, or null"},
        {"a fractional size", OneEntryWith("size", "1.5"), "files[0].size is not a whole number"},
        {"a size past 64 bits", OneEntryWith("size", "123456789012345678901234567890"),
         "files[0].size is not a whole number"},
        {"a size past any float", OneEntryWith("size", "1e400"), "number overflow"},
        {"records null", OneEntryWith("records", "null"),
         "files[0].records is not a whole number from 0 to 18446744073709551615\n"},
        {"a CRC-32 too long", OneEntryWith("crc32", "\"0A1B2C3D4\""), "files[0].crc32 is not 8 hexadecimal digits"},
        {"a CRC-32 not hexadecimal", OneEntryWith("crc32", "\"0A1B2C3G\""),
         "files[0].crc32 is not 8 hexadecimal digits"},
        {"a CRC-32 without a size", OneEntryWith("size", "null"), "files[0].crc32 is not null, as \"size\" is"},
        {"no XXH3-128", OneEntryWith("xxh128", ""), "files[0] has no \"xxh128\""},
        {"an XXH3-128 too short", OneEntryWith("xxh128", "\"0123456789abcdef\""),
         "files[0].xxh128 is not 32 hexadecimal digits"},
        {"an XXH3-128 with a sign", OneEntryWith("xxh128", "\"-123456789abcdef0123456789abcdef\""),
         "files[0].xxh128 is not 32 hexadecimal digits"},
        {"masters not a list", OneEntryWith("masters", "\"A.esm\""), "files[0].masters is not a list"},
        {"a master not text", OneEntryWith("masters", "[\"A.esm\", 2]"), "files[0].masters[1] is not a string"},
        {"nested too deep", "{\"files\":[],\"x\":" + Repeated("[", 20) + Repeated("]", 20) + "}",
         "nested more than 16 deep"},
        {"ten million entries", "{\"files\":[" + Repeated("{},", 9999999) + "{}]}", "more than 2097152 JSON values"},
        {"more entries than a manifest holds", "{\"files\":[" + Repeated("3,", 65536) + "3]}", "more than 65536 files"},
        {"a key given twice", OneEntryWith("records", "1,\"found\":false"), "files[0] gives \"found\" twice"},
        {"the list given twice", "{\"files\":[],\"files\":[]}", "the document gives \"files\" twice"},
        {"too large", Repeated(" ", (size_t(32) << 20) + 1), "larger than 32 MiB"},
    };
    const PluginFiles::TempDirectory directory;
    const fs::path good = directory.Path() / "good.json";
    // No key is empty, so nothing is replaced and this manifest is valid.
    PluginFiles::WriteText(good, OneEntryWith("", ""));
    const fs::path bad = directory.Path() / "bad.json";
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        PluginFiles::WriteText(bad, test.text);
        // The bad manifest is given once as B and once as A, and the message must name it in both
        // places, never the good one.
        for (const auto& [first, second] : {std::pair(good, bad), std::pair(bad, good)})
        {
            const RunResult result = RunDump({"--compare", first.string(), second.string()});
            EXPECT_EQ(result.status, PluginDump::kExitManifestUnreadable);
            EXPECT_EQ(result.out, "");
            const std::string start = "plugin_dump: cannot read the manifest " + bad.string() + ": ";
            // rfind with position 0 can match only at the very start, so this tests for a prefix
            // without searching the rest.
            EXPECT_EQ(result.err.rfind(start, 0), 0u) << result.err;
            // The search starts behind the prefix, so the path in the message can never supply the
            // expected words.
            EXPECT_NE(result.err.find(test.reason, start.size()), std::string::npos) << result.err;
            // Exactly one line break: the parser's own message, which is passed on for broken
            // JSON, must not spread over several lines.
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        }
    }

    const RunResult missing = RunDump({"--compare", good.string(), (directory.Path() / "none.json").string()});
    EXPECT_EQ(missing.status, PluginDump::kExitManifestUnreadable);
    EXPECT_NE(missing.err.find("none.json: no such file"), std::string::npos) << missing.err;
    // A directory exists but cannot be read as a manifest, and has its own message, apart from the
    // one for a missing file.
    const RunResult folder = RunDump({"--compare", directory.Path().string(), good.string()});
    EXPECT_EQ(folder.status, PluginDump::kExitManifestUnreadable);
    EXPECT_NE(folder.err.find(": not a regular file"), std::string::npos) << folder.err;
    // The good manifest agrees with itself, which shows that the failures above came from the bad
    // file alone.
    EXPECT_EQ(RunDump({"--compare", good.string(), good.string()}).status, PluginDump::kExitManifestsAgree);
}

TEST(DumpManifest, NamesAreReadBackByteForByte)
{
    Manifest manifest;
    ManifestEntry entry;
    // The bytes cover a quote, a backslash, a valid two-byte UTF-8 character, a control character
    // and FF, which no UTF-8 text contains.
    entry.m_file = "Odd \"name\"\\ \xC3\xBC\x01\xFF.esp";
    entry.m_found = true;
    // 80 is a continuation byte without a lead byte, so the names of masters also have to survive
    // when they are not UTF-8.
    entry.m_masters.emplace_back("\x80Master.esm");
    manifest.m_files.push_back(entry);
    std::ostringstream text;
    PluginDump::WriteManifestDocument(text, manifest);

    Manifest read;
    std::string error;
    ASSERT_TRUE(PluginDump::ReadManifestDocument(text.str(), read, error)) << error;
    ASSERT_EQ(read.m_files.size(), 1u);
    EXPECT_EQ(read.m_files[0].m_file, entry.m_file);
    EXPECT_EQ(read.m_files[0].m_masters, entry.m_masters);
    // The index and the content were never set. They must come back as absent, not as 0 or as an
    // empty content.
    EXPECT_EQ(read.m_files[0].m_index, std::nullopt);
    EXPECT_EQ(read.m_files[0].m_content, std::nullopt);
    EXPECT_EQ(DigestManifest(read), DigestManifest(manifest));
}

TEST(DumpManifest, UsageErrors)
{
    // Each case pairs the arguments with a part of the message. The test creates none of the files
    // named, and a usage error is still expected, so the arguments have to be judged before a
    // manifest is opened.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--manifest", "--json"}, "--manifest and --json cannot be given together"},
        {{"--manifest", "--counts"}, "--manifest and --counts cannot be given together"},
        {{"--compare", "a.json"}, "--compare needs two files written by --manifest, A and B, not 1"},
        {{"--compare", "a.json", "b.json", "c.json"},
         "--compare needs two files written by --manifest, A and B, not 3"},
        {{"--compare", "a.json", "b.json", "--data", "x"}, "--data cannot be used with --compare"},
        {{"--compare", "a.json", "b.json", "--manifest"}, "--compare and --manifest cannot be given together"},
        {{"--manifest", "a.json"}, "unexpected argument 'a.json'"},
    };
    for (const auto& [arguments, message] : cases)
    {
        const RunResult result = RunDump(arguments);
        EXPECT_EQ(result.status, PluginDump::kExitUsage) << message;
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    }
}

TEST(DumpManifest, CompareShowsControlCharactersInNamesEscaped)
{
    // A name made on another machine that would set the terminal's title, clear the screen
    // and fake a line of its own; C1 controls in UTF-8 and as raw bytes; a backslash. The
    // lines show names as NameText does.
    const std::string hostile = "A\x1B]0;owned\x07\x1B[2J\rB\nfake: same\xC2\x9B"
                                "1m\x9B\\.esp";
    // Each control byte becomes \x and two upper-case digits, and a backslash is doubled so that a
    // name holding the text "\x1B" cannot be confused with an escaped byte. The C1 control C2 9B
    // is escaped byte by byte, as \xC2\x9B.
    const std::string shown = "A\\x1B]0;owned\\x07\\x1B[2J\\x0DB\\x0Afake: same\\xC2\\x9B1m\\x9B\\\\.esp";
    Manifest here;
    ManifestEntry entry;
    entry.m_file = Kestrel::String(hostile.data(), hostile.size());
    here.m_files.push_back(entry);
    // The literal is split because a hexadecimal escape takes in every hexadecimal digit that
    // follows: in one piece, \x9C would swallow the "be" of "ber". The name above is split before
    // "1m" for the same reason.
    entry.m_file = "\xC3\x9C"
                   "ber.esm";
    here.m_files.push_back(entry);
    const PluginFiles::TempDirectory directory;
    const fs::path a = directory.Path() / "a.json";
    const fs::path b = directory.Path() / "b.json";
    std::ostringstream text;
    PluginDump::WriteManifestDocument(text, here);
    PluginFiles::WriteText(a, text.str());
    PluginFiles::WriteText(b, "{\"files\":[]}");

    const RunResult lines = RunDump({"--compare", a.string(), b.string()});
    EXPECT_EQ(lines.status, PluginDump::kExitManifestsDiffer);
    // Readable UTF-8 stays as it is.
    EXPECT_EQ(lines.out, shown + ": listed in A, not in B\n\xC3\x9C"
                                 "ber.esm: listed in A, not in B\n");

    // The JSON output keeps the bytes: its reader gives them back.
    const RunResult json = RunDump({"--compare", a.string(), b.string(), "--json"});
    Kestrel::String file;
    ASSERT_TRUE(PluginDump::JsonToName(
        Json::parse(PluginDump::AcceptNameBytes(json.out)).at("differences").at(0).at("file"), file));
    EXPECT_EQ(std::string(file.data(), file.size()), hostile);
}

#if !defined(_WIN32) && !KESTREL_ADDRESS_SANITIZER
namespace
{
// A manifest of aFiles entries of 20 masters each, about 500 bytes an entry.
std::string LargeManifest(size_t aFiles, uint64_t aSizeDelta)
{
    Manifest manifest;
    for (size_t i = 0; i < aFiles; ++i)
    {
        ManifestEntry entry;
        const std::string name = "Plugin" + std::to_string(i) + ".esp";
        entry.m_file = Kestrel::String(name.data(), name.size());
        entry.m_found = true;
        // Only aSizeDelta tells two of these manifests apart: entry 0 has size 1000 with a delta
        // of 0 and 1001 with a delta of 1. Names, order and masters stay equal, so each file gives
        // exactly one difference.
        entry.m_content = ManifestContent{1000 + i + aSizeDelta, uint32_t(i)};
        for (int master = 0; master < 20; ++master)
        {
            const std::string masterName = "Master" + std::to_string(master) + ".esm";
            entry.m_masters.emplace_back(masterName.data(), masterName.size());
        }
        manifest.m_files.push_back(std::move(entry));
    }
    std::ostringstream text;
    PluginDump::WriteManifestDocument(text, manifest);
    return text.str();
}
} // namespace

TEST(DumpManifest, CompareOutOfMemoryExitsWithTwoAndSaysSo)
{
    const PluginFiles::TempDirectory directory;
    const fs::path small = directory.Path() / "small.json";
    const fs::path a = directory.Path() / "a.json";
    const fs::path b = directory.Path() / "b.json";
    PluginFiles::WriteText(small, "{\"files\":[]}");
    // At about 500 bytes an entry each manifest is near 3 MB, so reading two of them needs clearly
    // more memory than starting the program does.
    constexpr size_t kFiles = 6000;
    PluginFiles::WriteText(a, LargeManifest(kFiles, 0));
    PluginFiles::WriteText(b, LargeManifest(kFiles, 1));
    // Under a limit of aMegabytes of address space.
    const auto run = [&](size_t aMegabytes, const fs::path& aA, const fs::path& aB) {
        // ulimit -v counts in KiB, so 16 MB becomes 16384. It binds only the shell that was
        // started and the program that exec puts in its place, and the status is then the
        // program's own. AddressSanitizer reserves far more address space than such limits allow,
        // which is why this test is left out of its builds.
        return Kestrel::Testing::RunCommand("ulimit -v " + std::to_string(aMegabytes << 10) + " && exec \"" +
                                                PLUGIN_DUMP_EXECUTABLE + "\" --compare " + Quoted(aA) + " " +
                                                Quoted(aB),
                                            directory.Path());
    };
    // The least the program needs to start, on this machine.
    size_t floor = 16;
    // Comparing the small manifest with itself succeeds only once the program can load and finish.
    // If that never happens, floor reaches 512 and the assertion below ends the test.
    while (floor < 512 && run(floor, small, small).status != PluginDump::kExitManifestsAgree)
        floor += 4;
    ASSERT_LT(floor, 512u);

    // From where reading the manifests fails to where the comparison is done: every run
    // either tells every difference or says it ran out of memory, and exits with 2.
    size_t outOfMemory = 0;
    // Sixteen limits, from 4 to 64 MB above the floor, move the point where memory runs out
    // through the whole run.
    for (size_t megabytes = floor + 4; megabytes <= floor + 64; megabytes += 4)
    {
        SCOPED_TRACE(megabytes);
        const RunResult result = run(megabytes, a, b);
        if (result.status == PluginDump::kExitManifestUnreadable)
        {
            ++outOfMemory;
            EXPECT_EQ(result.err, "plugin_dump: out of memory comparing the manifests\n");
            continue;
        }
        EXPECT_EQ(result.status, PluginDump::kExitManifestsDiffer) << result.err;
        EXPECT_EQ(result.err, "");
        // Status 1 promises the full list, so all 6000 lines must be there; output cut short must
        // not pass for a finished comparison.
        EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), ptrdiff_t(kFiles));
    }
    // At least one limit must have been too small, or the out-of-memory path was not tested at
    // all.
    EXPECT_GT(outOfMemory, 0u);
}
#endif

#ifndef _WIN32
TEST(DumpManifest, APipeRenamedOverTheManifestNeverKeepsTheCompareWaiting)
{
    // Another program swaps a pipe and a manifest under one name, over and over, while
    // --compare reads it: each read gets the manifest or an error, and none waits for the
    // pipe. A read that waits is set free through the pipe's other name, and counted.
    const PluginFiles::TempDirectory directory;
    const fs::path manifest = directory.Path() / "manifest.json";
    const fs::path regular = directory.Path() / "regular.json";
    const fs::path pipe = directory.Path() / "pipe";
    PluginFiles::WriteText(regular, "{\"files\":[]}");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // A copy, not a link: manifest starts as a file of its own, and regular.json keeps its name
    // and content however often manifest is replaced.
    fs::copy_file(regular, manifest);

    std::atomic<bool> done{false};
    // The start of the read in progress in steady_clock ticks, or 0 between reads. The main loop
    // sets it and the watchdog reads it.
    std::atomic<int64_t> readingSince{0};
    std::atomic<int> waited{0};
    const auto now = [] { return std::chrono::steady_clock::now().time_since_epoch().count(); };
    std::thread swapper([&] {
        const fs::path spare = directory.Path() / "spare";
        for (bool toPipe = true; !done; toPipe = !toPipe)
        {
            std::error_code error;
            // The new file is linked under a spare name and then renamed over manifest. The rename
            // replaces the name in one step, so a reader finds either the pipe or the regular
            // file, and never no file. The error codes keep a failed step from throwing, since an
            // exception that leaves a thread's function ends the whole program.
            fs::create_hard_link(toPipe ? pipe : regular, spare, error);
            fs::rename(spare, manifest, error);
        }
    });
    std::thread watchdog([&] {
        while (!done)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const int64_t since = readingSince;
            // Only a read that has lasted 300 ms is looked at; shorter ones are ordinary work.
            if (since == 0 || now() - since < std::chrono::nanoseconds(std::chrono::milliseconds(300)).count())
                continue;
            // Opened for writing without blocking, a pipe gives a descriptor only if somebody has
            // it open for reading, and fails otherwise. So a read that is merely slow is not
            // counted. For one that does wait, the open lets it go on, and the close gives it the
            // end of the file.
            const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
            {
                ++waited;
                close(writer);
            }
        }
    });
    // At least 2,000 reads, and on until both outcomes were seen (on a busy machine the
    // swapper may not run for a while), for at most 20 s. One wait is enough to fail: the
    // loop ends there.
    constexpr int kReads = 2000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int read = 0;
    int refused = 0;
    while (waited == 0 && (read + refused < kReads || read == 0 || refused == 0) &&
           std::chrono::steady_clock::now() < deadline)
    {
        readingSince = now();
        // Both regular files hold the same text, so the manifests agree whenever the regular one
        // was met; meeting the pipe must give an error.
        const RunResult result = RunDump({"--compare", manifest.string(), regular.string()});
        readingSince = 0;
        if (result.status == PluginDump::kExitManifestsAgree)
            ++read;
        else
        {
            ++refused;
            // An EXPECT and not an ASSERT: leaving the function here would destroy two threads
            // that are still running, and that ends the program.
            EXPECT_EQ(result.status, PluginDump::kExitManifestUnreadable) << result.err;
        }
    }
    // Both threads loop until this is set, so it has to come before the joins. The joins in turn
    // come before the directory and the atomics go out of scope, which the threads use by
    // reference.
    done = true;
    swapper.join();
    watchdog.join();
    EXPECT_EQ(waited, 0);
    // The swaps did happen under the reads.
    EXPECT_GT(read, 0);
    // Without a refused read the pipe was never met, and a count of no waits would prove nothing.
    EXPECT_GT(refused, 0);
}
#endif
