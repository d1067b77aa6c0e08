/*
 * Runs one invocation of the tool: options are parsed, then either two manifests are compared or a
 * load order is loaded and written in the chosen form. For a load, the paths are checked first,
 * then the callbacks are set, since the records pass the observer while the collection is being
 * built. Views that compare versions finish with a second reading through the collection, and
 * output starts only after that succeeded. Failures become a message on the error stream and an
 * exit status.
 */
#include <plugin_dump/PluginDump.h>

#include <Kestrel/Files.h>

#include <plugin_dump/CleaningReport.h>
#include <plugin_dump/Document.h>
#include <plugin_dump/History.h>
#include <plugin_dump/LoadLog.h>
#include <plugin_dump/ManifestFile.h>
#include <plugin_dump/NameText.h>
#include <plugin_dump/Options.h>
#include <plugin_dump/Overrides.h>
#include <plugin_dump/Page.h>
#include <plugin_dump/Progress.h>
#include <plugin_dump/Report.h>
#include <plugin_dump/Selection.h>
#include <plugin_dump/Summary.h>

#include <es_loader/Cleaning.h>
#include <es_loader/ESLoader.h>
#include <es_loader/RecordReader.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace PluginDump
{
namespace
{
// Joins the codes with single spaces, none before the first; an empty list gives an empty text.
std::string TypeList(const std::vector<uint32_t>& aTypes)
{
    std::string text;
    for (const uint32_t type : aTypes)
        text += (text.empty() ? "" : " ") + EscapeBytes(TypeCodeText(type));
    return text;
}

// A game folder takes precedence over a data folder, and with neither the loader picks its own
// default. The plugins file counts only together with a game folder; when it is not given, an
// empty path is passed.
ESLoader MakeLoader(const Options& aOptions)
{
    if (aOptions.m_gameDirectory)
        return ESLoader(GameInstallation{*aOptions.m_gameDirectory, aOptions.m_pluginsFile.value_or("")});
    if (aOptions.m_dataDirectory)
        return ESLoader(*aOptions.m_dataDirectory);
    return ESLoader();
}

// A game folder and its Data folder must be there before the loader runs, as
// CheckDataDirectory says.
bool CheckGameDirectory(const std::filesystem::path& aGame, const std::filesystem::path& aData, std::ostream& aErr)
{
    // The error_code overload does not throw; a folder that can't be examined is reported like one
    // that is missing.
    std::error_code error;
    if (!std::filesystem::is_directory(aGame, error))
    {
        aErr << kMessagePrefix << "game folder not found: " << Kestrel::ToUtf8(aGame)
             << "\n(give the game's folder, which holds Data, with --game DIR)\n";
        return false;
    }
    if (!std::filesystem::is_directory(aData, error))
    {
        aErr << kMessagePrefix << "no Data folder in the game folder " << Kestrel::ToUtf8(aGame) << '\n';
        return false;
    }
    return true;
}

// The data directory and its load order must be there before the loader runs, so
// that a wrong path gets a message naming it rather than the loader's bare lines.
bool CheckDataDirectory(const std::filesystem::path& aDirectory, std::ostream& aErr)
{
    std::error_code error;
    // The status is fetched once and then only interpreted, so the checks below agree on one
    // answer even if the folder changes meanwhile.
    const std::filesystem::file_status status = std::filesystem::status(aDirectory, error);
    if (!std::filesystem::is_directory(status))
    {
        if (std::filesystem::exists(status))
            aErr << kMessagePrefix << "the data directory " << Kestrel::ToUtf8(aDirectory)
                 << " is a file, not a directory";
        else
            aErr << kMessagePrefix << "data directory not found: " << Kestrel::ToUtf8(aDirectory);
        // The system's reason is added only when it says more than "not found", for example that
        // access was denied.
        if (error && error != std::errc::no_such_file_or_directory)
            aErr << " (" << error.message() << ')';
        aErr << "\n(give the folder that holds \"loadorder.txt\" with --data DIR)\n";
        return false;
    }
    if (!std::filesystem::exists(aDirectory / kLoadOrderFileName, error))
    {
        aErr << kMessagePrefix << "no \"" << kLoadOrderFileName << "\" in the data directory "
             << Kestrel::ToUtf8(aDirectory) << '\n';
        return false;
    }
    return true;
}

// The message for a version that could not be read again to be compared; the exit status.
int ReportReadFailure(const VersionReadFailure& aFailure, std::ostream& aErr)
{
    aErr << kMessagePrefix << "cannot compare the records of " << NameText(aFailure.m_file)
         << " again: " << DescribeReadResult(aFailure.m_result) << '\n';
    return kExitFailure;
}

// Writes to the file at aPath, not to the tool's output stream, and replaces what the file held.
// Binary mode keeps line feeds unchanged on Windows.
int WritePageFile(const std::filesystem::path& aPath, const Kestrel::Vector<PluginData>& aLoadOrder,
                  const CleaningResult& aCleaning, const CleaningScan& aScan, const RecordCollection& aCollection,
                  std::ostream& aErr)
{
    std::ofstream page(aPath, std::ios::binary | std::ios::trunc);
    if (page)
        WritePage(page, aLoadOrder, aCleaning.m_files, aScan.Successions(), aCollection);
    // Closing writes out what is still buffered and can fail itself, so the stream is tested after
    // it. The same test catches a file that could not be opened.
    page.close();
    if (!page)
    {
        aErr << kMessagePrefix << "cannot write the page " << Kestrel::ToUtf8(aPath) << '\n';
        return kExitFailure;
    }
    return kExitSuccess;
}

// Why the load gave nothing, after the loader's own lines; the exit status.
int ReportLoadFailure(const ESLoader& aLoader, std::ostream& aErr)
{
    const LoadFailure& failure = aLoader.GetFailure();
    // A missing plugins file is something the user can correct with an option, so it ends in the
    // usage status; other reasons end in the failure status.
    if (failure.m_reason != LoadFailure::Reason::kNoPluginsFile)
    {
        aErr << kMessagePrefix << "the loader could not read the load order in "
             << Kestrel::ToUtf8(aLoader.GetDirectory()) << '\n';
        return kExitFailure;
    }
    aErr << kMessagePrefix << "no plugins file";
    if (!failure.m_path.empty())
        aErr << ": looked for " << Kestrel::ToUtf8(failure.m_path);
    aErr << "\n(give the game's Plugins.txt with --plugins FILE)\n";
    return kExitUsage;
}

// The steps depend on their order: path checks, callbacks, load, second reading, output. Each
// failure returns early, before anything has been written to aOut.
int Dump(const Options& aOptions, std::ostream& aOut, std::ostream& aErr, bool aShowProgress)
{
    ESLoader loader = MakeLoader(aOptions);
    // A program of its own with the default allocator: the stores may run beside the walk.
    loader.SetStoreThread(true);
    const std::filesystem::path& directory = loader.GetDirectory();
    // With a game folder, the directory tested for Data is the one the loader derived from it;
    // without one, the loader's directory itself must hold the load order file.
    if (aOptions.m_gameDirectory ? !CheckGameDirectory(*aOptions.m_gameDirectory, directory, aErr)
                                 : !CheckDataDirectory(directory, aErr))
        return kExitFailure;

    // This and the three optionals below are declared outside the branches that fill them, because
    // the callbacks capture them by reference and run later, during the load.
    std::optional<ProgressMeter> progress;
    if (aShowProgress)
    {
        progress.emplace(aErr).Start(directory);
        loader.SetProgressCallback(
            [&progress](const LoadProgress& aProgress) {
                progress->Update(aProgress.m_filesDone, aProgress.m_filesListed, aProgress.m_bytesRead);
            },
            ProgressMeter::kWalkStep);
    }
    // Only these views look at every record as it is read.
    std::optional<OverrideLog> overrides;
    std::optional<RecordHistory> history;
    std::optional<CleaningScan> cleaning;
    // The mode has a single value, so at most one of these branches sets the observer and none
    // replaces another's.
    if (aOptions.m_mode == OutputMode::kOverrides)
    {
        overrides.emplace();
        loader.SetRecordObserver([&overrides](const ObservedRecord& aRecord) { overrides->Observe(aRecord); });
    }
    if (aOptions.m_mode == OutputMode::kHistory)
    {
        history.emplace(loader.GetLoadOrder(), aOptions.m_selection.m_formIds);
        loader.SetRecordObserver([&history](const ObservedRecord& aRecord) { history->Observe(aRecord); });
    }
    // The HTML page is built from the same scan as the cleaning report, so both modes need the
    // observer and the manifest.
    const bool cleans = aOptions.m_mode == OutputMode::kCleaning || aOptions.m_mode == OutputMode::kHtml;
    if (cleans)
    {
        cleaning.emplace();
        loader.SetRecordObserver([&cleaning](const ObservedRecord& aRecord) { cleaning->Observe(aRecord); });
    }
    // The cleaning counts take each file's CRC-32 from the manifest.
    loader.SetManifest(aOptions.m_mode == OutputMode::kManifest || cleans);
    loader.SetIndexOnly(aOptions.m_indexOnly);

    Kestrel::UniquePtr<RecordCollection> collection;
    LogTally log;
    {
        // The log object lives just as long as the load; its tally is taken out before the block
        // ends because the summary and the report need it later.
        const LoadLog loadLog(progress ? &*progress : nullptr);
        collection = loader.BuildRecordCollection();
        log = loadLog.GetTally();
    }
    if (!collection)
    {
        // The progress line has no line end, so it is blanked first; otherwise the message would
        // start behind it.
        if (progress)
            progress->Clear();
        return ReportLoadFailure(loader, aErr);
    }
    if (progress)
        progress->Finish(loader.GetLoadOrder().size(), collection->m_allRecords.size());

    // What the summaries of the versions did not decide is read again, now.
    CleaningResult cleaned;
    // At most one of the three is set, so unread holds that view's result. This has to follow the
    // load, as the reader works on the finished collection.
    if (overrides || history || cleaning)
    {
        RecordReader reader(*collection);
        std::optional<VersionReadFailure> unread;
        if (overrides)
            unread = overrides->Finish(reader);
        if (history)
            unread = history->Finish(reader);
        if (cleaning)
        {
            cleaned = cleaning->Finish(loader.GetLoadOrder(), loader.GetManifest(), reader);
            // The cleaning scan hands back its failure inside the result, where the other two
            // return it directly.
            unread = cleaned.m_failure;
        }
        if (unread)
            return ReportReadFailure(*unread, aErr);
    }

    // Whether a type is well formed is known before the load; whether the load order
    // holds it only now, and a type it lacks selects nothing.
    const std::vector<uint32_t> absentTypes = FindUnknownTypes(aOptions.m_selection, *collection);
    // This is a note only: the run goes on and the exit status does not change.
    if (!absentTypes.empty())
        aErr << kMessagePrefix << "no record of the load order has the type " << TypeList(absentTypes)
             << " (its types: " << TypeList(IndexedTypes(*collection)) << ")\n";

    // The optionals dereferenced below are filled under the same mode above, so each case finds
    // its own set.
    switch (aOptions.m_mode)
    {
    case OutputMode::kCounts:
        WriteCountsDocument(aOut, loader.GetLoadOrder(), *collection);
        break;
    case OutputMode::kJson:
        WriteDocument(aOut, loader.GetLoadOrder(), *collection, aOptions.m_selection);
        break;
    case OutputMode::kOverrides:
        WriteOverridesDocument(aOut, loader.GetLoadOrder(), *overrides, *collection);
        break;
    case OutputMode::kHistory:
        history->Write(aOut);
        break;
    case OutputMode::kManifest:
        WriteManifestDocument(aOut, loader.GetManifest());
        break;
    case OutputMode::kCleaning:
        if (aOptions.m_asJson)
            WriteCleaningDocument(aOut, cleaned.m_files);
        else
            WriteCleaningLines(aOut, cleaned.m_files);
        break;
    case OutputMode::kHtml:
        // Returns at once, since the page went to its own file and aOut received nothing to flush.
        return WritePageFile(aOptions.m_htmlFile, loader.GetLoadOrder(), cleaned, *cleaning, *collection, aErr);
    // Run handles this mode before it calls Dump; the case only completes the switch.
    case OutputMode::kCompare:
        break;
    case OutputMode::kSummary:
        WriteSummary(aOut, directory, loader.GetLoadOrder(), *collection, log);
        break;
    case OutputMode::kReport:
        WriteReport(aOut, directory, loader.GetLoadOrder(), *collection, log, aOptions.m_selection);
        break;
    }

    // Buffered output may fail only when it is flushed, on a full disk for instance, so the state
    // is tested afterwards and a cut-off document does not end in success.
    aOut.flush();
    if (!aOut)
    {
        aErr << kMessagePrefix << "cannot write the output\n";
        return kExitFailure;
    }
    return kExitSuccess;
}
} // namespace

int Run(int aArgc, const char* const* aArgv, std::ostream& aOut, std::ostream& aErr, bool aShowProgress)
{
    int status = kExitSuccess;
    // No options means that the run ends here, with the status the parser set through its last
    // argument.
    const std::optional<Options> options = ParseOptions(aArgc, aArgv, aOut, aErr, status);
    if (!options)
        return status;

    // The loader throws nothing of its own; file-system and allocation failures of
    // the standard library pass through it.
    try
    {
        // Comparing needs only the two manifest files, so no loader is made.
        if (options->m_mode == OutputMode::kCompare)
            return CompareManifestFiles(options->m_comparedA, options->m_comparedB, options->m_asJson, aOut, aErr);
        return Dump(*options, aOut, aErr, aShowProgress);
    }
    catch (const std::filesystem::filesystem_error& error)
    {
        // By now Dump's locals are destroyed, and the meter's destructor has blanked a progress
        // line still drawn, so the message starts on a clean line. Both handlers go on to the
        // failure status below; exceptions of other types reach the caller.
        aErr << kMessagePrefix << "cannot read the data: " << error.what() << '\n';
    }
    catch (const std::bad_alloc&)
    {
        aErr << kMessagePrefix << "out of memory\n";
    }
    return kExitFailure;
}
} // namespace PluginDump
