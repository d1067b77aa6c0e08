/*
 * Turns each observed record of a followed id into lines of report text, and later prints those
 * lines version by version with the changes marked. Observe drops other ids, reads the payload
 * once, and gives it both to m_log and to VersionText, whose lines go into m_versions. Write then
 * pairs the two stores by index: entry i of an id's definitions and entry i of its texts describe
 * the same version. Finish has to run between the last Observe and Write.
 */
#include <plugin_dump/History.h>

#include <plugin_dump/NameText.h>
#include <plugin_dump/Report.h>
#include <plugin_dump/Selection.h>

#include <es_loader/RecordCollection.h>

#include <Kestrel/Buffer.h>

#include <fmt/format.h>

#include <algorithm>
#include <sstream>
#include <type_traits>
#include <utility>

namespace PluginDump
{
namespace
{
// Both marks are two characters wide, so marked and unmarked lines stay aligned.
constexpr const char* kChangedMark = "* ";
constexpr const char* kSameMark = "  ";

std::vector<std::string> Lines(const std::string& aText)
{
    // The newline that ends the text adds no empty last line: "a\nb\n" gives two lines, and an
    // empty text gives none.
    std::vector<std::string> lines;
    std::istringstream stream(aText);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(std::move(line));
    return lines;
}

// The record decoded from its payload as read already, walked as a stored one: the
// walk of the compressed bytes would inflate them (and log their failures) again. The
// bytes are those the chunk walk sees, so the fields are too; the header is the file's.
template <class T> T DecodeRead(const ObservedRecord& aRecord, const Kestrel::Buffer& aPayload)
{
    Record stored = aRecord.m_source.GetHeader();
    // With the flag cleared and the size set to that of the bytes in hand, the decoder takes the
    // payload as plain data.
    stored.m_flags = aRecord.m_flags & ~Record::kCompressed;
    stored.m_dataSize = uint32_t(aPayload.GetSize());
    T record = DecodeRecord<T>(SourceRecord(stored, aPayload.GetData()), aRecord.m_formIdPrefixes);
    record.m_flags = aRecord.m_flags;
    record.m_dataSize = aRecord.m_source.GetHeader().m_dataSize;
    return record;
}

// The report's text of the record: decoded when its type is one of the decoded ones.
std::string VersionText(const ObservedRecord& aRecord, const Kestrel::Buffer& aPayload)
{
    std::ostringstream text;
    bool decoded = false;
    // The callback runs once per decoded type and cannot stop the iteration, so the flag turns the
    // calls after a match into no-ops.
    RecordCollection::ForEachDecodedType([&](auto aType) {
        using T = typename decltype(aType)::type;
        if (decoded || aRecord.m_type != T::kType)
            return;
        const T record = DecodeRead<T>(aRecord, aPayload);
        WriteHeader(text, aRecord.m_type, aRecord.m_formId, record);
        WriteFields(text, record);
        decoded = true;
    });
    if (!decoded)
    {
        Record header;
        header.CopyRecordData(aRecord.m_source.GetHeader());
        WriteHeader(text, aRecord.m_type, aRecord.m_formId, header);
    }
    text << "  payload: " << aPayload.GetSize() << " bytes\n";
    return text.str();
}
} // namespace

RecordHistory::RecordHistory(const Kestrel::Vector<PluginData>& aLoadOrder, std::vector<uint32_t> aFormIds)
    : m_loadOrder(aLoadOrder)
    , m_formIds(std::move(aFormIds))
{
}

void RecordHistory::Observe(const ObservedRecord& aRecord)
{
    if (!IsFollowed(aRecord.m_formId))
        return;
    // Read once, for the comparison and the text alike.
    const Kestrel::Buffer payload = ReadObservedPayload(aRecord);
    // The log and the text list must each grow by one here, or WriteOne could not match them by
    // index.
    m_log.Observe(aRecord, payload);
    m_versions[aRecord.m_formId].push_back(Lines(VersionText(aRecord, payload)));
}

void RecordHistory::Write(std::ostream& aOut) const
{
    std::vector<uint32_t> shown;
    for (const uint32_t formId : m_formIds)
    {
        // An id asked for twice is shown once, at its first place: A, B, A prints A, a blank line,
        // then B.
        if (std::find(shown.begin(), shown.end(), formId) != shown.end())
            continue;
        if (!shown.empty())
            aOut << '\n';
        shown.push_back(formId);
        WriteOne(aOut, formId);
    }
}

bool RecordHistory::IsFollowed(uint32_t aFormId) const
{
    return std::find(m_formIds.begin(), m_formIds.end(), aFormId) != m_formIds.end();
}

void RecordHistory::WriteOne(std::ostream& aOut, uint32_t aFormId) const
{
    const auto versions = m_versions.find(aFormId);
    const std::vector<const OverrideLog::Definition*> definitions = m_log.Definitions(aFormId);
    // Equal sizes let the loop below use one index for both lists. A mismatch takes the same exit
    // as an id never observed.
    if (versions == m_versions.end() || definitions.size() != versions->second.size())
    {
        aOut << "History of " << FormIdText(aFormId) << ": no file defines it.\n";
        return;
    }

    const std::vector<std::vector<std::string>>& texts = versions->second;
    aOut << "History of " << FormIdText(aFormId) << ": " << texts.size()
         << (texts.size() == 1 ? " version" : " versions") << ", in the order read; the last one wins.\n";
    for (size_t i = 0; i < texts.size(); ++i)
    {
        const OverrideLog::Definition& definition = *definitions[i];
        aOut << '\n' << '[' << i + 1 << "] " << FileText(definition.m_file);
        // This status is relative to m_master, while the line marks are relative to the version
        // above. A third version identical to the first can therefore still have marked lines if
        // the second differs.
        if (definition.m_master != OverrideLog::kNone)
            aOut << (definition.m_identical ? ": identical to " : ": differs from ") << FileName(definition.m_master);
        else if (i > 0)
            aOut << ": none of its masters defines it";
        aOut << (i + 1 == texts.size() ? "  (winner)" : "") << '\n';

        const std::vector<std::string>* above = i > 0 ? &texts[i - 1] : nullptr;
        for (size_t line = 0; line < texts[i].size(); ++line)
        {
            // Lines are compared by position, not aligned: if a, b, c becomes a, x, b, c, the last
            // three lines are all marked.
            const bool changed = above && (line >= above->size() || (*above)[line] != texts[i][line]);
            aOut << (changed ? kChangedMark : kSameMark) << texts[i][line] << '\n';
        }
        // Only the difference in length: 10 lines above and 7 here report 3 gone, whichever lines
        // were dropped.
        if (above && above->size() > texts[i].size())
            aOut << kChangedMark << "  (" << above->size() - texts[i].size()
                 << " lines of the version above are gone)\n";
    }

    // Entries of m_versions are created by a push_back, so there is at least one definition here
    // and back() is valid.
    aOut << "\nWinner: " << FileText(definitions.back()->m_file) << '\n';
    if (texts.size() > 1)
        aOut << "Lines marked * differ from the version above.\n";
}

std::string RecordHistory::FileName(uint32_t aPrefix) const
{
    const PluginData* file = FindFile(m_loadOrder, aPrefix);
    return file ? NameText(file->m_filename) : FormIdText(aPrefix);
}

std::string RecordHistory::FileText(uint32_t aPrefix) const
{
    const PluginData* file = FindFile(m_loadOrder, aPrefix);
    if (!file)
        return FormIdText(aPrefix);
    return fmt::format("{} (index {})", NameText(file->m_filename), IndexText(*file));
}
} // namespace PluginDump
