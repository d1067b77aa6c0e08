/*
 * Drives JsonWriter, which sends JSON text to a stream in blocks, and checks both the text and how
 * it is cut up. Written runs a set of calls through a fresh writer and returns the stream's
 * content once the writer is gone. Tables pin values and separators, and sweeps over bytes and
 * float patterns compare the writer with DumpJson's tree encoding. The last tests vary the block
 * size, which must not change the text, and record the sizes of the writes through WriteSizes.
 */
#include <plugin_dump/JsonText.h>
#include <plugin_dump/JsonWriter.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

using PluginDump::JsonWriter;

namespace
{
// The text aWrite gives, through a writer of aBlockSize bytes.
std::string Written(const std::function<void(JsonWriter&)>& aWrite, size_t aBlockSize = JsonWriter::kDefaultBlockSize)
{
    std::ostringstream out;
    {
        // No flush is called, so text still in the block reaches out when the writer is destroyed;
        // reading out.str() inside this scope could miss it.
        JsonWriter writer(out, aBlockSize);
        aWrite(writer);
    }
    return out.str();
}

// Gives exact patterns that are awkward to write as literals, such as a NaN with a payload:
// 0xFFC00001 is negative and has its lowest bit set.
float FromBits(uint32_t aBits)
{
    float value = 0.f;
    std::memcpy(&value, &aBits, sizeof(value));
    return value;
}

// Keeps the size of every write the stream is given.
class WriteSizes final : public std::streambuf
{
public:
    std::vector<size_t> m_sizes;

protected:
    // Returning the full count tells the caller that the write succeeded; a smaller one would
    // count as a failed write.
    std::streamsize xsputn(const char*, std::streamsize aCount) override
    {
        m_sizes.push_back(size_t(aCount));
        return aCount;
    }
    // The buffer has no put area, so a character put on its own arrives here and counts as a write
    // of one byte.
    int_type overflow(int_type aChar) override
    {
        m_sizes.push_back(1);
        return aChar;
    }
};

struct ValueCase
{
    const char* name;
    std::function<void(JsonWriter&)> write;
    std::string json;
};
} // namespace

TEST(JsonWriter, WritesEachKindOfValue)
{
    // The integer rows test the edges of their types: a uint8_t must not be taken for a character,
    // and the least int64_t has no positive counterpart to negate.
    const ValueCase cases[] = {
        {"zero", [](JsonWriter& aTo) { aTo.Number(0); }, "0"},
        {"uint8 as a number", [](JsonWriter& aTo) { aTo.Number(uint8_t(200)); }, "200"},
        {"int16", [](JsonWriter& aTo) { aTo.Number(int16_t(-32768)); }, "-32768"},
        {"uint32", [](JsonWriter& aTo) { aTo.Number(uint32_t(4261414913u)); }, "4261414913"},
        {"int64 least", [](JsonWriter& aTo) { aTo.Number(std::numeric_limits<int64_t>::min()); },
         "-9223372036854775808"},
        {"uint64 most", [](JsonWriter& aTo) { aTo.Number(std::numeric_limits<uint64_t>::max()); },
         "18446744073709551615"},
        {"true", [](JsonWriter& aTo) { aTo.Bool(true); }, "true"},
        {"false", [](JsonWriter& aTo) { aTo.Bool(false); }, "false"},
        {"null", [](JsonWriter& aTo) { aTo.Null(); }, "null"},
        {"empty string", [](JsonWriter& aTo) { aTo.Bytes(""); }, R"("")"},
        {"string", [](JsonWriter& aTo) { aTo.Bytes("Sky\\Sun \"1\"\n\xE9"); },
         R"("Sky\u005CSun \u00221\u0022\u000A\u00E9")"},
        {"float", [](JsonWriter& aTo) { aTo.Float(0.1f); }, "0.1"},
        {"whole float", [](JsonWriter& aTo) { aTo.Float(-2048.f); }, "-2048"},
        {"large float", [](JsonWriter& aTo) { aTo.Float(1.253e9f); }, "1.253e+09"},
        {"negative zero", [](JsonWriter& aTo) { aTo.Float(-0.f); }, "-0"},
        {"smallest subnormal", [](JsonWriter& aTo) { aTo.Float(FromBits(1)); }, "1e-45"},
        {"largest float", [](JsonWriter& aTo) { aTo.Float(std::numeric_limits<float>::max()); }, "3.4028235e+38"},
        {"nan", [](JsonWriter& aTo) { aTo.Float(std::numeric_limits<float>::quiet_NaN()); }, R"("nan")"},
        {"negative nan", [](JsonWriter& aTo) { aTo.Float(FromBits(0xFFC00001)); }, R"("nan")"},
        {"infinity", [](JsonWriter& aTo) { aTo.Float(std::numeric_limits<float>::infinity()); }, R"("inf")"},
        {"negative infinity", [](JsonWriter& aTo) { aTo.Float(-std::numeric_limits<float>::infinity()); }, R"("-inf")"},
    };
    for (const ValueCase& test : cases)
        EXPECT_EQ(Written(test.write), test.json) << test.name;
}

TEST(JsonWriter, PutsSeparatorsBetweenValuesAndMembersOnly)
{
    // A comma belongs before a value or key that follows another one at the same level, so it must
    // be absent after a key's colon and after an opening bracket.
    const ValueCase cases[] = {
        {"empty object",
         [](JsonWriter& aTo) {
             aTo.BeginObject();
             aTo.EndObject();
         },
         "{}"},
        {"empty array",
         [](JsonWriter& aTo) {
             aTo.BeginArray();
             aTo.EndArray();
         },
         "[]"},
        {"array",
         [](JsonWriter& aTo) {
             aTo.BeginArray();
             aTo.Number(1);
             aTo.Bytes("a");
             aTo.Null();
             aTo.EndArray();
         },
         R"([1,"a",null])"},
        {"object",
         [](JsonWriter& aTo) {
             aTo.BeginObject();
             aTo.Key("a").Number(1);
             aTo.Key(std::string("b")).Bool(false);
             aTo.EndObject();
         },
         R"({"a":1,"b":false})"},
        {"nested, empty containers among values",
         [](JsonWriter& aTo) {
             // An empty container still counts as a value: the key inner after [] and the second
             // [] after the object both need a comma. Closing a container must bring back the
             // outer level's state, and EndLine adds its newline without a comma.
             aTo.BeginArray();
             aTo.BeginObject();
             aTo.Key("list").BeginArray();
             aTo.EndArray();
             aTo.Key("inner").BeginObject();
             aTo.Key("x").Float(1.5f);
             aTo.EndObject();
             aTo.EndObject();
             aTo.BeginArray();
             aTo.EndArray();
             aTo.Number(-1);
             aTo.EndArray();
             aTo.EndLine();
         },
         "[{\"list\":[],\"inner\":{\"x\":1.5}},[],-1]\n"},
    };
    for (const ValueCase& test : cases)
        EXPECT_EQ(Written(test.write), test.json) << test.name;
}

// The tree encoding (BytesToJson and FloatToJson written by DumpJson) is the check:
// the two encoders of the dump's rules must give the same text.
TEST(JsonWriter, WritesEveryByteAsTheTreeEncodingDoes)
{
    for (int byte = 0; byte < 256; ++byte)
    {
        // The letters on both sides show that plain text around an escape is kept, and the counted
        // constructor keeps the null byte.
        const std::string bytes = "a" + std::string(1, char(byte)) + "z";
        EXPECT_EQ(Written([&](JsonWriter& aTo) { aTo.Bytes(bytes); }),
                  PluginDump::DumpJson(PluginDump::BytesToJson(bytes)))
            << "byte " << byte;
    }
}

TEST(JsonWriter, WritesFloatsAsTheTreeEncodingDoes)
{
    // A spread of bit patterns over every exponent, both signs, subnormals, NaNs and
    // infinities included.
    constexpr uint64_t kStride = 65521;
    // NaNs and infinities are not skipped here, since the two texts are compared and no value is
    // parsed back.
    for (uint64_t pattern = 0; pattern <= 0xFFFFFFFFu; pattern += kStride)
    {
        const float value = FromBits(uint32_t(pattern));
        const std::string tree = PluginDump::DumpJson(PluginDump::FloatToJson(value));
        // A small block: a fresh 1 MiB one for each of the 65,550 values is slow under the sanitizers.
        ASSERT_EQ(Written([&](JsonWriter& aTo) { aTo.Float(value); }, 64), tree) << "bits " << pattern;
    }
}

TEST(JsonWriter, GivesTheSameTextWhateverTheBlockSize)
{
    // A string several blocks long, escapes across the block ends, and a key longer
    // than a block.
    std::string longBytes;
    // A round of four bytes becomes 14 characters (ab, then two escapes of six), so the string
    // takes 4,202 with its quotes and spans even the blocks of 1,000.
    for (int i = 0; i < 300; ++i)
        longBytes += "ab\"\xFF";
    const std::string longKey(100, 'k');
    const auto write = [&](JsonWriter& aTo) {
        aTo.BeginObject();
        aTo.Key("list").BeginArray();
        for (int i = 0; i < 50; ++i)
            aTo.Float(float(i) / 7.f);
        aTo.EndArray();
        aTo.Key("long").Bytes(longBytes);
        aTo.Key(longKey).Number(std::numeric_limits<int64_t>::min());
        aTo.EndObject();
    };

    // The default block holds the whole text, so this reference is made without a cut. An escape
    // has six characters, so blocks of 5, 6 and 7 lie just around its length.
    const std::string expected = Written(write);
    for (const size_t blockSize : {size_t(1), size_t(5), size_t(6), size_t(7), size_t(64), size_t(1000)})
        EXPECT_EQ(Written(write, blockSize), expected) << "block of " << blockSize;
}

TEST(JsonWriter, HandsTheStreamWholeBlocks)
{
    constexpr size_t kBlockSize = 4096;
    // A number and its separator take at most this much of a block.
    constexpr size_t kLongestValue = 32;
    // This must outlive out, which keeps a pointer to it. The writer must be gone before the sizes
    // are read, as it may still hold the last block.
    WriteSizes sizes;
    std::ostream out(&sizes);
    {
        JsonWriter writer(out, kBlockSize);
        writer.BeginArray();
        for (int i = 0; i < 20000; ++i)
            writer.Number(i);
        writer.EndArray();
    }

    // 88,890 digits, 19,999 commas and the brackets; every write but the last is a
    // block filled as far as the next number allowed.
    size_t total = 0;
    for (const size_t size : sizes.m_sizes)
        total += size;
    EXPECT_EQ(total, 108891u);
    ASSERT_FALSE(sizes.m_sizes.empty());
    // Comparing i + 1 leaves out the last write, which may be short. With blocks of 4,096 bytes
    // the others must be over 4,064.
    for (size_t i = 0; i + 1 < sizes.m_sizes.size(); ++i)
        EXPECT_GT(sizes.m_sizes[i], kBlockSize - kLongestValue) << "write " << i;
}
