#include <plugin_dump/ManifestFile.h>

#include <plugin_dump/JsonText.h>
#include <plugin_dump/PluginDump.h>

#include <Kestrel/Files.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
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
constexpr const char* kMastersKey = "masters";
constexpr const char* kRecordsKey = "records";
// Present, as "utf-8", when a name holds a byte above 0x7F: the names are text (NameText.h).
// Absent, each character of a name is one byte (U+0000 to U+00FF), as the record strings
// are and as manifests once wrote names; for names of ASCII both readings agree.
constexpr const char* kNamesKey = "names";
constexpr const char* kNamesAsText = "utf-8";
// A CRC is written as 8 upper-case hexadecimal digits.
constexpr size_t kCrc32Digits = 8;
constexpr int kCrc32Base = 16;

// Counts the values of a JSON text and how deep they nest, without building them,
// and stops at the first past the limits: what the document parse may then build
// is bounded.
class ShapeCheck final : public nlohmann::json_sax<Json>
{
public:
    bool null() override { return Value(); }
    bool boolean(bool) override { return Value(); }
    bool number_integer(number_integer_t) override { return Value(); }
    bool number_unsigned(number_unsigned_t) override { return Value(); }
    bool number_float(number_float_t, const string_t&) override { return Value(); }
    bool string(string_t&) override { return Value(); }
    bool binary(binary_t&) override { return Value(); }
    bool start_object(size_t) override { return Open(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return Close(); }
    bool start_array(size_t) override { return Open(); }
    bool end_array() override { return Close(); }
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& aError) override
    {
        m_error = std::string("not JSON: ") + aError.what();
        return false;
    }

    const std::string& GetError() const noexcept { return m_error; }

private:
    bool Value()
    {
        if (++m_values <= kMaxManifestValues)
            return true;
        m_error = "more than " + std::to_string(kMaxManifestValues) + " JSON values";
        return false;
    }
    bool Open()
    {
        if (++m_depth > kMaxManifestDepth)
        {
            m_error = "nested more than " + std::to_string(kMaxManifestDepth) + " deep";
            return false;
        }
        return Value();
    }
    bool Close()
    {
        --m_depth;
        return true;
    }

    size_t m_values = 0;
    size_t m_depth = 0;
    std::string m_error;
};

std::string Crc32Text(uint32_t aCrc32)
{
    std::string text(kCrc32Digits, '0');
    constexpr char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < kCrc32Digits; ++i)
        text[kCrc32Digits - 1 - i] = kDigits[(aCrc32 >> (4 * i)) & 0xF];
    return text;
}

bool ParseCrc32(const std::string& aText, uint32_t& aCrc32)
{
    if (aText.size() != kCrc32Digits)
        return false;
    const auto [end, error] = std::from_chars(aText.data(), aText.data() + aText.size(), aCrc32, kCrc32Base);
    return error == std::errc() && end == aText.data() + aText.size();
}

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
        {kMastersKey, std::move(masters)},
        {kRecordsKey, aEntry.m_records},
    };
    return entry;
}

bool IsAscii(std::string_view aName) noexcept
{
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
    EntryReader(const Json& aEntry, size_t aPosition, bool aNamesAsText, std::string& aError)
        : m_entry(aEntry)
        , m_where(std::string(kFilesKey) + "[" + std::to_string(aPosition) + "]")
        , m_namesAsText(aNamesAsText)
        , m_error(aError)
    {
    }

    bool Read(ManifestEntry& aOut)
    {
        if (!m_entry.is_object())
            return Fail(m_where + " is not an object");
        uint64_t index = 0;
        bool hasIndex = false;
        uint64_t size = 0;
        bool hasContent = false;
        uint32_t crc32 = 0;
        if (!Name(kFileKey, aOut.m_file) || !Bool(kFoundKey, aOut.m_found) || !Bool(kLoadedKey, aOut.m_loaded) ||
            !Bool(kLightKey, aOut.m_light) ||
            !Whole(kIndexKey, std::numeric_limits<uint16_t>::max(), index, hasIndex) ||
            !Whole(kSizeKey, std::numeric_limits<uint64_t>::max(), size, hasContent) || !Crc32(hasContent, crc32) ||
            !Masters(aOut.m_masters) || !Whole(kRecordsKey, std::numeric_limits<uint64_t>::max(), aOut.m_records))
            return false;
        if (hasIndex)
            aOut.m_index = uint16_t(index);
        if (hasContent)
            aOut.m_content = ManifestContent{size, crc32};
        return true;
    }

private:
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
        if (!aValue.is_number_unsigned() || aValue.get<uint64_t>() > aMax)
            return Fail(Where(aKey) + " is not a whole number from 0 to " + std::to_string(aMax) +
                        (aNullable ? ", or null" : ""));
        aOut = aValue.get<uint64_t>();
        return true;
    }
    // Present exactly when the size is.
    bool Crc32(bool aHasContent, uint32_t& aOut)
    {
        const Json* value = Find(kCrc32Key);
        if (!value)
            return false;
        if (!aHasContent)
        {
            if (!value->is_null())
                return Fail(Where(kCrc32Key) + " is not null, as \"size\" is");
            return true;
        }
        if (!value->is_string() || !ParseCrc32(value->get_ref<const std::string&>(), aOut))
            return Fail(Where(kCrc32Key) + " is not 8 hexadecimal digits");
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

// The text of the file at aPath, when it is a regular file no larger than the limit.
bool ReadManifestText(const std::filesystem::path& aPath, std::string& aText, std::string& aError)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(aPath, error);
    if (!std::filesystem::exists(status))
    {
        aError = error && error != std::errc::no_such_file_or_directory ? error.message() : "no such file";
        return false;
    }
    // A pipe or a device could keep the read waiting, or never end.
    if (!std::filesystem::is_regular_file(status))
    {
        aError = "not a regular file";
        return false;
    }
    const uintmax_t size = std::filesystem::file_size(aPath, error);
    if (error)
    {
        aError = error.message();
        return false;
    }
    if (size > kMaxManifestBytes)
    {
        aError = "larger than " + std::to_string(kMaxManifestBytes >> 20) + " MiB";
        return false;
    }
    std::ifstream stream(aPath, std::ios::binary);
    aText.resize(size_t(size));
    if (!stream || !stream.read(aText.data(), std::streamsize(size)) || stream.gcount() != std::streamsize(size))
    {
        aError = "cannot be read";
        return false;
    }
    return true;
}

bool LoadManifestFile(const std::filesystem::path& aPath, Manifest& aManifest, std::ostream& aErr)
{
    std::string text;
    std::string error;
    if (!ReadManifestText(aPath, text, error) || !ReadManifestDocument(text, aManifest, error))
    {
        aErr << kMessagePrefix << "cannot read the manifest " << Kestrel::ToUtf8(aPath) << ": " << error << '\n';
        return false;
    }
    return true;
}
} // namespace

void WriteManifestDocument(std::ostream& aOut, const Manifest& aManifest)
{
    Json files = Json::array();
    for (const ManifestEntry& entry : aManifest.m_files)
        files.push_back(EntryToJson(entry));
    const Kestrel::String digest = FormatDigest(DigestManifest(aManifest));
    Json document = {{kDigestKey, std::string(digest.data(), digest.size())}, {kFilesKey, std::move(files)}};
    if (HasNonAsciiName(aManifest))
        document[kNamesKey] = kNamesAsText;
    aOut << DumpJson(document) << '\n';
}

bool ReadManifestDocument(std::string_view aText, Manifest& aManifest, std::string& aError)
{
    aManifest.m_files.clear();
    // Names' bytes that are no UTF-8 are escapes nlohmann's parser refuses.
    const std::string text = AcceptNameBytes(aText);
    ShapeCheck shape;
    if (!Json::sax_parse(text, &shape))
    {
        aError = shape.GetError();
        return false;
    }
    const Json document = Json::parse(text, nullptr, false);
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
    if (files->size() > kMaxManifestFiles)
    {
        aError = "more than " + std::to_string(kMaxManifestFiles) + " files";
        return false;
    }
    const auto names = document.find(kNamesKey);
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
    Manifest manifestA;
    Manifest manifestB;
    try
    {
        if (!LoadManifestFile(aA, manifestA, aErr) || !LoadManifestFile(aB, manifestB, aErr))
            return kExitManifestUnreadable;
    }
    catch (const std::bad_alloc&)
    {
        aErr << kMessagePrefix << "out of memory reading the manifests\n";
        return kExitManifestUnreadable;
    }

    const Kestrel::Vector<ManifestDifference> differences = CompareManifests(manifestA, manifestB);
    if (aJson)
    {
        Json list = Json::array();
        for (const ManifestDifference& difference : differences)
        {
            const Kestrel::String& file = difference.m_inA != kNoEntry ? manifestA.m_files[difference.m_inA].m_file
                                                                       : manifestB.m_files[difference.m_inB].m_file;
            const Kestrel::String text = DescribeDifference(manifestA, manifestB, difference);
            list.push_back({{kFileKey, NameToJson(file)},
                            {"kind", GetDifferenceKindName(difference.m_kind)},
                            {"text", NameToJson(text)},
                            {"a", OptionalEntryToJson(manifestA, difference.m_inA)},
                            {"b", OptionalEntryToJson(manifestB, difference.m_inB)}});
        }
        const Json document = {{"same", differences.empty()}, {"differences", std::move(list)}};
        aOut << DumpJson(document) << '\n';
    }
    else
    {
        for (const ManifestDifference& difference : differences)
            aOut << DescribeDifference(manifestA, manifestB, difference) << '\n';
    }
    aOut.flush();
    if (!aOut)
    {
        aErr << kMessagePrefix << "cannot write the output\n";
        return kExitManifestUnreadable;
    }
    return differences.empty() ? kExitManifestsAgree : kExitManifestsDiffer;
}
} // namespace PluginDump
