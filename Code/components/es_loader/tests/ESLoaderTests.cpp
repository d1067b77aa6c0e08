/*
 * Runs the loader over data folders written for the purpose and compares the outcome with
 * hand-worked values. A test writes loadorder.txt and plugin files into a fresh temporary folder,
 * builds them byte by byte with a writer, then calls BuildRecordCollection and looks at the
 * records, the entries kept and the log. Form ids carry most of the proof: a standard file's index
 * is the top byte, a light file's index sits above the low 12 bits behind 0xFE. Log capture,
 * manifest, progress callback and store thread are set up before the build, as they act during it.
 */
#include <es_loader/Testing/PluginFiles.h>

#include "LoadOrderEntries.h"

#include <es_loader/ESLoader.h>
#include <es_loader/RepeatedLines.h>

#include <Kestrel/Testing/LogCapture.h>
#include <Kestrel/Testing/TempDirectory.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <es_loader/HeaderRecords.h>
#include <es_loader/WorldRecords.h>

#include <Kestrel/RegionAllocator.h>

#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace PluginFiles;
using Kestrel::Testing::LogCapture;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

namespace
{
// A plugin without masters holding one record of a type the loader does not decode.
Kestrel::Buffer OneRecord(uint32_t aFormId)
{
    // With no masters, stored top byte 0 means the file itself, so the entry's index takes its
    // place on loading. OneRecord(0x000003) in the second standard entry becomes 0x01000003.
    PluginWriter file;
    Header(file);
    Static(file, aFormId);
    return file.Finish();
}

using Entry = LoadOrderEntry;

std::vector<Entry> Entries(const ESLoader& aLoader)
{
    return LoadOrderEntries(aLoader);
}

// Every entry's name to the prefix a master of that name resolves to.
std::map<std::string, uint32_t> Masters(ESLoader& aLoader)
{
    // Asks FindMaster for the names the loader kept, so a line it turned away does not show up
    // here. The map sorts by name; the order of the entries is checked through Entries instead.
    std::map<std::string, uint32_t> masters;
    for (const PluginData& plugin : aLoader.GetLoadOrder())
    {
        const MasterLookup master = aLoader.FindMaster(plugin.m_filename);
        // A failed expectation is recorded without leaving the helper, so the remaining names are
        // still collected and the caller's comparison shows the whole map.
        EXPECT_EQ(master.m_result, MasterLookup::Result::kListed) << plugin.m_filename;
        masters[std::string(plugin.m_filename)] = master.m_prefix;
    }
    return masters;
}

// Table test: a load order text goes in, and the entries, the master prefixes and the error lines
// come out. The fields of an expected entry are its name, whether it is light, and its index among
// the files of its own kind.
TEST(ESLoader, LoadOrderLinesBecomeEntries)
{
    struct Case
    {
        const char* name;
        // Written to loadorder.txt as it stands, so line ends, blanks and a byte-order mark reach
        // the loader unchanged.
        std::string text;
        std::vector<Entry> entries;
        // Every entry is a possible master.
        std::map<std::string, uint32_t> masters;
        std::vector<std::string> errors;
    };
    // A standard prefix is the index shifted left by 24 bits, a light one is 0xFE000000 plus the
    // index shifted left by 12. In "a.esp, b.esl, c.esm, d.esl" the last is the second light file,
    // index 1, which gives 0xFE001000, while c.esm is the second standard file and gives
    // 0x01000000.
    const Case cases[] = {
        {"a comment and an empty line",
         "# comment\n\nAlpha.esm\n",
         {{"Alpha.esm", false, 0}},
         {{"Alpha.esm", 0x00000000}},
         {}},
        {"masters and plugins share a counter, light files have their own",
         "Alpha.esm\nBeta.esm\nGamma.esm\nDelta.esl\nEpsilon.esp\n",
         {{"Alpha.esm", false, 0},
          {"Beta.esm", false, 1},
          {"Gamma.esm", false, 2},
          {"Delta.esl", true, 0},
          {"Epsilon.esp", false, 3}},
         {{"Alpha.esm", 0x00000000},
          {"Beta.esm", 0x01000000},
          {"Gamma.esm", 0x02000000},
          {"Delta.esl", 0xFE000000},
          {"Epsilon.esp", 0x03000000}},
         {}},
        {"light files counted apart, no final line end",
         "a.esp\nb.esl\nc.esm\nd.esl",
         {{"a.esp", false, 0}, {"b.esl", true, 0}, {"c.esm", false, 1}, {"d.esl", true, 1}},
         {{"a.esp", 0x00000000}, {"b.esl", 0xFE000000}, {"c.esm", 0x01000000}, {"d.esl", 0xFE001000}},
         {}},
        {"CR LF line ends read as LF",
         "# comment\r\n\r\nAlpha.esm\r\nBeta.esp\r\nGamma.esl\r\n",
         {{"Alpha.esm", false, 0}, {"Beta.esp", false, 1}, {"Gamma.esl", true, 0}},
         {{"Alpha.esm", 0x00000000}, {"Beta.esp", 0x01000000}, {"Gamma.esl", 0xFE000000}},
         {}},
        {"unrecognised last characters change no counter",
         "readme.txt\nAlpha.es\nGamma.esp",
         {{"Gamma.esp", false, 0}},
         {{"Gamma.esp", 0x00000000}},
         {"Extension in loadorder.txt not recognized: readme.txt",
          "Extension in loadorder.txt not recognized: Alpha.es"}},
        {"extensions in any case, blanks and tabs at line ends, and a byte-order mark",
         "\xEF\xBB\xBF"
         "Alpha.ESM \r\nBeta.esp\t \nGamma.EsL\t\n  \nDelta.esp",
         {{"Alpha.ESM", false, 0}, {"Beta.esp", false, 1}, {"Gamma.EsL", true, 0}, {"Delta.esp", false, 2}},
         {{"Alpha.ESM", 0x00000000}, {"Beta.esp", 0x01000000}, {"Gamma.EsL", 0xFE000000}, {"Delta.esp", 0x02000000}},
         {}},
        {"an empty load order", "", {}, {}, {}},
    };

    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        DataFolder folder;
        folder.LoadOrder(test.text);
        // Files are written for the expected entries alone. A line wrongly taken as an entry would
        // have no file and would add a "not found" error to the log.
        for (const Entry& entry : test.entries)
            folder.Plugin(entry.name, HeaderOnly());

        // Has to exist before the load, since the lines compared below are written while the
        // collection is built.
        LogCapture capture;
        ESLoader loader(folder.data);
        const auto collection = loader.BuildRecordCollection();

        // A failed ASSERT leaves the whole test body, so the cases after this one do not run
        // either. It comes first because the checks below look into a finished load.
        ASSERT_TRUE(collection);
        EXPECT_THAT(Entries(loader), ElementsAreArray(test.entries));
        EXPECT_EQ(Masters(loader), test.masters);
        EXPECT_THAT(capture.Texts(spdlog::level::err), ElementsAreArray(test.errors));
        // Lines of all levels are counted here. Equal counts mean that nothing besides the
        // expected errors was logged, so a stray warning fails the case too.
        EXPECT_EQ(capture.Lines().size(), test.errors.size());
    }
}

// A plugin without masters holding one record of a type the loader does not
// decode, with the header flags aFlags (to tell files apart by their records).
Kestrel::Buffer OneRecordFlagged(uint32_t aFormId, uint32_t aFlags)
{
    PluginWriter file;
    Header(file);
    // The flags come out again as m_flags in m_allRecords, which lets a test see which file's
    // version of a record was kept.
    file.Record(
        "STAT", aFormId, [&] { file.Chunk("EDID", Z("Static")); }, aFlags);
    return file.Finish();
}

// "S0000.esp" and so on: aCount numbered names of one kind.
std::vector<std::string> Numbered(char aPrefix, size_t aCount, const char* aExtension)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < aCount; ++i)
    {
        // Pads to four digits: 254 has three, so one zero goes in front and gives "S0254.esp". The
        // subtraction is unsigned and would wrap for a number of five digits, so aCount may be at
        // most 10000.
        std::string number = std::to_string(i);
        names.push_back(aPrefix + std::string(4 - number.size(), '0') + number + aExtension);
    }
    return names;
}

// Fills one kind of file past its limit and checks both ends of the index range. The first and
// last files that fit hold one record each, and the files behind them hold a flagged copy of the
// first file's object, which would show if an index wrapped round.
TEST(ESLoader, EntriesPastTheFormIdLimitsAreNotLoaded)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> numbered;
        // An entry of the other kind, listed first: the kinds count apart.
        std::string other;
        // How many of the numbered files fit, and so also the position in numbered of the first
        // one refused.
        unsigned limit;
        bool isLight;
        // Load-order form ids: object 1 of the last file that fits, object 2 of the first file.
        uint32_t lastFileObject;
        // The entry of the other kind does not shift this: the first numbered file still has index
        // 0 in its own range.
        uint32_t firstFileObject;
        std::string firstError;
    };
    // Three names more than fit: S0254, S0255 and S0256 are past the limit of 254, whose last
    // index is 253.
    std::vector<std::string> standard = Numbered('S', kMaxStandardFiles + 3, ".esp");
    standard[kMaxStandardFiles] = "S0254.esm"; // a master past the limit is no master either
    // The last standard index is 253, or 0xFD, so its object 1 is 0xFD000001. The last light index
    // is 4095, or 0xFFF, which shifted by 12 bits under 0xFE gives 0xFEFFF001.
    const Case cases[] = {
        {"masters and plugins", standard, "Light.esl", kMaxStandardFiles, false, 0xFD000001, 0x00000002,
         "Plugin S0254.esm is not loaded: a load order holds at most 254 masters and plugins."},
        {"light files", Numbered('L', kMaxLightFiles + 2, ".esl"), "Main.esm", kMaxLightFiles, true, 0xFEFFF001,
         0xFE000002, "Light file L4096.esl is not loaded: a load order holds at most 4096 light files."},
    };

    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        DataFolder folder;
        std::string loadOrder = test.other + "\n";
        // Object 9 appears in no other file of the test, so this record adds one to the final
        // count and cannot hide an overwritten one.
        folder.Plugin(test.other, OneRecordFlagged(0x000009, 0));
        for (const std::string& name : test.numbered)
        {
            loadOrder += name + "\n";
            // First a bare header for each name. The few files that matter to the case are written
            // again below with a record, so the order of these writes counts.
            folder.Plugin(name, HeaderOnly());
        }
        folder.LoadOrder(loadOrder);
        // Files past the limit hold object 2, flagged: wrapped around to the first
        // file's index (standard) or beyond the light range, it would be seen.
        constexpr uint32_t kPastFlags = 0x800;
        folder.Plugin(test.numbered[0], OneRecordFlagged(0x000002, 0));
        folder.Plugin(test.numbered[test.limit - 1], OneRecordFlagged(0x000001, 0));
        for (size_t i = test.limit; i < test.numbered.size(); ++i)
            folder.Plugin(test.numbered[i], OneRecordFlagged(0x000002, kPastFlags));

        LogCapture capture;
        ESLoader loader(folder.data);
        const auto collection = loader.BuildRecordCollection();
        ASSERT_TRUE(collection);

        // One line for every entry past the limit.
        const std::vector<std::string> errors = capture.Texts(spdlog::level::err);
        // Three refused names in the standard case, two in the light one. It has to be an ASSERT,
        // since front() on an empty list is undefined.
        ASSERT_EQ(errors.size(), test.numbered.size() - test.limit);
        EXPECT_EQ(errors.front(), test.firstError);

        // Every entry up to the limit, in order; the last takes the last index.
        const std::vector<Entry> entries = Entries(loader);
        // The one entry of the other kind plus the numbered files that fit: 255 entries for the
        // standard case, 4097 for the light one.
        ASSERT_EQ(entries.size(), 1 + test.limit);
        EXPECT_EQ(entries.back(), (Entry{test.numbered[test.limit - 1], test.isLight, test.limit - 1}));
        // A name past the limit is refused as a master; in the light case it is no entry.
        EXPECT_EQ(loader.FindMaster("S0254.esm").m_result,
                  test.isLight ? MasterLookup::Result::kUnlisted : MasterLookup::Result::kRefused);

        // Nothing of the files past the limit was read, so nothing was overwritten.
        EXPECT_EQ(collection->m_allRecords.size(), 3u);
        EXPECT_TRUE(HasRecord(*collection, test.lastFileObject));
        // at() throws for a missing key, so the record must be known to exist before its flags are
        // read. Flags of 0 mean the first file's version is still there, as the files past the
        // limit carry 0x800.
        ASSERT_TRUE(HasRecord(*collection, test.firstFileObject));
        EXPECT_EQ(collection->m_allRecords.at(test.firstFileObject).m_flags, 0u);
    }
}

// Runs the same three files under two load orders that differ in which spelling comes first. The
// object number of the record that arrives tells which of the two files was opened.
TEST(ESLoader, EachEntryReadsTheFileOfItsExactName)
{
    DataFolder folder;
    if (!Kestrel::Testing::IsCaseSensitive(folder.data))
        GTEST_SKIP() << "needs a file system where Alpha.esm and alpha.esm are two files";
    // Different object numbers identify the files: object 1 can only come from Alpha.esm, object 2
    // only from alpha.esm.
    folder.Plugin("Alpha.esm", OneRecord(0x000001));
    folder.Plugin("alpha.esm", OneRecord(0x000002));
    folder.Plugin("Other.esp", OneRecord(0x000003));

    // Names differing in case are one name to the game, so the second is left out; the
    // first reads the file of exactly its name.
    for (const auto& [first, second, firstId] :
         {std::tuple{"Alpha.esm", "alpha.esm", 0x00000001u}, std::tuple{"alpha.esm", "Alpha.esm", 0x00000002u}})
    {
        SCOPED_TRACE(first);
        // Replaces the load order of the previous round; the plugin files stay as they are.
        folder.LoadOrder(std::string(first) + "\n" + second + "\nOther.esp\n");
        LogCapture capture;
        ESLoader loader(folder.data);
        const auto collection = loader.BuildRecordCollection();

        ASSERT_TRUE(collection);
        EXPECT_THAT(capture.Texts(spdlog::level::warn),
                    ElementsAre("loadorder.txt line 2: " + std::string(second) +
                                " is listed already on line 1; this line is left out."));
        EXPECT_EQ(capture.Lines().size(), 1u);
        std::vector<uint32_t> ids;
        for (const auto& [formId, header] : collection->m_allRecords)
            ids.push_back(formId);
        EXPECT_THAT(ids, UnorderedElementsAre(firstId, 0x01000003u));
    }
}

TEST(ESLoader, ANameListedAgainLoadsWhereItsFirstListingPutsIt)
{
    // The files between two listings of a name may name it as a master: with the first
    // listing counting, they load.
    DataFolder folder;
    // Objects 1, 2 and 3 lie in different files, so the ids at the end show the index each file
    // was given.
    folder.Plugin("Base.esm", OneRecord(0x000001));
    PluginWriter patch;
    Header(patch, {"Base.esm"});
    // Base.esm is master 0 of the patch, so this replaces Base.esm's own record. The next one has
    // top byte 1, the number after the last master, and belongs to the patch itself.
    Static(patch, 0x00000001);
    Static(patch, 0x01000002);
    folder.Plugin("Patch.esp", patch.Finish());
    folder.Plugin("Other.esp", OneRecord(0x000003));
    folder.LoadOrder("Base.esm\nPatch.esp\nbase.ESM\nOther.esp\nPatch.esp\n");

    LogCapture capture;
    ESLoader loader(folder.data);
    // Asked for before the build, so that the manifest is there to be read after it.
    loader.SetManifest(true);
    const auto collection = loader.BuildRecordCollection();

    ASSERT_TRUE(collection);
    EXPECT_THAT(capture.Texts(spdlog::level::err), IsEmpty());
    EXPECT_THAT(capture.Texts(spdlog::level::warn),
                ElementsAre("loadorder.txt line 3: base.ESM is listed already on line 1; this line is left out.",
                            "loadorder.txt line 5: Patch.esp is listed already on line 2; this line is left out."));
    EXPECT_THAT(Entries(loader),
                ElementsAre(Entry{"Base.esm", false, 0}, Entry{"Patch.esp", false, 1}, Entry{"Other.esp", false, 2}));
    // Five lines but three files: the lines left out get no place in the manifest.
    EXPECT_EQ(loader.GetManifest().m_files.size(), 3u);
    std::vector<uint32_t> ids;
    for (const auto& [formId, header] : collection->m_allRecords)
        ids.push_back(formId);
    // Four records were written but three ids remain, because Patch.esp's 0x00000001 lands on
    // Base.esm's. Other.esp is at index 2, so neither repeated line moved it.
    EXPECT_THAT(ids, UnorderedElementsAre(0x00000001u, 0x01000002u, 0x02000003u));
}

// Each case damages a folder that already holds a good plugin. Without a data directory or a load
// order there is no collection; a fault in a single file costs that file, and the next one still
// loads at its usual index.
TEST(ESLoader, FailuresAreReportedAndOnlyAnUnusableDirectoryStopsTheLoad)
{
    struct Case
    {
        const char* name;
        // Runs after Good.esp is written, so it may delete the whole folder. Doing nothing leaves
        // a folder without loadorder.txt.
        std::function<void(DataFolder&)> make;
        std::vector<std::string> errors;
        bool built;
    };
    // Where a collection is built, "Good.esp" is the second standard entry of the load order.
    const Case cases[] = {
        {"no data directory",
         [](DataFolder& aFolder) { std::filesystem::remove_all(aFolder.data); },
         {"Data directory not found."},
         false},
        {"a file named data",
         [](DataFolder& aFolder) {
             // The directory has to go first, as a file cannot be written at a path that a
             // directory holds.
             std::filesystem::remove_all(aFolder.data);
             WriteText(aFolder.data, "");
         },
         {"Data directory not found."},
         false},
        {"no loadorder.txt", [](DataFolder&) {}, {"Failed to open loadorder.txt", "Failed to load load order."}, false},
        {"a listed file that is missing",
         [](DataFolder& aFolder) { aFolder.LoadOrder("Missing.esp\nGood.esp\n"); },
         {"Path to plugin file not found: Missing.esp"},
         true},
        {"a file only in a subdirectory",
         [](DataFolder& aFolder) {
             aFolder.LoadOrder("Beta.esp\nGood.esp\n");
             std::filesystem::create_directory(aFolder.data / "Sub");
             // The name holds a subdirectory, which must exist by now. The load order asks for
             // "Beta.esp" alone, so this file must not be found.
             aFolder.Plugin("Sub/Beta.esp", OneRecord(0x00000009));
         },
         {"Path to plugin file not found: Beta.esp"},
         true},
        // Tests run as root, which reads files whatever their mode; a directory of the
        // plugin's name is found but cannot be read as a file.
        {"a file that cannot be read",
         [](DataFolder& aFolder) {
             aFolder.LoadOrder("Gamma.esp\nGood.esp\n");
             std::filesystem::create_directory(aFolder.data / "Gamma.esp");
         },
         {"Failed to open plugin Gamma.esp"},
         true},
        {"a file cut off inside a unit header",
         [](DataFolder& aFolder) {
             aFolder.LoadOrder("Broken.esp\nGood.esp\n");
             PluginWriter file;
             Header(file);
             // Ten bytes are too few for the header of another unit. The header record in front of
             // them takes 42 bytes, which is why the error gives the offset 0x2A.
             file.Raw(Fill(10));
             aFolder.Plugin("Broken.esp", file.Finish());
         },
         {"Plugin Broken.esp: only 10 bytes left for a header at offset 0x2A; the rest of the file is skipped."},
         true},
    };

    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        DataFolder folder;
        folder.Plugin("Good.esp", OneRecord(0x00000001));
        // The case's own change comes last, after the common file and before the loader first
        // looks at the folder.
        test.make(folder);

        LogCapture capture;
        ESLoader loader(folder.data);
        const auto collection = loader.BuildRecordCollection();

        EXPECT_THAT(capture.Texts(spdlog::level::err), ElementsAreArray(test.errors));
        EXPECT_EQ(capture.Lines().size(), test.errors.size());
        // Compares instead of requiring a collection, since three of the cases expect none. Past
        // the next check the pointer can be used.
        ASSERT_EQ(collection != nullptr, test.built);
        if (!collection)
            continue;
        EXPECT_EQ(collection->m_allRecords.size(), 1u) << "nothing of the failed file";
        // Good.esp stores top byte 0 and arrives with 1, so the failed file before it keeps index
        // 0. This differs from a file refused for its masters or its content, which gives its
        // index up.
        EXPECT_TRUE(HasRecord(*collection, 0x01000001)) << "the file after the failed one loads";
    }
}

// Tries the largest number of masters a stored form id can address and one more. The stored top
// byte runs from 0 to 255: the masters take the first values and the file itself takes the one
// after them.
TEST(ESLoader, AFileNamingMoreMastersThanAFormIdCanTellApartIsNotLoaded)
{
    struct Case
    {
        size_t masters;
        bool loaded;
    };
    // With 255 masters, numbers 0 to 254 are masters and 255 is the file. With 256 the file's own
    // number would be 256, which does not fit in a byte and would come round to master 0.
    for (const Case& test : {Case{255, true}, Case{256, false}})
    {
        SCOPED_TRACE(test.masters);
        // Masters in no entry: each resolves to index 0; the file's own index follows them.
        std::vector<std::string> masters;
        for (size_t i = 0; i < test.masters; ++i)
            masters.push_back("M" + std::to_string(i) + ".esm");
        DataFolder folder;
        folder.LoadOrder("Base.esm\nMany.esp\n");
        folder.Plugin("Base.esm", OneRecord(0x00000801));
        PluginWriter file;
        HeaderOf(file, masters);
        // Its own record (stored top byte 255 with 255 masters) and one of its first master.
        Static(file, 0xFF000802);
        // Master 0 is M0.esm, which is in no entry and so reads as index 0. The id stays
        // 0x00000801 and meets Base.esm's record, so the loaded case ends with two records from
        // the three written.
        Static(file, 0x00000801);
        folder.Plugin("Many.esp", file.Finish());

        LogCapture capture;
        ESLoader loader(folder.data);
        const auto collection = loader.BuildRecordCollection();
        ASSERT_TRUE(collection);
        if (test.loaded)
        {
            // Only the error level is looked at, because masters missing from the load order give
            // a warning here.
            EXPECT_THAT(capture.Texts(spdlog::level::err), IsEmpty());
            // The file's own number 255 turns into its index 1: stored 0xFF000802 becomes
            // 0x01000802.
            EXPECT_TRUE(HasRecord(*collection, 0x01000802));
            EXPECT_THAT(Entries(loader), ElementsAre(Entry{"Base.esm", false, 0}, Entry{"Many.esp", false, 1}));
        }
        else
        {
            EXPECT_THAT(capture.Texts(spdlog::level::err),
                        ElementsAre("Plugin Many.esp is not loaded: it names 256 masters, more than the 255 a form "
                                    "id can tell apart."));
            // The refused file is also taken out of the load order, so a file after it would get
            // index 1.
            EXPECT_THAT(Entries(loader), ElementsAre(Entry{"Base.esm", false, 0}));
        }
        // Nothing of the file wraps onto its first master's records.
        EXPECT_EQ(collection->m_allRecords.size(), test.loaded ? 2u : 1u);
        EXPECT_EQ(collection->m_allRecords.at(0x00000801).m_flags, 0u);
    }
}

#ifndef _WIN32
// Opening a named pipe for reading normally waits until a writer comes, and here none does. The
// load runs on another thread with a time limit, so a wait shows up as a failure instead of a test
// that hangs.
TEST(ESLoader, APipeOfAListedNameIsTurnedAwayWithoutWaiting)
{
    DataFolder folder;
    // A first file of 4 MiB or more reads the headers of the files behind it first.
    {
        PluginWriter file;
        Header(file);
        // 80 chunks of 60000 bytes make 4.8 million bytes, above the 4 MiB (4194304 bytes) that
        // the reading ahead needs. With smaller chunks or fewer records that path would no longer
        // be tested.
        for (uint32_t i = 0; i < 80; ++i)
            file.Record("STAT", 0x800 + i, [&] { file.Chunk("DNAM", Fill(60000)); });
        folder.Plugin("Large.esm", file.Finish());
    }
    // Names the pipe as its only master, so 0x00000801 belongs to whatever index the pipe's entry
    // holds.
    PluginWriter patch;
    Header(patch, {"Pipe.esp"});
    Static(patch, 0x00000801);
    folder.Plugin("Patch.esp", patch.Finish());
    const std::filesystem::path pipe = folder.data / "Pipe.esp";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    folder.LoadOrder("Large.esm\nPipe.esp\nPatch.esp\n");

    LogCapture capture;
    ESLoader loader(folder.data);
    // std::launch::async forces a thread of its own; a deferred call would start only in get() and
    // wait_for could not time it. The future's destructor also waits for the thread, so a blocked
    // load has to be freed before the test can end.
    auto load = std::async(std::launch::async, [&] { return loader.BuildRecordCollection(); });
    if (load.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    {
        // A writer that comes and goes ends a blocked read, so the test can end.
        const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        // With no reader on the pipe, this non-blocking open fails at once with -1 and there is
        // nothing to close. With a reader waiting, opening and closing lets its read end.
        if (writer >= 0)
            close(writer);
        ADD_FAILURE() << "the load waited on the pipe";
    }
    // Waits for the thread to finish and passes on an exception thrown in it. The log and the
    // collection are looked at only after this.
    const auto collection = load.get();
    ASSERT_TRUE(collection);
    EXPECT_THAT(capture.Texts(spdlog::level::err), ElementsAre("Failed to open plugin Pipe.esp"));
    EXPECT_TRUE(HasRecord(*collection, 0x00000800));
    EXPECT_TRUE(HasRecord(*collection, 0x01000801)) << "the pipe keeps its index as a master";
}
#endif

// Three files work on the same world and chest. The patch replaces the chest, and two navigation
// meshes from different files, one of them light, must end up linked to the world that the first
// file holds.
TEST(ESLoader, LaterFilesReplaceEarlierRecordsAndMeshesAreLinkedAcrossFiles)
{
    constexpr uint32_t kOverrideFlags = 0x00000800;
    DataFolder folder;
    folder.LoadOrder("Base.esm\nPatch.esp\nExtra.esl\n");
    {
        PluginWriter file;
        Header(file);
        // Two items here and one in the patch: a count of one at the end proves that the lists are
        // replaced, not joined.
        file.Record("CONT", 0x100, [&] {
            file.Chunk("EDID", Z("Chest"));
            file.Chunk("CNTO", Cat({U32(0xA), U32(1)}));
            file.Chunk("CNTO", Cat({U32(0xB), U32(2)}));
        });
        file.Record("WRLD", 0x3C, [&] { file.Chunk("EDID", Z("World")); });
        folder.Plugin("Base.esm", file.Finish());
    }
    {
        PluginWriter file;
        Header(file, {"Base.esm"});
        file.Record(
            "CONT", 0x00000100,
            [&] {
                file.Chunk("EDID", Z("ChestOverride"));
                file.Chunk("CNTO", Cat({U32(0xC), U32(3)}));
            },
            kOverrideFlags);
        // Top byte 1 follows the single master, so the mesh is the patch's own and becomes
        // 0x01000200. The 0x3C inside its data has top byte 0 and means Base.esm's world. Being
        // compressed, the record also covers the unpacking.
        file.CompressedRecord("NAVM", 0x01000200, [&] { file.Chunk("NVNM", NavMesh(0x3C)); });
        folder.Plugin("Patch.esp", file.Finish());
    }
    {
        PluginWriter file;
        Header(file, {"Base.esm"});
        // The same stored form as in the patch, but this file is light: its own 0x01000300 becomes
        // 0xFE000300, light index 0 with object 0x300.
        file.Record("NAVM", 0x01000300, [&] { file.Chunk("NVNM", NavMesh(0x3C)); });
        folder.Plugin("Extra.esl", file.Finish());
    }

    LogCapture capture;
    ESLoader loader(folder.data);
    auto collection = loader.BuildRecordCollection();

    ASSERT_TRUE(collection);
    // No line at any level: replacing a record and linking across files is ordinary work for the
    // loader.
    EXPECT_THAT(capture.Lines(), IsEmpty());
    const CONT& chest = collection->GetContainerById(0x100);
    EXPECT_EQ(chest.m_editorId, "ChestOverride");
    ASSERT_EQ(chest.m_objects.size(), 1u);
    EXPECT_EQ(chest.m_objects[0].m_formId, 0xCu);
    EXPECT_EQ(collection->m_allRecords.at(0x100).m_flags, kOverrideFlags);
    // Compares addresses: the world has to point at the meshes held in this collection's own map,
    // not at copies. The order of the links is left open.
    EXPECT_THAT(collection->GetWorldById(0x3C).m_navMeshRefs,
                UnorderedElementsAre(&collection->m_navMeshes.at(0x01000200), &collection->m_navMeshes.at(0xFE000300)));
}

// The allocator an array or string was built with.
template <class Container> Kestrel::Allocator* AllocatorOf(const Container& aContainer)
{
    // Goes through the container's standard allocator to the Kestrel allocator behind it, so that
    // two containers can be compared by the memory source they name.
    return aContainer.get_allocator().GetAllocator();
}

// Follows the memory of a few records through their whole life, once with the store thread and
// once without: built in one region, grown outside it after the load, and given back when the
// collection goes.
TEST(ESLoader, RecordsAreBuiltInMemoryTheCollectionGivesBackWhole)
{
    // Too long for the storage inside a string object, so its characters must be allocated. A
    // short name could lie within the string itself and would say nothing about the region.
    const std::string longName(100, 'n');
    DataFolder folder;
    folder.LoadOrder("Base.esm\nPatch.esp\n");
    {
        PluginWriter file;
        Header(file);
        file.Record("CONT", 0x100, [&] {
            file.Chunk("EDID", Z(longName));
            file.Chunk("CNTO", Cat({U32(0xA), U32(1)}));
        });
        file.Record("WRLD", 0x3C, [&] { file.Chunk("EDID", Z("World")); });
        // Three vertices and a triangle in the world's cell (0, 0).
        file.CompressedRecord("NAVM", 0x200, [&] {
            // Counts stand in front of their data: 3 before 3 * 12 bytes of vertices, 1 before the
            // one triangle of six I16 and two U16. A count changed without its data would move the
            // fields behind it.
            file.Chunk("NVNM", Cat({U32(12), U32(0x5A5A5A5A), U32(0x3C), I16(0), I16(0), U32(3), Fill(3 * 12), U32(1),
                                    Cat({I16(0), I16(1), I16(2), I16(-1), I16(-1), I16(-1), U16(0), U16(0)}),
                                    Fill(3 * sizeof(int32_t)), U32(0), Fill(8 + 12 + 12)}));
        });
        folder.Plugin("Base.esm", file.Finish());
    }
    {
        // Replaces the chest, whose old arrays are freed during the load: on the store
        // thread when there is one.
        PluginWriter file;
        Header(file, {"Base.esm"});
        file.Record("CONT", 0x100, [&] {
            file.Chunk("EDID", Z(longName + "2"));
            file.Chunk("CNTO", Cat({U32(0xB), U32(2)}));
            file.Chunk("CNTO", Cat({U32(0xC), U32(3)}));
        });
        folder.Plugin("Patch.esp", file.Finish());
    }

    for (const bool storeThread : {false, true})
    {
        SCOPED_TRACE(storeThread ? "with the store thread" : "on one thread");
        ESLoader loader(folder.data);
        // Must come before the build, which is what uses the setting.
        loader.SetStoreThread(storeThread);
        auto collection = loader.BuildRecordCollection();
        ASSERT_TRUE(collection);
        const NAVM& mesh = collection->m_navMeshes.at(0x200);
        CONT& chest = collection->GetContainerById(0x100);
        // An empty array need not have any memory, so asking whether the region owns its data
        // would prove nothing.
        ASSERT_FALSE(mesh.m_navMesh.m_vertices.empty());
        // The patch's chest has two items and the base's has one, so two shows that the
        // replacement is the version being examined.
        ASSERT_EQ(chest.m_objects.size(), 2u);

        // One region holds every record's arrays and strings, and the maps name it too.
        // Their tables lie in it when the stores run on the loading thread.
        auto* const region = dynamic_cast<Kestrel::RegionAllocator*>(AllocatorOf(mesh.m_navMesh.m_vertices));
        // The cast gives null when the array was built with another kind of allocator. The calls
        // below go through the pointer, so the round stops here in that case.
        ASSERT_NE(region, nullptr);
        EXPECT_TRUE(region->Owns(mesh.m_navMesh.m_vertices.data()));
        EXPECT_TRUE(region->Owns(mesh.m_navMesh.m_triangles.data()));
        EXPECT_EQ(AllocatorOf(chest.m_objects), region);
        EXPECT_TRUE(region->Owns(chest.m_objects.data()));
        EXPECT_EQ(AllocatorOf(chest.m_editorId), region);
        EXPECT_TRUE(region->Owns(chest.m_editorId.data()));
        EXPECT_EQ(AllocatorOf(collection->m_containers), region);
        EXPECT_EQ(AllocatorOf(collection->m_allRecords), region);
        if (!storeThread)
        {
            // Takes the address of the element inside the map, which shows where the map's own
            // storage lies. Left out with the store thread, where that storage need not be in the
            // region.
            EXPECT_TRUE(region->Owns(&*collection->m_containers.find(0x100)));
            EXPECT_TRUE(region->Owns(&*collection->m_navMeshes.find(0x200)));
            EXPECT_TRUE(region->Owns(&*collection->m_allRecords.find(0x200)));
        }

        // Sealed when the load returned: what grows afterwards, on any thread, grows in
        // the default allocator's memory.
        chest.m_objects.resize(1000);
        // Going from 2 to 1000 items forces a new block, and that block must come from elsewhere
        // although the array still names the region as its allocator.
        EXPECT_FALSE(region->Owns(chest.m_objects.data()));
        const NAVM copy = mesh;
        EXPECT_FALSE(region->Owns(copy.m_navMesh.m_vertices.data()));

        // The collection's memory goes back as it goes; the copy still names the region.
        collection.reset();
        // After the reset, mesh and chest refer to destroyed records and must not be used. The
        // allocator object itself is still there to be asked; what has gone is the memory it had
        // reserved.
        EXPECT_EQ(region->GetReservedBytes(), 0u);
        NAVM grown = copy;
        // Grows an array whose allocator names the emptied region. It works because the region
        // passes new requests on to the default allocator.
        grown.m_navMesh.m_vertices.resize(5000);
        EXPECT_EQ(grown.m_navMesh.m_vertices.size(), 5000u);
    }
}

// Writes small sets of files that name one another and checks, for each form id that results,
// which file's record it holds. That covers the index given to the files, the mapping of their
// masters and the replacing of records in one comparison.
TEST(ESLoader, MastersResolveToTheEntryTheyNameWhateverItsKindOrCase)
{
    struct File
    {
        std::string name;
        // The order matters: the position of a name here is the top byte that a stored form id
        // uses for it, and the file's own records use the number after the last.
        std::vector<std::string> masters;
        // Stored form ids of one record each.
        std::vector<uint32_t> formIds;
        bool lightFlag = false;
    };
    struct Case
    {
        const char* name;
        std::vector<std::string> loadOrder;
        // May hold a file whose spelling differs from the load order, or leave out a listed one;
        // both are the point of some cases.
        std::vector<File> files;
        // Every load-order form id of the collection, and the file whose record it holds.
        std::map<uint32_t, std::string> records;
        std::vector<std::string> errors = {};
        std::vector<std::string> warnings = {};
        // Checked when not empty.
        std::vector<Entry> entries = {};
        // Set when two names of a case differ only in case, which needs a file system that can
        // keep both files.
        bool needsCaseSensitiveFiles = false;
    };
    // In "a master that is a light file", Patch.esp has Base.esm as master 0 and Extra.esl as
    // master 1. Its 0x01000800 therefore becomes 0xFE000800 and replaces Extra.esl's record. Its
    // 0x02000801 is its own and becomes 0x01000801, as the light file in between takes no standard
    // index.
    std::vector<Case> cases = {
        {"a master that is a plugin",
         {"Base.esm", "Mod.esp", "Patch.esp"},
         {{"Base.esm", {}, {0x000001}},
          {"Mod.esp", {"Base.esm"}, {0x01000800}},
          {"Patch.esp", {"Mod.esp"}, {0x00000800}}},
         {{0x00000001, "Base.esm"}, {0x01000800, "Patch.esp"}},
         {}},
        {"a master that is a light file",
         {"Base.esm", "Extra.esl", "Patch.esp"},
         {{"Base.esm", {}, {0x000001}},
          {"Extra.esl", {"Base.esm"}, {0x01000800}},
          {"Patch.esp", {"Base.esm", "Extra.esl"}, {0x01000800, 0x02000801}}},
         {{0x00000001, "Base.esm"}, {0xFE000800, "Patch.esp"}, {0x01000801, "Patch.esp"}},
         {}},
        {"a master named in another case",
         {"Base.esm", "Mod.esp", "Patch.esp"},
         {{"Base.esm", {}, {0x000001}}, {"Mod.esp", {}, {0x000800}}, {"Patch.esp", {"mod.ESP"}, {0x00000800}}},
         {{0x00000001, "Base.esm"}, {0x01000800, "Patch.esp"}},
         {}},
        {"a file named in another case",
         {"base.esm", "Patch.esp"},
         {{"Base.esm", {}, {0x000001}}, {"Patch.esp", {"Base.esm"}, {0x00000002}}},
         {{0x00000001, "Base.esm"}, {0x00000002, "Patch.esp"}},
         {}},
        {"two files whose names differ only in case",
         {"base.esm", "Patch.esp"},
         {{"Base.esm", {}, {0x000001}}, {"BASE.esm", {}, {0x000002}}, {"Patch.esp", {"Base.esm"}, {0x00000003}}},
         {{0x00000003, "Patch.esp"}},
         {"Plugin base.esm is not loaded: the data directory holds 2 files of that name in different cases: "
          "BASE.esm, Base.esm"},
         {},
         {},
         true},
        {"light-flagged files are light files, and the indices after them follow",
         {"Base.esm", "Flagged.esp", "Next.esp", "Flagged.esm", "Last.esl", "Patch.esp"},
         {{"Base.esm", {}, {0x000001}},
          {"Flagged.esp", {}, {0x000800}, true},
          {"Next.esp", {}, {0x000801}},
          {"Flagged.esm", {}, {0x000802}, true},
          {"Last.esl", {}, {0x000803}},
          {"Patch.esp", {"Flagged.esp", "Flagged.esm"}, {0x00000800, 0x01000802, 0x02000804}}},
         {{0x00000001, "Base.esm"},
          {0xFE000800, "Patch.esp"},
          {0x01000801, "Next.esp"},
          {0xFE001802, "Patch.esp"},
          {0xFE002803, "Last.esl"},
          {0x02000804, "Patch.esp"}},
         {},
         {},
         {{"Base.esm", false, 0},
          {"Flagged.esp", true, 0},
          {"Next.esp", false, 1},
          {"Flagged.esm", true, 1},
          {"Last.esl", true, 2},
          {"Patch.esp", false, 2}}},
        {"a master listed after the file naming it",
         {"Patch.esp", "Later.esp", "Next.esp"},
         {{"Patch.esp", {"Later.esp"}, {0x00000800}},
          {"Later.esp", {}, {0x000801}, true},
          {"Next.esp", {"Later.esp"}, {0x00000802}}},
         {{0xFE000801, "Later.esp"}, {0xFE000802, "Next.esp"}},
         {"Plugin Patch.esp is not loaded: its master Later.esp is listed after it."},
         {},
         {{"Later.esp", true, 0}, {"Next.esp", false, 0}}},
        {"a file naming itself",
         {"Base.esm", "Self.esp"},
         {{"Base.esm", {}, {0x000001}}, {"Self.esp", {"Self.esp"}, {0x00000800, 0x01000801}}},
         {{0x00000001, "Base.esm"}, {0x01000800, "Self.esp"}, {0x01000801, "Self.esp"}},
         {}},
        {"a listed master whose file is missing",
         {"Base.esm", "Missing.esp", "Patch.esp"},
         {{"Base.esm", {}, {0x000001}}, {"Patch.esp", {"Missing.esp"}, {0x00000800}}},
         {{0x00000001, "Base.esm"}, {0x01000800, "Patch.esp"}},
         {"Path to plugin file not found: Missing.esp"}},
        {"masters in no entry",
         {"Base.esm", "Patch.esp"},
         {{"Base.esm", {}, {0x000001}},
          {"Patch.esp", {"Base.esm", "Gone.esm", "Elsewhere.esp"}, {0x01000800, 0x02000801, 0x03000802}}},
         {{0x00000001, "Base.esm"}, {0x00000800, "Patch.esp"}, {0x00000801, "Patch.esp"}, {0x01000802, "Patch.esp"}},
         {},
         {"Plugin Patch.esp: masters not in the load order, read at index 0: Gone.esm, Elsewhere.esp"}},
    };
    {
        // A master, 253 plugins, then a master past the limit, named by a light file.
        Case refused{"a master past the limits", {"First.esm"}, {{"First.esm", {}, {0x000800}}}, {}, {}};
        // 253 names, S0000.esp to S0252.esp, which with First.esm in front fill the 254 standard
        // places exactly.
        for (const std::string& name : Numbered('S', kMaxStandardFiles - 1, ".esp"))
            refused.loadOrder.push_back(name);
        // Big.esm comes as the 255th standard file and is the first refused. The light files go on
        // being counted behind it, since they have their own range.
        refused.loadOrder.insert(refused.loadOrder.end(),
                                 {"Big.esm", "Light.esl", "Chained.esl", "Free.esl", "After.esp", "Flagged.esp"});
        refused.files.push_back({"Big.esm", {}, {0x000800}});
        refused.files.push_back({"Light.esl", {"First.esm", "Big.esm"}, {0x01000800, 0x02000801}});
        // Not loaded either, as it names a file that is not: neither takes a light index.
        refused.files.push_back({"Chained.esl", {"Light.esl"}, {0x00000801, 0x01000802}});
        // Gets light index 0, although two light files are listed before it. A refused file that
        // kept its index would push this one to 2.
        refused.files.push_back({"Free.esl", {}, {0x000803}});
        // Past the limit as well: nothing of it is read.
        refused.files.push_back({"After.esp", {}, {0x000802}});
        // Past the standard limit, but light by its header: the next light index.
        refused.files.push_back({"Flagged.esp", {"Free.esl"}, {0x00000803, 0x01000804}, true});
        // Flagged.esp has Free.esl as master 0, so its 0x00000803 replaces that file's record at
        // 0xFE000803. Its own 0x01000804 goes to light index 1, giving 0xFE001804. Thus Free.esl
        // has no record left under its name.
        refused.records = {{0x00000800, "First.esm"}, {0xFE000803, "Flagged.esp"}, {0xFE001804, "Flagged.esp"}};
        // In load order. Chained.esl is refused because Light.esl was, so a refusal passes on from
        // file to file.
        refused.errors = {"Plugin Big.esm is not loaded: a load order holds at most 254 masters and plugins.",
                          "Plugin Light.esl is not loaded: its master Big.esm is not loaded.",
                          "Plugin Chained.esl is not loaded: its master Light.esl is not loaded.",
                          "Plugin After.esp is not loaded: a load order holds at most 254 masters and plugins."};
        cases.push_back(std::move(refused));
    }

    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        DataFolder folder;
        if (test.needsCaseSensitiveFiles && !Kestrel::Testing::IsCaseSensitive(folder.data))
        {
            std::cout << "Skipped \"" << test.name
                      << "\": the file system ignores case, so the two files cannot both exist.\n";
            // Leaves out this one case. GTEST_SKIP would return from the test and drop the cases
            // after it as well.
            continue;
        }
        std::string loadOrder;
        for (const std::string& line : test.loadOrder)
        {
            // The initial S is the rule for the filler names; a listed file that is meant to be
            // missing must therefore not begin with S. Self.esp gets a bare header here too, which
            // the loop below replaces.
            loadOrder += line + "\n";
            // Files the case does not write exist, a header alone, unless the case means them to be missing.
            if (line.starts_with('S'))
                folder.Plugin(line, HeaderOnly());
        }
        folder.LoadOrder(loadOrder);
        // Each file's records carry its position among the files as their flags.
        std::map<std::string, uint32_t> markers;
        for (const File& file : test.files)
        {
            // Starts at 1, so that flags of 0 do not point to a file. Names must be unique within
            // a case, or the second would take over the first one's place in the map and repeat a
            // number.
            const uint32_t marker = uint32_t(markers.size() + 1);
            markers[file.name] = marker;
            PluginWriter writer;
            HeaderOf(writer, file.masters, file.lightFlag ? TES4::kLightFlag : 0);
            for (const uint32_t formId : file.formIds)
                writer.Record(
                    "STAT", formId, [&] { writer.Chunk("EDID", Z("Static")); }, marker);
            folder.Plugin(file.name, writer.Finish());
        }

        LogCapture capture;
        ESLoader loader(folder.data);
        const auto collection = loader.BuildRecordCollection();
        ASSERT_TRUE(collection);

        std::map<uint32_t, std::string> records;
        for (const auto& [formId, header] : collection->m_allRecords)
        {
            // Stays in the result when no marker equals the record's flags, so an unexpected
            // source fails the comparison with a visible "?".
            std::string file = "?";
            for (const auto& [name, marker] : markers)
                file = header.m_flags == marker ? name : file;
            records[formId] = file;
        }
        // Compares the whole map, so a record too many fails as surely as a missing one or one
        // from the wrong file.
        EXPECT_EQ(records, test.records);
        EXPECT_THAT(capture.Texts(spdlog::level::err), ElementsAreArray(test.errors));
        EXPECT_THAT(capture.Texts(spdlog::level::warn), ElementsAreArray(test.warnings));
        // An empty list means "not checked", so a case cannot ask for an empty load order this
        // way.
        if (!test.entries.empty())
        {
            EXPECT_THAT(Entries(loader), ElementsAreArray(test.entries));
        }
    }
}

// Changes the working directory for its scope.
class WorkingDirectory
{
public:
    // The old directory is stored before the body changes it; read afterwards, it would be the new
    // one. The working directory belongs to the whole process, so other threads see the change as
    // well.
    explicit WorkingDirectory(const std::filesystem::path& aPath) : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(aPath);
    }
    ~WorkingDirectory() { std::filesystem::current_path(m_previous); }
    // A copy would hold the same old directory and set it a second time when it goes, perhaps in
    // the middle of another scope.
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path m_previous;
};

TEST(ESLoader, WithoutADirectoryItReadsDataUnderTheWorkingDirectory)
{
    DataFolder folder;
    folder.LoadOrder("Good.esp\n");
    folder.Plugin("Good.esp", OneRecord(0x00000001));
    // Declared after the folder and so destroyed before it: the process has left the temporary
    // directory by the time that is removed.
    WorkingDirectory inFolder(folder.root.Path());

    ESLoader loader;
    const auto collection = loader.BuildRecordCollection();

    // Evaluated while still inside the temporary folder, so it names the data directory there and
    // not one under the place where the tests were started.
    EXPECT_EQ(loader.GetDirectory(), std::filesystem::current_path() / "data");
    ASSERT_TRUE(collection);
    EXPECT_TRUE(HasRecord(*collection, 0x00000001));
}
} // namespace

namespace
{
// The three values of one progress report, copied so that a test can compare the complete series
// after the load.
struct Step
{
    size_t done;
    size_t listed;
    uint64_t bytes;

    bool operator==(const Step&) const = default;
    // Found by GoogleTest when it prints a mismatch, which then reads like "1/3 90 bytes" instead
    // of raw object bytes.
    friend std::ostream& operator<<(std::ostream& aStream, const Step& aStep)
    {
        return aStream << aStep.done << "/" << aStep.listed << " " << aStep.bytes << " bytes";
    }
};

TEST(ESLoader, ProgressCountsEveryEntryAndTheBytesOfFilesRead)
{
    DataFolder folder;
    // The buffers are kept because their sizes are the byte counts expected below.
    const Kestrel::Buffer first = OneRecord(0x800);
    const Kestrel::Buffer last = OneRecord(0x801);
    folder.Plugin("First.esm", first);
    folder.Plugin("Last.esp", last);
    folder.LoadOrder("First.esm\nMissing.esp\nLast.esp\n");

    std::vector<Step> steps;
    ESLoader loader(folder.data);
    // Given no step, the callback hears of the start and of each finished entry, but of nothing
    // within a file.
    loader.SetProgressCallback([&](const LoadProgress& aProgress) {
        steps.push_back({aProgress.m_filesDone, aProgress.m_filesListed, aProgress.m_bytesRead});
    });
    ASSERT_TRUE(loader.BuildRecordCollection());

    const uint64_t firstSize = first.GetSize();
    const uint64_t bothSizes = firstSize + last.GetSize();
    // Three entries give four reports, the first before any file is done. The missing file counts
    // as done but adds no bytes, so the second and third reports differ only in their first
    // number.
    EXPECT_THAT(steps, ElementsAre(Step{0, 3, 0}, Step{1, 3, firstSize}, Step{2, 3, firstSize}, Step{3, 3, bothSizes}));
}

// With a step, the walk of a file reports at the first unit (group or record) at or past
// each step, counting the part of the file walked; the entries are reported as before.
TEST(ESLoader, ProgressMovesWithinAFileAtEachStep)
{
    DataFolder folder;
    PluginWriter file;
    Header(file);
    // Position() gives the offset at which the next unit will begin. These offsets are the byte
    // counts that reports within the file must show.
    const size_t second = file.Position();
    Static(file, 0x800);
    const size_t third = file.Position();
    Static(file, 0x801);
    const size_t fourth = file.Position();
    file.Group([&] { Static(file, 0x802); });
    const Kestrel::Buffer bytes = file.Finish();
    folder.Plugin("Big.esm", bytes);
    folder.Plugin("Small.esp", OneRecord(0x01000800));
    folder.LoadOrder("Big.esm\nSmall.esp\n");

    // A step of 1 makes every unit after the first report. The other step is one byte longer than
    // a static record: the third unit lies one record behind the last report and stays silent,
    // while the fourth lies two records behind it and reports.
    for (const uint64_t step : {uint64_t(1), uint64_t(third - second + 1)})
    {
        std::vector<Step> steps;
        ESLoader loader(folder.data);
        loader.SetProgressCallback(
            [&](const LoadProgress& aProgress) {
                steps.push_back({aProgress.m_filesDone, aProgress.m_filesListed, aProgress.m_bytesRead});
            },
            step);
        ASSERT_TRUE(loader.BuildRecordCollection());

        const uint64_t size = bytes.GetSize();
        // The group's record sits behind its 24-byte header.
        const uint64_t inGroup = fourth + 24;
        // Small.esp begins with the same header without masters, so its record starts at the same
        // offset. Bytes are counted over the whole load, hence the size of the first file is
        // added.
        const uint64_t smallSecond = size + second;
        const uint64_t both = size + OneRecord(0x01000800).GetSize();
        if (step == 1)
            EXPECT_THAT(steps,
                        ElementsAre(Step{0, 2, 0}, Step{0, 2, second}, Step{0, 2, third}, Step{0, 2, fourth},
                                    Step{0, 2, inGroup}, Step{1, 2, size}, Step{1, 2, smallSecond}, Step{2, 2, both}));
        else
            // At the second record, past the header's step; not at the third, one byte short of
            // a step behind it; at the group.
            EXPECT_THAT(steps, ElementsAre(Step{0, 2, 0}, Step{0, 2, second}, Step{0, 2, fourth}, Step{1, 2, size},
                                           Step{1, 2, smallSecond}, Step{2, 2, both}))
                << step;
    }
}
} // namespace

namespace
{
// A file whose header names aMasters, holding aRecords statics with the stored form ids
// aFirstFormId, aFirstFormId + 1, ...
Kestrel::Buffer Naming(std::initializer_list<std::string_view> aMasters, uint32_t aFirstFormId = 0x800,
                       unsigned aRecords = 1)
{
    PluginWriter file;
    Header(file, aMasters);
    // The number is added to the complete form id. From 0x05000800, 1000 records reach 0x05000BE7,
    // so the top byte, which names the master, stays the same.
    for (unsigned i = 0; i < aRecords; ++i)
        Static(file, aFirstFormId + i);
    return file.Finish();
}
} // namespace

// A file that does not begin with a TES4 record is no plugin: however large, it is not
// walked, takes no index and leaves the files naming it unloaded, with one line each.
TEST(ESLoader, FilesThatAreNoPluginsAreNotLoadedNorTheFilesNamingThem)
{
    struct Case
    {
        const char* name;
        // Receives the path of Broken.esm and must create something there, as the case is about a
        // file that is found but refused.
        std::function<void(const std::filesystem::path&)> write;
    };
    const Case cases[] = {
        {"an empty file", [](const std::filesystem::path& aPath) { WriteBytes(aPath, Kestrel::Buffer()); }},
        // A preallocated download: 2.8 million records of nothing, each a warning, before.
        {"a file of zeros",
         [](const std::filesystem::path& aPath) {
             const Bytes zeros = Fill(size_t(1) << 20);
             WriteBytes(aPath, Kestrel::Buffer(zeros.data(), zeros.size()));
         }},
        {"a text file", [](const std::filesystem::path& aPath) { WriteText(aPath, "not a plugin\n"); }},
#ifdef __linux__
        // Its size says 0, whatever it holds.
        {"a /proc file",
         [](const std::filesystem::path& aPath) { std::filesystem::create_symlink("/proc/self/status", aPath); }},
#endif
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        DataFolder folder;
        // Child.esp depends on the broken file and After.esp does not, so one load shows both that
        // the refusal spreads and where it stops.
        folder.LoadOrder("Broken.esm\nChild.esp\nAfter.esp\n");
        test.write(folder.data / "Broken.esm");
        folder.Plugin("Child.esp", Naming({"Broken.esm"}));
        folder.Plugin("After.esp", Naming({}));

        LogCapture capture;
        ESLoader loader(folder.data);
        loader.SetManifest(true);
        const auto collection = loader.BuildRecordCollection();

        ASSERT_TRUE(collection);
        // Covers lines of all levels in their order. A file of zeros that was walked record by
        // record would show here as extra lines.
        EXPECT_THAT(capture.Lines(),
                    ElementsAre(Kestrel::Testing::LogLine{spdlog::level::err,
                                                          "Plugin Broken.esm is not loaded: it does not begin with a "
                                                          "TES4 record."},
                                Kestrel::Testing::LogLine{spdlog::level::err,
                                                          "Plugin Child.esp is not loaded: its master Broken.esm is "
                                                          "not loaded."}));
        // After.esp is third in the list but has index 0: the two refused files before it gave up
        // theirs.
        EXPECT_THAT(Entries(loader), ElementsAre(Entry{"After.esp", false, 0}));
        EXPECT_EQ(collection->m_allRecords.size(), 1u);
        const Manifest& manifest = loader.GetManifest();
        // The refused files stay in the manifest although they are gone from the load order. The
        // size must hold before the elements are read by position.
        ASSERT_EQ(manifest.m_files.size(), 3u);
        // Found and loaded are separate facts: the file exists, so it is found, but it was turned
        // away and has no index.
        EXPECT_TRUE(manifest.m_files[0].m_found);
        EXPECT_FALSE(manifest.m_files[0].m_loaded);
        EXPECT_EQ(manifest.m_files[0].m_index, std::nullopt);
        EXPECT_FALSE(manifest.m_files[1].m_loaded);
        EXPECT_EQ(manifest.m_files[1].m_index, std::nullopt);
        EXPECT_TRUE(manifest.m_files[2].m_loaded);
    }
}

// A line a file can give once per record is written the first few times, then counted:
// one line per kind and file says how many more there were.
TEST(ESLoader, RepeatedLinesOfAFileAreCountedNotRepeated)
{
    DataFolder folder;
    folder.LoadOrder("Many.esp\nMore.esp\n");
    // Master index 5 in files without masters: a warning per record.
    folder.Plugin("Many.esp", Naming({}, 0x05000800, 1000));
    // Seven is just above the number shown, so the closing line also appears with a small count.
    folder.Plugin("More.esp", Naming({}, 0x05000800, 7));

    LogCapture capture;
    ESLoader loader(folder.data);
    ASSERT_TRUE(loader.BuildRecordCollection());

    std::vector<Kestrel::Testing::LogLine> expected;
    // Five lines are written out in full, which leaves 1000 - 5 = 995 and 7 - 5 = 2 for the
    // closing lines. Counting starts afresh for each file, or the second would show no full lines.
    for (const auto& [file, more] : {std::pair("Many.esp", 995), std::pair("More.esp", 2)})
    {
        for (uint64_t i = 0; i < RepeatedLines::kShown; ++i)
            expected.push_back({spdlog::level::warn, "Form id prefix not found: 5"});
        // The closing line comes after its own file's warnings and before those of the next file.
        // The comparison keeps to that order.
        expected.push_back({spdlog::level::warn, std::string("Plugin ") + file + ": and " + std::to_string(more) +
                                                     " more \"Form id prefix not found\" lines."});
    }
    EXPECT_THAT(capture.Lines(), ElementsAreArray(expected));
}

// A file that is gone when its turn comes is missing, as if it had never been there.
TEST(ESLoader, AFileRemovedDuringTheLoadIsNotFound)
{
    DataFolder folder;
    folder.LoadOrder("First.esp\nGone.esp\n");
    folder.Plugin("First.esp", Naming({}));
    folder.Plugin("Gone.esp", Naming({}));

    LogCapture capture;
    ESLoader loader(folder.data);
    loader.SetManifest(true);
    // The report with one file done comes when First.esp is finished and before Gone.esp is
    // opened. The file thus exists when the load begins and is missing at its turn.
    loader.SetProgressCallback([&](const LoadProgress& aProgress) {
        if (aProgress.m_filesDone == 1)
            std::filesystem::remove(folder.data / "Gone.esp");
    });
    ASSERT_TRUE(loader.BuildRecordCollection());

    // The same line as for a file that never existed, with no second error about a failed opening.
    EXPECT_THAT(capture.Texts(spdlog::level::err), ElementsAre("Path to plugin file not found: Gone.esp"));
    const Manifest& manifest = loader.GetManifest();
    // The vanished file still has its place in the manifest, marked as not found and with no
    // content recorded.
    ASSERT_EQ(manifest.m_files.size(), 2u);
    EXPECT_TRUE(manifest.m_files[0].m_found);
    EXPECT_FALSE(manifest.m_files[1].m_found);
    EXPECT_FALSE(manifest.m_files[1].m_content);
}
