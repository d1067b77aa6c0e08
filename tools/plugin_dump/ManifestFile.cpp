/*
 * Turns manifests into JSON text and back, and reports how two manifest files differ. Writing
 * builds a Json tree from the entries and gives it to DumpJson. Reading takes three passes:
 * AcceptNameBytes rewrites the escapes the parser refuses, DocumentBuilder builds a tree within
 * fixed limits, and EntryReader checks each entry of "files" key by key and fills a ManifestEntry.
 * A failure on that path returns false with one message in aError, the first one met.
 * CompareManifestFiles loads both files this way and turns the outcome into an exit code.
 */
#include <plugin_dump/ManifestFile.h>

#include <plugin_dump/JsonText.h>
#include <plugin_dump/NameText.h>
#include <plugin_dump/PluginDump.h>

#include <Kestrel/Files.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <system_error>
#include <utility>

namespace PluginDump
{
namespace
{
constexpr const char* kDigestKey = "digest";
constexpr const char* kFilesKey = "files";
constexpr const char* kFileKey = "file";
constexpr const char* kFoundKey = "found";
constexpr const char* kLoadedKey = "loaded";
constexpr const char* kLightKey = "light";
constexpr const char* kIndexKey = "index";
constexpr const char* kSizeKey = "size";
constexpr const char* kCrc32Key = "crc32";
constexpr const char* kXxh128Key = "xxh128";
constexpr const char* kMastersKey = "masters";
constexpr const char* kRecordsKey = "records";
// Present, as "utf-8", when a name holds a byte above 0x7F: the names are text (NameText.h).
// Absent, each character of a name is one byte (U+0000 to U+00FF), as the record strings
// are and as manifests once wrote names; for names of ASCII both readings agree.
constexpr const char* kNamesKey = "names";
constexpr const char* kNamesAsText = "utf-8";
// A CRC is written as 8 upper-case hexadecimal digits, an XXH3-128 as 32 lower-case ones
// (xxh128sum's), the high half first.
constexpr size_t kCrc32Digits = 8;
constexpr size_t kXxh128Digits = 32;
constexpr size_t kHalfDigits = kXxh128Digits / 2;
constexpr int kHexBase = 16;

// Builds the document of a JSON text while it is parsed, counting its values and how
// deep they nest, and stops at the first value past the limits or the first key an
// object gives twice: what is built is bounded, and a manifest says each thing once
// (nlohmann's own parse keeps the last of two keys).
class DocumentBuilder final : public nlohmann::json_sax<Json>
{
public:
    explicit DocumentBuilder(Json& aDocument) : m_document(aDocument) {}

    bool null() override { return Add(Json(nullptr)); }
    bool boolean(bool aValue) override { return Add(Json(aValue)); }
    bool number_integer(number_integer_t aValue) override { return Add(Json(aValue)); }
    bool number_unsigned(number_unsigned_t aValue) override { return Add(Json(aValue)); }
    bool number_float(number_float_t aValue, const string_t&) override { return Add(Json(aValue)); }
    bool string(string_t& aValue) override { return Add(Json(std::move(aValue))); }
    // json_sax requires it; a JSON text has no binary values, so the parser does not call it for
    // one.
    bool binary(binary_t& aValue) override { return Add(Json::binary(std::move(aValue))); }
    bool start_object(size_t) override { return Open(Json::object()); }
    bool key(string_t& aKey) override
    {
        // m_open is not empty here, as a key comes only inside an object. The test runs at the
        // key, so the parse ends before the second value is read or the first is replaced.
        if (m_open.back().m_value->contains(aKey))
        {
            m_error = (m_open.size() == 1 ? std::string("the document") : Path()) + " gives \"" + aKey + "\" twice";
            return false;
        }
        m_key = std::move(aKey);
        return true;
    }
    bool end_object() override { return Close(); }
    bool start_array(size_t) override { return Open(Json::array()); }
    bool end_array() override { return Close(); }
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& aError) override
    {
        // Called for malformed text. When another callback returns false, the parser stops without
        // calling this, so the message that callback set stays.
        m_error = std::string("not JSON: ") + aError.what();
        return false;
    }

    const std::string& GetError() const noexcept { return m_error; }

private:
    // A container being filled, and its name within its parent ("files", "[3]").
    struct OpenValue
    {
        Json* m_value;
        std::string m_name;
    };

    bool Add(Json&& aValue)
    {
        if (!Count())
            return false;
        Place(std::move(aValue));
        return true;
    }
    bool Open(Json&& aValue)
    {
        // Asked before the container is added: kMaxManifestDepth levels pass, the next is refused.
        // The limit also bounds the recursion of Dismantle when the document goes.
        if (m_open.size() == kMaxManifestDepth)
        {
            m_error = "nested more than " + std::to_string(kMaxManifestDepth) + " deep";
            return false;
        }
        if (!Count())
            return false;
        // Taken before Place adds the container, while parent.size() is still the index it will
        // get: the fourth element of "files" is "[3]". The document itself has no name.
        std::string name = m_open.empty() ? std::string() : NameInParent();
        // A container stays where it was placed while it is open: only its own elements
        // are added meanwhile.
        m_open.push_back({Place(std::move(aValue)), std::move(name)});
        return true;
    }
    bool Close()
    {
        m_open.pop_back();
        return true;
    }
    bool Count()
    {
        // A container counts as one value besides what it holds, and keys are not counted: {"a":
        // [1, 2]} is 4 values. A document of exactly kMaxManifestValues values passes.
        if (++m_values <= kMaxManifestValues)
            return true;
        m_error = "more than " + std::to_string(kMaxManifestValues) + " JSON values";
        return false;
    }
    // Where the next value goes: the document, the end of the open list, or the open
    // object's last key.
    Json* Place(Json&& aValue)
    {
        if (m_open.empty())
        {
            m_document = std::move(aValue);
            return &m_document;
        }
        Json& parent = *m_open.back().m_value;
        if (parent.is_array())
        {
            parent.push_back(std::move(aValue));
            return &parent.back();
        }
        // m_key is the key read just before this value. Keys inside a nested container overwrite
        // it, which does no harm: the next value of the parent comes after a key of its own.
        Json& placed = parent[m_key];
        placed = std::move(aValue);
        return &placed;
    }
    std::string NameInParent() const
    {
        const Json& parent = *m_open.back().m_value;
        return parent.is_array() ? "[" + std::to_string(parent.size()) + "]" : m_key;
    }
    // The open object's place in the document, as the entry reader names it: files[3].
    std::string Path() const
    {
        std::string path;
        for (size_t i = 1; i < m_open.size(); ++i)
            path += (i > 1 && m_open[i].m_name.front() != '[' ? "." : "") + m_open[i].m_name;
        return path;
    }

    Json& m_document;
    std::vector<OpenValue> m_open;
    std::string m_key;
    size_t m_values = 0;
    std::string m_error;
};

// aText, hexadecimal digits and nothing else, as a number.
bool ParseHex(std::string_view aText, uint64_t& aValue)
{
    // from_chars takes digits of either case but no sign and no 0x, and stops at the first other
    // character, so end tells "12G4" from a whole number.
    const auto [end, error] = std::from_chars(aText.data(), aText.data() + aText.size(), aValue, kHexBase);
    return !aText.empty() && error == std::errc() && end == aText.data() + aText.size();
}

bool ParseCrc32(std::string_view aText, uint32_t& aCrc32)
{
    uint64_t value = 0;
    // The length is tested first: 8 digits always fit 32 bits, so the cast loses nothing, and a
    // short "1F" is refused rather than padded with zeros.
    if (aText.size() != kCrc32Digits || !ParseHex(aText, value))
        return false;
    aCrc32 = uint32_t(value);
    return true;
}

bool ParseXxh128(std::string_view aText, Hash128& aHash)
{
    // Each half is 16 digits, which fill 64 bits exactly: 15 zeros and a 1, then 15 zeros and a 2,
    // give m_high 1 and m_low 2. m_high may be set even when the low half fails.
    return aText.size() == kXxh128Digits && ParseHex(aText.substr(0, kHalfDigits), aHash.m_high) &&
           ParseHex(aText.substr(kHalfDigits), aHash.m_low);
}

std::string Xxh128Text(const Hash128& aHash)
{
    const Kestrel::String text = FormatDigest(aHash);
    return std::string(text.data(), text.size());
}

// Every key is written, with null where the entry has no value, because EntryReader refuses an
// entry that lacks one. size, crc32 and xxh128 are null together, which Hex checks when reading.
// Json keeps its keys in a std::map, so the text has them sorted, not in the order given here.
Json EntryToJson(const ManifestEntry& aEntry)
{
    Json masters = Json::array();
    for (const Kestrel::String& master : aEntry.m_masters)
        masters.push_back(NameToJson(master));
    Json entry = {
        {kFileKey, NameToJson(aEntry.m_file)},
        {kFoundKey, aEntry.m_found},
        {kLoadedKey, aEntry.m_loaded},
        {kLightKey, aEntry.m_light},
        {kIndexKey, OptionalToJson(aEntry.m_index, [](uint16_t aIndex) { return Json(aIndex); })},
        {kSizeKey, aEntry.m_content ? Json(aEntry.m_content->m_size) : Json(nullptr)},
        {kCrc32Key, aEntry.m_content ? Json(Crc32Text(aEntry.m_content->m_crc32)) : Json(nullptr)},
        {kXxh128Key, aEntry.m_content ? Json(Xxh128Text(aEntry.m_content->m_xxh128)) : Json(nullptr)},
        {kMastersKey, std::move(masters)},
        {kRecordsKey, aEntry.m_records},
    };
    return entry;
}

bool IsAscii(std::string_view aName) noexcept
{
    // Compared as unsigned: where char is signed, the byte 0xC3 is -61 and would pass as ASCII.
    return std::all_of(aName.begin(), aName.end(), [](char aByte) { return static_cast<unsigned char>(aByte) < 0x80; });
}

bool HasNonAsciiName(const Manifest& aManifest) noexcept
{
    return std::any_of(aManifest.m_files.begin(), aManifest.m_files.end(), [](const ManifestEntry& aEntry) {
        return !IsAscii(aEntry.m_file) || std::any_of(aEntry.m_masters.begin(), aEntry.m_masters.end(),
                                                      [](const Kestrel::String& aMaster) { return !IsAscii(aMaster); });
    });
}

Json OptionalEntryToJson(const Manifest& aManifest, size_t aEntry)
{
    return aEntry == kNoEntry ? Json(nullptr) : EntryToJson(aManifest.m_files[aEntry]);
}

// Reads the keys of one entry of "files"; each failure names the key.
class EntryReader
{
public:
    // aEntry and aError must outlive the reader, which keeps references to them. For position 3
    // m_where is "files[3]", and a message on its CRC starts with "files[3].crc32".
    EntryReader(const Json& aEntry, size_t aPosition, bool aNamesAsText, std::string& aError)
        : m_entry(aEntry)
        , m_where(std::string(kFilesKey) + "[" + std::to_string(aPosition) + "]")
        , m_namesAsText(aNamesAsText)
        , m_error(aError)
    {
    }

    // Fills aOut from the entry. aOut has to come in fresh, as a null index or size leaves its
    // member untouched and masters are appended; after a failure it may be partly filled.
    bool Read(ManifestEntry& aOut)
    {
        if (!m_entry.is_object())
            return Fail(m_where + " is not an object");
        uint64_t index = 0;
        bool hasIndex = false;
        uint64_t size = 0;
        bool hasContent = false;
        uint32_t crc32 = 0;
        Hash128 xxh128;
        // The tests run from left to right and stop at the first failure, whose message stays in
        // m_error. "size" must come before the two hashes: it sets hasContent, which Hex takes by
        // value.
        if (!Name(kFileKey, aOut.m_file) || !Bool(kFoundKey, aOut.m_found) || !Bool(kLoadedKey, aOut.m_loaded) ||
            !Bool(kLightKey, aOut.m_light) ||
            !Whole(kIndexKey, std::numeric_limits<uint16_t>::max(), index, hasIndex) ||
            !Whole(kSizeKey, std::numeric_limits<uint64_t>::max(), size, hasContent) ||
            !Hex(kCrc32Key, kCrc32Digits, hasContent,
                 [&](std::string_view aText) { return ParseCrc32(aText, crc32); }) ||
            !Hex(kXxh128Key, kXxh128Digits, hasContent,
                 [&](std::string_view aText) { return ParseXxh128(aText, xxh128); }) ||
            !Masters(aOut.m_masters) || !Whole(kRecordsKey, std::numeric_limits<uint64_t>::max(), aOut.m_records))
            return false;
        if (hasIndex)
            aOut.m_index = uint16_t(index);
        if (hasContent)
            aOut.m_content = ManifestContent{size, crc32, xxh128};
        return true;
    }

private:
    // The pointer leads into the parsed document and is valid as long as that is. Null means that
    // the error is already set, so callers just return false.
    const Json* Find(const char* aKey)
    {
        const auto found = m_entry.find(aKey);
        if (found == m_entry.end())
        {
            Fail(m_where + " has no \"" + aKey + "\"");
            return nullptr;
        }
        return &*found;
    }
    bool Fail(std::string aError)
    {
        m_error = std::move(aError);
        return false;
    }
    std::string Where(const char* aKey) const { return m_where + "." + aKey; }

    // The same text reads differently under the two rules: the character U+00E9 gives the bytes C3
    // A9 as text and the single byte E9 otherwise. NameRule words the failure to match.
    bool ReadName(const Json& aValue, Kestrel::String& aOut) const
    {
        return m_namesAsText ? JsonToName(aValue, aOut) : JsonToBytes(aValue, aOut);
    }
    const char* NameRule() const
    {
        return m_namesAsText ? "is not a name" : "is not a string of bytes (characters up to U+00FF)";
    }
    bool Name(const char* aKey, Kestrel::String& aOut)
    {
        const Json* value = Find(aKey);
        if (!value)
            return false;
        if (!ReadName(*value, aOut))
            return Fail(Where(aKey) + " " + NameRule());
        return true;
    }
    bool Bool(const char* aKey, bool& aOut)
    {
        const Json* value = Find(aKey);
        if (!value)
            return false;
        if (!value->is_boolean())
            return Fail(Where(aKey) + " is not true or false");
        aOut = value->get<bool>();
        return true;
    }
    // A whole number from 0 to aMax; null too when aPresent is given.
    bool Whole(const char* aKey, uint64_t aMax, uint64_t& aOut, bool& aPresent)
    {
        const Json* value = Find(aKey);
        if (!value)
            return false;
        // A null is no failure here and leaves aOut as it was; a key that is missing is one.
        aPresent = !value->is_null();
        if (!aPresent)
            return true;
        return Number(aKey, *value, aMax, aOut, true);
    }
    bool Whole(const char* aKey, uint64_t aMax, uint64_t& aOut)
    {
        const Json* value = Find(aKey);
        return value && Number(aKey, *value, aMax, aOut, false);
    }
    bool Number(const char* aKey, const Json& aValue, uint64_t aMax, uint64_t& aOut, bool aNullable)
    {
        // The parser gives an unsigned value only for digits without sign, fraction or exponent
        // that fit 64 bits, so -1, 3.0 and 18446744073709551616 are all refused here, the last two
        // having come as floats. With aMax at the 64-bit maximum the second test refuses nothing.
        if (!aValue.is_number_unsigned() || aValue.get<uint64_t>() > aMax)
            return Fail(Where(aKey) + " is not a whole number from 0 to " + std::to_string(aMax) +
                        (aNullable ? ", or null" : ""));
        aOut = aValue.get<uint64_t>();
        return true;
    }
    // aDigits hexadecimal digits that aParse takes, present exactly when the size is.
    template <class Parse> bool Hex(const char* aKey, size_t aDigits, bool aHasContent, Parse aParse)
    {
        const Json* value = Find(aKey);
        if (!value)
            return false;
        if (!aHasContent)
        {
            if (!value->is_null())
                return Fail(Where(aKey) + " is not null, as \"size\" is");
            return true;
        }
        // aDigits is for the message alone; it is aParse that tests the length.
        if (!value->is_string() || !aParse(std::string_view(value->get_ref<const std::string&>())))
            return Fail(Where(aKey) + " is not " + std::to_string(aDigits) + " hexadecimal digits");
        return true;
    }
    bool Masters(Kestrel::Vector<Kestrel::String>& aOut)
    {
        const Json* value = Find(kMastersKey);
        if (!value)
            return false;
        if (!value->is_array())
            return Fail(Where(kMastersKey) + " is not a list");
        aOut.reserve(value->size());
        for (const Json& master : *value)
        {
            Kestrel::String name;
            // aOut was empty at the start, so its size is the position of the name that failed:
            // with one name read, the message says masters[1].
            if (!ReadName(master, name))
                return Fail(Where(kMastersKey) + "[" + std::to_string(aOut.size()) + "] " + NameRule());
            aOut.push_back(std::move(name));
        }
        return true;
    }

    const Json& m_entry;
    std::string m_where;
    bool m_namesAsText;
    std::string& m_error;
};

// {"same": bool, "differences": [...]}: each difference's file, kind, text and both entries.
void WriteDifferencesDocument(std::ostream& aOut, const Manifest& aA, const Manifest& aB,
                              const Kestrel::Vector<ManifestDifference>& aDifferences)
{
    JsonDocument list(Json::array());
    for (const ManifestDifference& difference : aDifferences)
    {
        // One of the two positions must be an entry: m_inB is used without a test when m_inA is
        // kNoEntry.
        const Kestrel::String& file =
            difference.m_inA != kNoEntry ? aA.m_files[difference.m_inA].m_file : aB.m_files[difference.m_inB].m_file;
        // The description can quote names, so it is encoded as a name below, bytes that are no
        // UTF-8 included.
        const Kestrel::String text = DescribeDifference(aA, aB, difference);
        list.Get().push_back({{kFileKey, NameToJson(file)},
                              {"kind", GetDifferenceKindName(difference.m_kind)},
                              {"text", NameToJson(text)},
                              {"a", OptionalEntryToJson(aA, difference.m_inA)},
                              {"b", OptionalEntryToJson(aB, difference.m_inB)}});
    }
    // Moving the list out leaves the value in list null, so the elements are taken apart once,
    // with document.
    const JsonDocument document({{"same", aDifferences.empty()}, {"differences", std::move(list.Get())}});
    aOut << DumpJson(document.Get()) << '\n';
}

// The bytes of the file at aPath, when it is a regular file no larger than the limit.
bool ReadManifestText(const std::filesystem::path& aPath, Kestrel::Buffer& aText, std::string& aError)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(aPath, error);
    // exists is also false when the status could not be read at all, as for want of access to a
    // directory; then the system's own message is given.
    if (!std::filesystem::exists(status))
    {
        aError = error && error != std::errc::no_such_file_or_directory ? error.message() : "no such file";
        return false;
    }
    if (!std::filesystem::is_regular_file(status))
    {
        aError = "not a regular file";
        return false;
    }
    // Opened without waiting and checked again once open: a pipe or a device renamed over
    // the path since would keep the read waiting, or never end.
    uint64_t size = 0;
    // One byte more than allowed is asked for, so that a file past the limit can be told from one
    // that just meets it, which passes.
    if (!Kestrel::ReadFileStart(aPath.c_str(), kMaxManifestBytes + 1, aText, size))
    {
        aError = "not a regular file that can be read";
        return false;
    }
    if (size > kMaxManifestBytes)
    {
        aError = "larger than " + std::to_string(kMaxManifestBytes >> 20) + " MiB";
        return false;
    }
    return true;
}

bool LoadManifestFile(const std::filesystem::path& aPath, Manifest& aManifest, std::ostream& aErr)
{
    Kestrel::Buffer text;
    std::string error;
    if (!ReadManifestText(aPath, text, error) ||
        !ReadManifestDocument(std::string_view(reinterpret_cast<const char*>(text.GetData()), text.GetSize()),
                              aManifest, error))
    {
        aErr << kMessagePrefix << "cannot read the manifest " << Kestrel::ToUtf8(aPath) << ": " << error << '\n';
        return false;
    }
    return true;
}
} // namespace

std::string Crc32Text(uint32_t aCrc32)
{
    std::string text(kCrc32Digits, '0');
    constexpr char kDigits[] = "0123456789ABCDEF";
    // Digit i is bits 4i to 4i+3, placed from the right: 0x1A2B puts B at 7, 2 at 6, A at 5 and 1
    // at 4, and the zeros already there fill the rest, "00001A2B".
    for (size_t i = 0; i < kCrc32Digits; ++i)
        text[kCrc32Digits - 1 - i] = kDigits[(aCrc32 >> (4 * i)) & 0xF];
    return text;
}

void WriteManifestDocument(std::ostream& aOut, const Manifest& aManifest)
{
    JsonDocument files(Json::array());
    for (const ManifestEntry& entry : aManifest.m_files)
        files.Get().push_back(EntryToJson(entry));
    const Kestrel::String digest = FormatDigest(DigestManifest(aManifest));
    JsonDocument document(
        {{kDigestKey, std::string(digest.data(), digest.size())}, {kFilesKey, std::move(files.Get())}});
    if (HasNonAsciiName(aManifest))
        document.Get()[kNamesKey] = kNamesAsText;
    aOut << DumpJson(document.Get()) << '\n';
}

// On failure aManifest has no files and aError says why: the list is cleared first, and again when
// an entry fails. Keys of the document other than "files" and "names" are not looked at.
bool ReadManifestDocument(std::string_view aText, Manifest& aManifest, std::string& aError)
{
    aManifest.m_files.clear();
    // Names' bytes that are no UTF-8 are escapes nlohmann's parser refuses.
    const std::string text = AcceptNameBytes(aText);
    // A JsonDocument, so that a tree left half built by a failed parse also goes through
    // Dismantle.
    JsonDocument built;
    DocumentBuilder builder(built.Get());
    if (!Json::sax_parse(text, &builder))
    {
        aError = builder.GetError();
        return false;
    }
    const Json& document = built.Get();
    if (!document.is_object())
    {
        aError = "not a JSON object";
        return false;
    }
    const auto files = document.find(kFilesKey);
    if (files == document.end() || !files->is_array())
    {
        aError = "no \"files\" list";
        return false;
    }
    // Tested before the resize below, which makes a ManifestEntry for each element at once.
    if (files->size() > kMaxManifestFiles)
    {
        aError = "more than " + std::to_string(kMaxManifestFiles) + " files";
        return false;
    }
    const auto names = document.find(kNamesKey);
    // Another value, null included, is an error and does not fall back to the byte reading, which
    // stands for an absent key alone.
    if (names != document.end() && *names != kNamesAsText)
    {
        aError = std::string("\"") + kNamesKey + "\" is not \"" + kNamesAsText + "\"";
        return false;
    }
    const bool namesAsText = names != document.end();
    aManifest.m_files.resize(files->size());
    for (size_t i = 0; i < files->size(); ++i)
    {
        if (!EntryReader((*files)[i], i, namesAsText, aError).Read(aManifest.m_files[i]))
        {
            aManifest.m_files.clear();
            return false;
        }
    }
    return true;
}

int CompareManifestFiles(const std::filesystem::path& aA, const std::filesystem::path& aB, bool aJson,
                         std::ostream& aOut, std::ostream& aErr)
{
    // Running out of memory anywhere is neither agreement nor difference.
    try
    {
        Manifest manifestA;
        Manifest manifestB;
        // aB is not opened when aA fails, so one message is written.
        if (!LoadManifestFile(aA, manifestA, aErr) || !LoadManifestFile(aB, manifestB, aErr))
            return kExitManifestUnreadable;
        const Kestrel::Vector<ManifestDifference> differences = CompareManifests(manifestA, manifestB);
        if (aJson)
            WriteDifferencesDocument(aOut, manifestA, manifestB, differences);
        else
        {
            // Names come from another machine: shown as names are, nothing in them may
            // steer the terminal.
            for (const ManifestDifference& difference : differences)
                aOut << NameText(DescribeDifference(manifestA, manifestB, difference)) << '\n';
        }
        // Buffered output may fail only when it is flushed, so the stream is tested after that.
        aOut.flush();
        if (!aOut)
        {
            aErr << kMessagePrefix << "cannot write the output\n";
            return kExitManifestUnreadable;
        }
        return differences.empty() ? kExitManifestsAgree : kExitManifestsDiffer;
    }
    catch (const std::bad_alloc&)
    {
        // Dismantle allocates nothing, so the trees taken down on the way here do not ask for
        // memory that has just run out.
        aErr << kMessagePrefix << "out of memory comparing the manifests\n";
        return kExitManifestUnreadable;
    }
}
} // namespace PluginDump
