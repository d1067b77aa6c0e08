#pragma once

// Test support for plugin_dump: a small load order written into a temporary data
// directory with the loader's test support, runs of the program, through its entry
// point or as the built executable, that keep the exit status and both output
// streams, an entry of the document looked up by form id, and the JSON document built
// the tree way. One thread.

#include <plugin_dump/Document.h>
#include <plugin_dump/JsonText.h>
#include <plugin_dump/PluginDump.h>
#include <plugin_dump/Selection.h>

#include <es_loader/ESLoader.h>
#include <es_loader/RecordCollection.h>

#include <es_loader/Testing/Corpus.h>
#include <es_loader/Testing/PluginFiles.h>

#include <Kestrel/Testing/ProgramRun.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace DumpTests
{
using namespace PluginFiles;

using RunResult = Kestrel::Testing::ProgramRun;

// PluginDump::Run with "plugin_dump" followed by aArguments.
inline RunResult RunDump(const std::vector<std::string>& aArguments, bool aShowProgress = false)
{
    std::vector<const char*> argv{"plugin_dump"};
    for (const std::string& argument : aArguments)
        argv.push_back(argument.c_str());

    std::ostringstream out;
    std::ostringstream err;
    RunResult result;
    result.status = PluginDump::Run(int(argv.size()), argv.data(), out, err, aShowProgress);
    result.out = out.str();
    result.err = err.str();
    return result;
}

inline std::string Quoted(const std::filesystem::path& aPath)
{
    return "\"" + aPath.string() + "\"";
}

// Runs the built program through the shell, so main's logger set-up is part of the
// test; its output streams go to files in aScratch.
inline RunResult RunProgram(const std::string& aArguments, const std::filesystem::path& aScratch)
{
    return Kestrel::Testing::RunCommand(std::string("\"") + PLUGIN_DUMP_EXECUTABLE + "\" " + aArguments, aScratch);
}

// A copy of the real corpus in a temporary data folder, m_data (the shared folder is
// never written to); the test is skipped when there is no corpus.
class CorpusCopy : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!std::filesystem::is_directory(kCorpus))
            GTEST_SKIP() << "no corpus at " << kCorpus;
        std::filesystem::create_directory(m_data);
        CopyCorpus(m_data);
    }

    TempDirectory m_directory;
    std::filesystem::path m_data = m_directory.Path() / "data";
};

// The entry of aList, a list of the document's objects, whose "formId" is aFormId; null
// when there is none.
inline const PluginDump::Json* FindRecord(const PluginDump::Json& aList, uint64_t aFormId)
{
    for (const PluginDump::Json& entry : aList)
    {
        if (entry.at("formId").get<uint64_t>() == aFormId)
            return &entry;
    }
    return nullptr;
}

// The NVNM data of the mesh 0x100: parent world 0x3C at grid (3, -2), two vertices
// (the second one not finite), one triangle, one edge link, one door link, two cover
// triangles, then the grid header and bounds.
inline Bytes DetailedNavMesh()
{
    // One line per part of the mesh, as the comments say.
    // clang-format off
    return Cat({U32(12), U32(0xA5E9A03C), U32(0x3C), I16(-2), I16(3),                               //
                I32(2), F32(1.5f), F32(-2.25f), F32(100.f),                                          // vertices
                F32(std::numeric_limits<float>::infinity()), F32(-std::numeric_limits<float>::infinity()),
                F32(std::numeric_limits<float>::quiet_NaN()),                                        //
                I32(1), I16(0), I16(1), I16(1), I16(-1), I16(-1), I16(-1), U16(0x0800), U16(0x0011), // triangles
                I32(1), U32(0), U32(0x0001ABCD), U16(5),                                             // edge links
                I32(1), U16(7), U32(0x12), U32(0x0002BEEF),                                          // door links
                I32(2), U16(0), U16(9),                                                              // cover
                U32(4), F32(1.25f), F32(2.5f),                                                       // grid
                F32(-10.f), F32(-20.f), F32(-30.f), F32(10.f), F32(20.f), F32(30.f)});               // bounds
    // clang-format on
}

// Alpha.esm (index 0) holds one or more records of each decoded type, and a STAT;
// Gamma.esl (light 0) and Beta.esp (index 1, master Alpha.esm) one STAT each.
inline void WriteSmallLoadOrder(const std::filesystem::path& aDataDirectory)
{
    std::filesystem::create_directories(aDataDirectory);
    WriteText(aDataDirectory / "loadorder.txt", "# three files\nAlpha.esm\nGamma.esl\nBeta.esp\n");

    PluginWriter alpha;
    Header(alpha);
    alpha.Group(
        [&] {
            alpha.Record("GMST", 0xE63, [&] {
                alpha.Chunk("EDID", Z("fBribeScale"));
                alpha.Chunk("DATA", Hex("00 00 00 3F"));
            });
            alpha.Record("GMST", 0xE64, [&] {
                alpha.Chunk("EDID", Z("iCount"));
                alpha.Chunk("DATA", I32(42));
            });
            alpha.Record("GMST", 0xE65, [&] {
                alpha.Chunk("EDID", Z("sName"));
                alpha.Chunk("DATA", Z("abc"));
            });
        },
        "GMST");
    alpha.Group(
        [&] {
            alpha.Record("NPC_", 0x13480, [&] {
                alpha.Chunk("EDID", Z("Fa\"en\\dal\x01\xE9"));
                alpha.Chunk("ACBS", Cat({U32(0x20), I16(-5), I16(3), U16(6), U16(1), U16(50), U16(100), I16(35),
                                         U16(0x0801), I16(-2), U16(7)}));
                alpha.Chunk("DOFT", U32(0xDAB76));
                // One line per script and property.
                // clang-format off
                alpha.Chunk("VMAD", Cat({I16(5), I16(2), U16(1),                                      //
                                         Sized("ScriptA"), U8(0), U16(5),                             //
                                         Sized("Target"), U8(1), U8(1), Hex("00 00 FF FF 14 00 00 00"), //
                                         Sized("Speed"), U8(4), U8(1), F32(0.1f),                     //
                                         Sized("Names"), U8(12), U8(1), U32(2), Sized("ab"), Sized("c"), //
                                         Sized("Flag"), U8(5), U8(1), U8(1),                          //
                                         Sized("Odd"), U8(7), U8(1)}));                               // no value
                // clang-format on
            });
        },
        "NPC_");
    alpha.Group(
        [&] {
            alpha.Record("CONT", 0x9AF19, [&] {
                alpha.Chunk("EDID", Z("Chest"));
                alpha.Chunk("COCT", U32(2));
                alpha.Chunk("CNTO", Cat({U32(0xAA02C), U32(1)}));
                alpha.Chunk("CNTO", Cat({U32(0x01000ABC), U32(3)}));
            });
        },
        "CONT");
    alpha.Group(
        [&] {
            alpha.Record("CLMT", 0x1C48E, [&] {
                alpha.Chunk("EDID", Z("Climate"));
                alpha.Chunk("WLST", Cat({U32(0x34CFB), U32(100), U32(0), U32(0x34CFC), U32(50), U32(0)}));
                alpha.Chunk("FNAM", Z("Sky\\Sun.dds"));
                alpha.Chunk("GNAM", Z("Sky\\SunGlare.dds"));
                alpha.Chunk("TNAM", Hex("00 09 87 8F 00 03"));
            });
        },
        "CLMT");
    alpha.Group(
        [&] {
            alpha.Record("WRLD", 0x3C, [&] {
                alpha.Chunk("EDID", Z("Tamriel"));
                alpha.Chunk("WCTR", Cat({I16(3), I16(-2)}));
                alpha.Chunk("CNAM", U32(0xABCD));
                alpha.Chunk("DNAM", Cat({F32(-2048.f), F32(0.f)}));
                alpha.Chunk("ZNAM", U32(0x1234));
                alpha.Chunk("NAMA", F32(1.5f));
            });
            alpha.Group([&] {
                alpha.Record("REFR", 0x105F3A, [&] {
                    alpha.Chunk("NAME", U32(0x10));
                    alpha.Chunk("XMRK", {});
                    alpha.Chunk("FNAM", U8(3));
                    alpha.Chunk("TNAM", Hex("0B 00"));
                });
                alpha.Record("NAVM", 0x100, [&] { alpha.Chunk("NVNM", DetailedNavMesh()); });
                alpha.Record("NAVM", 0x50, [&] { alpha.Chunk("NVNM", NavMesh(0x3C)); });
                alpha.Record("NAVM", 0x70, [&] { alpha.Chunk("NVNM", NavMesh(0x99)); });
            });
            alpha.Record("WRLD", 0x3D, [&] { alpha.Chunk("EDID", Z("Empty")); });
        },
        "WRLD");
    alpha.Group([&] {
        // An interior mesh: parent world 0, then the cell.
        alpha.Record("NAVM", 0x60, [&] { alpha.Chunk("NVNM", NavMesh(0, 0x1234)); });
        Static(alpha, 0x800);
    });
    WriteBytes(aDataDirectory / "Alpha.esm", alpha.Finish());

    PluginWriter beta;
    Header(beta, {"Alpha.esm"});
    beta.Record(
        "STAT", 0x01000801, [&] { beta.Chunk("EDID", Z("Static")); }, 0x400);
    WriteBytes(aDataDirectory / "Beta.esp", beta.Finish());

    PluginWriter gamma;
    Header(gamma);
    Static(gamma, 0x801);
    WriteBytes(aDataDirectory / "Gamma.esl", gamma.Finish());
}

// Odd.esp (index 2, master Alpha.esm), for a load order after WriteSmallLoadOrder's:
// floats of every kind (negative zero, subnormals, the largest, NaN with its sign
// bit set, infinities) and names with bytes that need escapes, in every decoded type
// that has floats or names but the reference.
inline void WriteOddValues(const std::filesystem::path& aDataDirectory)
{
    WriteText(aDataDirectory / "loadorder.txt", "Alpha.esm\nGamma.esl\nBeta.esp\nOdd.esp\n");
    const float largest = std::numeric_limits<float>::max();
    const float infinity = std::numeric_limits<float>::infinity();
    std::string everyByte = "i";
    for (int byte = 1; byte < 256; ++byte)
        everyByte += char(byte);

    PluginWriter odd;
    Header(odd, {"Alpha.esm"});
    odd.Group(
        [&] {
            odd.Record("GMST", 0x01000900, [&] {
                odd.Chunk("EDID", Z("fNegativeZero"));
                odd.Chunk("DATA", Hex("00 00 00 80"));
            });
            odd.Record("GMST", 0x01000901, [&] {
                odd.Chunk("EDID", Z("fNegativeNan"));
                odd.Chunk("DATA", Hex("01 00 C0 FF"));
            });
            odd.Record("GMST", 0x01000902, [&] {
                odd.Chunk("EDID", Z("fLargest"));
                odd.Chunk("DATA", F32(largest));
            });
            odd.Record("GMST", 0x01000903, [&] {
                odd.Chunk("EDID", Z(everyByte));
                odd.Chunk("DATA", I32(-1));
            });
        },
        "GMST");
    odd.Group(
        [&] {
            odd.Record("NPC_", 0x01000904, [&] {
                odd.Chunk("EDID", Z("Npc\x7F\x80"));
                // One line per script and property: the floats 1e-45 and -0.
                // clang-format off
                odd.Chunk("VMAD", Cat({I16(5), I16(2), U16(1),                                 //
                                       Sized("Script\"A\\"), U8(0), U16(2),                     //
                                       Sized("Tiny"), U8(4), U8(1), Hex("01 00 00 00"),        //
                                       Sized("Zero\t"), U8(4), U8(1), Hex("00 00 00 80")}));   //
                // clang-format on
            });
        },
        "NPC_");
    odd.Group(
        [&] {
            odd.Record("CONT", 0x01000905, [&] {
                odd.Chunk("EDID", Z("Chest\\"));
                odd.Chunk("CNTO", Cat({U32(0x01000905), U32(0xFFFFFFFF)}));
            });
        },
        "CONT");
    odd.Group(
        [&] {
            odd.Record("CLMT", 0x01000906, [&] {
                odd.Chunk("EDID", Z("Climate\xFF"));
                odd.Chunk("FNAM", Z("Sky\\\"Sun\".dds"));
                odd.Chunk("GNAM", Z("\x01\x02"));
                odd.Chunk("TNAM", Hex("00 09 87 8F 00 03"));
            });
        },
        "CLMT");
    odd.Group(
        [&] {
            // Land heights -0 and the subnormal 3 * 2^-149; a negative NaN as the multiplier.
            odd.Record("WRLD", 0x01000907, [&] {
                odd.Chunk("EDID", Z("World\x1F"));
                odd.Chunk("DNAM", Hex("00 00 00 80 03 00 00 00"));
                odd.Chunk("NAMA", Hex("01 00 C0 FF"));
            });
        },
        "WRLD");
    odd.Group([&] {
        // In the world above, at grid (0, 0): two vertices, no triangles or links, the
        // grid's distances the negative subnormal of largest magnitude and 1.253e9.
        odd.Record("NAVM", 0x01000908, [&] {
            // clang-format off
            odd.Chunk("NVNM", Cat({U32(12), U32(0x5A5A5A5A), U32(0x01000907), I16(0), I16(0),                 //
                                   I32(2), Hex("00 00 00 80 01 00 00 00"), F32(largest),                    // vertices
                                   Hex("01 00 C0 FF 00 00 80 00"), F32(-largest),                           //
                                   I32(0), I32(0), I32(0), I32(0),                                          // none
                                   U32(0), Hex("FF FF 7F 80"), F32(1.253e9f),                               // grid
                                   F32(-infinity), Hex("00 00 00 80"), F32(0.1f),                           // bounds
                                   F32(infinity), F32(16777216.f), F32(1e-38f)}));                          //
            // clang-format on
        });
    });
    WriteBytes(aDataDirectory / "Odd.esp", odd.Finish());
}

// The document as it was written before it was streamed: one nlohmann tree per
// record (Document.h's tree forms) encoded by DumpJson, in the document's order. An
// independent check on the streamed text, kept apart from it on purpose.
inline std::string TreeDocument(const Kestrel::Vector<PluginData>& aLoadOrder, const RecordCollection& aCollection,
                                const PluginDump::Selection& aSelection)
{
    using namespace PluginDump;
    std::string text = "{\"loadOrder\":" + DumpJson(LoadOrderToJson(aLoadOrder)) +
                       ",\"counts\":" + DumpJson(CountsToJson(aCollection));
    const auto list = [&text](const std::string& aKey, const auto& aEntries, const auto& aEncode) {
        text += ",\"" + aKey + "\":[";
        for (size_t i = 0; i < aEntries.size(); ++i)
            text += (i == 0 ? "" : ",") + DumpJson(aEncode(aEntries[i].m_formId, *aEntries[i].m_record));
        text += "]";
    };
    const auto selected = [&](uint32_t aFormId, const Record& aRecord) {
        return aSelection.Includes(aRecord.m_type, aFormId);
    };
    const auto header = [&](uint32_t aFormId, const IndexedRecord& aRecord) {
        return HeaderToJson(aFormId, aRecord, aCollection.GetSources());
    };
    list("all", SortedEntries(aCollection.m_allRecords, selected), header);
    aCollection.ForEachDecodedMap([&](const auto& aMap) {
        using T = typename std::remove_cvref_t<decltype(aMap)>::mapped_type;
        const auto encode = [](uint32_t aFormId, const T& aRecord) { return RecordToJson(aFormId, aRecord); };
        list(TypeCodeText(T::kType), SelectedEntries(aMap, aSelection), encode);
    });
    return text + "}\n";
}

// The --counts document the same way.
inline std::string TreeCountsDocument(const Kestrel::Vector<PluginData>& aLoadOrder,
                                      const RecordCollection& aCollection)
{
    using namespace PluginDump;
    return "{\"loadOrder\":" + DumpJson(LoadOrderToJson(aLoadOrder)) +
           ",\"counts\":" + DumpJson(CountsToJson(aCollection)) + "}\n";
}
} // namespace DumpTests
