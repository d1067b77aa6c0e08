/*
 * Gives Python the calls that load a data folder or a game installation and the read-only object
 * holding what came of it. Both calls build an ESLoader and hand it to one shared routine, which
 * sets the options, reads the files with the interpreter lock released and then reads again the
 * record versions left undecided. Options that were not asked for leave their parts of the result
 * empty, and the accessors for overrides and cleaning test for that before they answer. Failures
 * leave as Python exceptions: the error is set first, then thrown through C++ as
 * error_already_set.
 */
#include "Load.h"

#include "LogForwarding.h"
#include "Maps.h"
#include "NewReference.h"
#include "OnDemand.h"
#include "Overrides.h"
#include "Views.h"

#include <plugin_dump/Document.h>
#include <plugin_dump/ManifestFile.h>

#include <es_loader/ESLoader.h>
#include <es_loader/RecordReader.h>

#include <Kestrel/Files.h>

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace py = pybind11;

namespace KestrelPython
{
// Sets the current Python error and returns; the caller throws error_already_set afterwards. If
// building the error fails, Python's own error for that failure is set instead, so there is still
// something to throw. OSError called with an errno picks its subclass itself: ENOENT comes out as
// FileNotFoundError.
void SetOSError(int aErrno, const std::string& aMessage, const std::filesystem::path& aPath)
{
    // Log text may hold bytes that are no UTF-8. They are written as backslash escapes here, since
    // a strict decode would replace the real failure with a UnicodeDecodeError.
    PyObject* message = PyUnicode_DecodeUTF8(aMessage.data(), Py_ssize_t(aMessage.size()), "backslashreplace");
    if (!message)
        return;
    if (aPath.empty())
    {
        // "N" hands the reference to message over to the tuple, so message is not released
        // separately on this path.
        PyObject* arguments = Py_BuildValue("(iN)", aErrno, message);
        if (arguments)
        {
            // PyErr_SetObject takes a reference of its own, so the tuple is released right after.
            // The tuple is unpacked into the constructor's arguments, which makes errno and
            // strerror proper attributes.
            PyErr_SetObject(PyExc_OSError, arguments);
            Py_DECREF(arguments);
        }
        return;
    }
    // As os.fsdecode gives a name: bytes that are no UTF-8 as lone surrogates.
    const std::string name = Kestrel::ToUtf8(aPath);
    // For example, a stray byte 0xFF becomes U+DCFF, which os.fsencode turns back into the same
    // byte, so Python code can open the file by the name in the exception.
    PyObject* path = PyUnicode_DecodeUTF8(name.data(), Py_ssize_t(name.size()), "surrogateescape");
    PyObject* arguments = path ? Py_BuildValue("(iNN)", aErrno, message, path) : nullptr;
    if (!arguments)
    {
        Py_DECREF(message);
        return;
    }
    PyErr_SetObject(PyExc_OSError, arguments);
    Py_DECREF(arguments);
}

namespace
{
constexpr const char* kNoCollection = "the loader could not read the load order";

// The loader says why it gave no collection (ESLoader::GetFailure); its error lines
// are the message.
[[noreturn]] void RaiseLoadFailure(const LoadFailure& aFailure, std::string aMessage)
{
    // The loader may have logged no error line; the exception then still says something.
    if (aMessage.empty())
        aMessage = kNoCollection;
    // A missing collection without a stated reason is reported like a failed allocation, not as an
    // OSError, because there is no error code or path to give.
    if (aFailure.m_reason == LoadFailure::Reason::kNone || aFailure.m_reason == LoadFailure::Reason::kMemory)
    {
        PyErr_SetString(PyExc_MemoryError, aMessage.c_str());
        throw py::error_already_set();
    }
    // An error code of zero tests false, and EIO stands in for it: errno 0 would read as success.
    // An empty path is passed on as it is, and the exception then has no filename.
    SetOSError(aFailure.m_error ? aFailure.m_error.value() : EIO, aMessage, aFailure.m_path);
    throw py::error_already_set();
}

// The reference points into the object that Python owns, so it is good just as long as aSelf is
// alive. An object of another type makes the cast throw.
LoadResult& ResultOf(const py::object& aSelf)
{
    return aSelf.cast<LoadResult&>();
}

// A property giving a RecordMap over the map aGet(collection) gives.
template <auto aGet> py::object MapProperty(const py::object& aSelf)
{
    // The collection is dereferenced without a test, which holds because Run returns no result
    // without one. aGet is a template argument, so each map gets a getter of its own that needs no
    // captured state.
    return Steal(NewRecordMap(aSelf.ptr(), aGet(*ResultOf(aSelf).m_collection)));
}

py::tuple Entries(const py::object& aSelf)
{
    // Each view is given the address of an element in the result's own vector, along with the
    // result object. The vector must therefore not grow or be replaced once Run has filled it.
    // Every access builds a new tuple, which is empty for an empty load order.
    const Kestrel::Vector<PluginData>& entries = ResultOf(aSelf).m_entries;
    py::tuple views(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        views[i] = Steal(NewView(ViewType<PluginData>::s_type, &entries[i], {aSelf.ptr(), 0}));
    return views;
}

// Goes through the dump's JSON so that names and numbers cannot drift apart from what the dump
// writes. A value that is no number would make get throw.
py::dict Counts(const LoadResult& aResult)
{
    const PluginDump::Json json = PluginDump::CountsToJson(*aResult.m_collection);
    py::dict counts;
    for (const auto& [key, value] : json.items())
        counts[py::str(key)] = value.get<uint64_t>();
    return counts;
}

// Returns its argument so that it can stand inside the call that needs the overrides. The log
// exists exactly when the load was asked to follow them, so a load that found none passes and a
// load that did not look raises ValueError.
const LoadResult& WithOverrides(const LoadResult& aResult)
{
    if (!aResult.m_overrides)
        throw py::value_error("this load did not follow overrides: load it with kestrel.load(..., overrides=True)");
    return aResult;
}

// The document plugin_dump --cleaning --json writes, as Python values.
py::dict CleaningDocument(const LoadResult& aResult)
{
    if (!aResult.m_cleaning)
        throw py::value_error("this load did not look for what a cleaning would find: load it with "
                              "kestrel.load(..., cleaning=True)");
    py::list files;
    for (const FileCleaning& cleaning : *aResult.m_cleaning)
    {
        py::list ids;
        for (const uint32_t formId : cleaning.m_itmFormIds)
            ids.append(formId);
        py::dict file;
        file["file"] = Steal(FileNameToPython(std::string_view(cleaning.m_file.data(), cleaning.m_file.size())));
        // The test is for a checksum being there, not for its value, so a CRC-32 of 0 is still
        // given as text and None means that there is none. The cast to py::object gives both
        // branches one type.
        file["crc32"] = cleaning.m_crc32 ? py::object(py::str(PluginDump::Crc32Text(*cleaning.m_crc32))) : py::none();
        file["itm"] = cleaning.m_itm;
        file["udr"] = cleaning.m_udr;
        file["nav"] = cleaning.m_nav;
        file["itmFormIds"] = ids;
        files.append(file);
    }
    py::dict document;
    document["files"] = files;
    return document;
}

// Loads with aLoader, made for a data folder or a game installation; aDecode false reads
// the record index alone.
std::unique_ptr<LoadResult> Run(ESLoader& aLoader, bool aThreads, const py::object& aProgress, bool aOverrides,
                                std::vector<uint32_t> aHistory, bool aCleaning, bool aDecode)
{
    // Checked before any file is read, so a wrong argument fails at once and not in the middle of
    // a load.
    if (!aProgress.is_none() && !PyCallable_Check(aProgress.ptr()))
        throw py::type_error("progress must be callable, or None");

    // Whatever must outlive the loader is put in here, since both callers drop their loader on
    // return. An exception on the way out frees the partly filled result.
    auto result = std::make_unique<LoadResult>();
    result->m_directory = aLoader.GetDirectory();
    aLoader.SetStoreThread(aThreads);
    aLoader.SetIndexOnly(!aDecode);
    // Every version an override replaced can then be read again.
    aLoader.SetKeepVersions(aOverrides);
    if (aOverrides)
        result->m_overrides = std::make_unique<PluginDump::OverrideLog>();
    // An empty list leaves m_followed null, which the later steps take as nothing to follow. The
    // test has to come before the move, which gives the list away.
    if (!aHistory.empty())
        result->m_followed = std::make_unique<FollowedRecords>(std::move(aHistory));
    // Kept on the stack, unlike the other two followers: just the files it finds go into the
    // result, not the scan itself.
    std::optional<CleaningScan> cleaning;
    if (aCleaning)
    {
        cleaning.emplace();
        // For each file's CRC-32.
        aLoader.SetManifest(true);
    }
    if (aOverrides || result->m_followed || aCleaning)
    {
        // The lambda holds plain pointers. They stay good during the load because result and
        // cleaning live until Run returns, and neither may be reset or filled anew before then. It
        // runs while the interpreter lock is released, so nothing in it may touch a Python object.
        // With no follower wanted, no observer is set and the load is spared a call per record.
        aLoader.SetRecordObserver([overrides = result->m_overrides.get(), followed = result->m_followed.get(),
                                   scan = cleaning ? &*cleaning : nullptr](const ObservedRecord& aRecord) {
            if (overrides)
                overrides->Observe(aRecord);
            if (followed)
                followed->Observe(aRecord);
            if (scan)
                scan->Observe(aRecord);
        });
    }

    // Declared outside the unlocked blocks because its lines are passed on just where the lock is
    // held: in the progress callback and after each block.
    ForwardedLog log;
    if (!aProgress.is_none())
    {
        // A Python exception the callback raises passes through the loader, which stops.
        aLoader.SetProgressCallback([&log, &aProgress](const LoadProgress& aLoad) {
            // The build runs without the lock, so it is taken back for as long as the callback
            // needs it. Calling into Python without it is undefined.
            const py::gil_scoped_acquire lock;
            // Passed on before the progress call, so the lines logged so far reach Python ahead of
            // the step they belong to.
            log.Emit();
            aProgress(aLoad.m_filesDone, aLoad.m_filesListed, aLoad.m_bytesRead);
        });
    }
    {
        // The inner block ends the release before the log is emitted. The lock is also taken back
        // when an exception leaves the build, such as one raised by the progress callback.
        const py::gil_scoped_release unlocked;
        result->m_collection = aLoader.BuildRecordCollection();
    }
    log.Emit();
    if (!result->m_collection)
        RaiseLoadFailure(aLoader.GetFailure(), log.Errors());
    result->m_entries = aLoader.GetLoadOrder();
    // Has to exist before the Finish calls below, which read versions again through it.
    result->m_reader = std::make_unique<RecordReader>(*result->m_collection, ForwardingLogger());
    // What the summaries of the versions did not decide is read again, now.
    std::optional<VersionReadFailure> unread;
    {
        const py::gil_scoped_release unlocked;
        // The first failure ends the chain: each later step runs just when unread is still empty,
        // so the error raised below is the earliest one.
        if (result->m_overrides)
            unread = result->m_overrides->Finish(*result->m_reader);
        if (result->m_followed && !unread)
            unread = result->m_followed->Finish(*result->m_reader);
        if (cleaning && !unread)
        {
            // Needs the manifest that was switched on above together with the scan; without it
            // there would be no checksums to report.
            CleaningResult cleaned = cleaning->Finish(aLoader.GetLoadOrder(), aLoader.GetManifest(), *result->m_reader);
            unread = cleaned.m_failure;
            result->m_cleaning = std::move(cleaned.m_files);
        }
    }
    log.Emit();
    // Raised after the block, where the lock is held again. The whole result is dropped, including
    // the parts that had finished, so Python does not get a load with half its comparisons made.
    if (unread)
    {
        SetFileReadError(unread->m_file, unread->m_path, unread->m_result);
        throw py::error_already_set();
    }
    return result;
}

std::unique_ptr<LoadResult> Load(const std::filesystem::path& aDirectory, bool aThreads, const py::object& aProgress,
                                 bool aOverrides, std::vector<uint32_t> aHistory, bool aCleaning, bool aDecode)
{
    ESLoader loader(aDirectory);
    return Run(loader, aThreads, aProgress, aOverrides, std::move(aHistory), aCleaning, aDecode);
}

std::unique_ptr<LoadResult> LoadGame(const std::filesystem::path& aGame,
                                     const std::optional<std::filesystem::path>& aPlugins, bool aThreads,
                                     const py::object& aProgress, bool aOverrides, std::vector<uint32_t> aHistory,
                                     bool aCleaning, bool aDecode)
{
    // No plugins argument becomes an empty path, which leaves finding the plugins file to the
    // loader.
    ESLoader loader(GameInstallation{aGame, aPlugins.value_or(std::filesystem::path())});
    return Run(loader, aThreads, aProgress, aOverrides, std::move(aHistory), aCleaning, aDecode);
}

const char* const kLoadDoc = R"(Loads the data folder data_dir (str or os.PathLike): its "loadorder.txt" and the
files it names. The interpreter lock is released while the files are read.

threads: store the records on a second thread while this one reads (faster on a
    machine with a core to spare).
progress: called as progress(files_done, files_listed, bytes_read) on the calling
    thread, before the first file and after each entry; an exception it raises stops
    the load and passes out of load().
overrides: also follow every definition of every record (a hash of each payload),
    for LoadOrder.overrides() and LoadOrder.history(); slower.
history: form ids whose every version to keep, decoded, for LoadOrder.history().
cleaning: also find what a cleaning would (ITM, UDR, NAV) and each file's CRC-32, for
    LoadOrder.cleaning().
decode: False reads only the record index (every record's header, file and place):
    no record is decoded, the decoded maps stay empty; records read again on demand.

Raises FileNotFoundError when the folder or its "loadorder.txt" is missing, another
OSError when either cannot be read ("loadorder.txt" is also refused when it is no
regular file, or larger than 16 MiB or 65,536 entries), MemoryError when the collection
cannot be allocated; the message is the loader's. With overrides, history or cleaning,
OSError (errno ESTALE) when a file whose records are compared again after the load
changed since it was read.)";

const char* const kLoadGameDoc = R"(Loads the game installation game_dir (str or os.PathLike) as the game does: the
data folder is its "Data" (found ignoring case), the load order the game's own: the
official masters, the Creation Club files of "Skyrim.ccc", then the active lines (*)
of the plugins file, masters before plugins. The plugins file is plugins (str or
os.PathLike), else the game's own: on Windows in %LOCALAPPDATA%\Skyrim Special Edition,
elsewhere in the same folder of the game's Proton prefix,
<library>/steamapps/compatdata/489830/pfx/drive_c/users/steamuser/AppData/Local, for a
game folder <library>/steamapps/common/<game>. The keywords are those of load().

Raises FileNotFoundError when the game folder has no "Data" or the plugins file is not
found (filename: where it was looked for, None when that cannot be told), another
OSError when a list file cannot be read or, as load() does, when a file compared again
changed since it was read; MemoryError as load() does.)";
} // namespace

void BindLoad(py::module_& aModule)
{
    // Turns a filesystem_error that reaches the binding layer into an OSError with its errno and
    // filename. Other exceptions pass out of the rethrow uncaught, and pybind11 then tries its
    // next translator. Without this one, a filesystem_error would end as a plain RuntimeError.
    py::register_exception_translator([](std::exception_ptr aException) {
        try
        {
            if (aException)
                std::rethrow_exception(aException);
        }
        catch (const std::filesystem::filesystem_error& error)
        {
            SetOSError(error.code().value(), error.what(), error.path1());
        }
    });

    // No constructor is bound, so Python code gets a LoadOrder from the two load functions alone.
    // They return a unique_ptr, the holder pybind11 uses by default, so the Python object takes
    // over the result and frees it.
    py::class_<LoadResult>(
        aModule, "LoadOrder",
        "What kestrel.load (or load_game) made of a data folder: its load order and records. Read-only.")
        .def_property_readonly(
            "data_dir", [](const LoadResult& aResult) { return aResult.m_directory; }, "The data folder.")
        .def_property_readonly("entries", &Entries, "The accepted entries of the load order, in order.")
        .def_property_readonly("counts", &Counts, "The number of records of each map, keyed as the dump's counts.")
        .def_property_readonly(
            "records",
            &MapProperty<[](const RecordCollection& aCollection) -> const auto& { return aCollection.m_allRecords; }>,
            "Every record's header, by form id.")
        .def_property_readonly("object_refs", &MapProperty<[](const RecordCollection& aCollection) -> const auto& {
                                   // The written return type matters here and in the lambdas like
                                   // it: plain deduction would return the map by value, and the
                                   // getter would work on a temporary copy.
                                   return aCollection.m_objectReferences;
                               }>,
                               "Placed objects (REFR) by form id.")
        .def_property_readonly(
            "climates",
            &MapProperty<[](const RecordCollection& aCollection) -> const auto& { return aCollection.m_climates; }>,
            "Climates (CLMT) by form id.")
        .def_property_readonly(
            "npcs", &MapProperty<[](const RecordCollection& aCollection) -> const auto& { return aCollection.m_npcs; }>,
            "Actors (NPC_) by form id.")
        .def_property_readonly(
            "containers",
            &MapProperty<[](const RecordCollection& aCollection) -> const auto& { return aCollection.m_containers; }>,
            "Containers (CONT) by form id.")
        .def_property_readonly(
            "game_settings",
            &MapProperty<[](const RecordCollection& aCollection) -> const auto& { return aCollection.m_gameSettings; }>,
            "Game settings (GMST) by form id.")
        .def_property_readonly(
            "worlds",
            &MapProperty<[](const RecordCollection& aCollection) -> const auto& { return aCollection.m_worlds; }>,
            "World spaces (WRLD) by form id.")
        .def_property_readonly(
            "navmeshes",
            &MapProperty<[](const RecordCollection& aCollection) -> const auto& { return aCollection.m_navMeshes; }>,
            "Navigation meshes (NAVM) by form id.")
        .def_property_readonly(
            "editor_ids", [](const py::object& aSelf) { return Steal(EditorIds(aSelf.ptr())); },
            "Every editor id to its record's form id, ASCII case ignored (read from the files on first use).")
        .def(
            "references_in",
            [](const py::object& aSelf, uint32_t aCell) { return Steal(ReferencesIn(aSelf.ptr(), aCell)); },
            py::arg("cell_id"),
            "The form ids of the placed records that stand in the cell cell_id, ascending (every cell's are read "
            "from the files in one pass on first use).")
        .def(
            "overrides", [](const LoadResult& aResult) { return OverridesDocument(WithOverrides(aResult)); },
            "The document plugin_dump --overrides writes, as Python values (needs load(..., overrides=True)).")
        .def(
            "history", [](const LoadResult& aResult, uint32_t aFormId) { return History(aResult, aFormId); },
            py::arg("form_id"),
            "Every definition of form_id in the order read, the last the winner: a dict each, as in the "
            "overrides document, with the version's record when the load followed form_id (needs load(..., "
            "history=[form_id]) or load(..., overrides=True)).")
        .def("cleaning", &CleaningDocument,
             "The document plugin_dump --cleaning --json writes, as Python values: per entry its CRC-32 and "
             "its ITM, UDR and NAV counts, with the ITM form ids (needs load(..., cleaning=True)).")
        .def("__repr__", [](const LoadResult& aResult) {
            // The directory is cast to a pathlib path and shown by its repr, giving for example
            // "<kestrel.LoadOrder of 3 entries, 12 records from PosixPath('/data')>".
            return py::str("<kestrel.LoadOrder of {} entries, {} records from {!r}>")
                .format(aResult.m_entries.size(), aResult.m_collection->m_allRecords.size(),
                        py::cast(aResult.m_directory));
        });

    // The names are matched to Load's parameters by position, so both lists must keep the same
    // order. Everything after data_dir has to be given by name. The call itself keeps the lock,
    // because Run handles Python objects before and after it reads.
    aModule.def("load", &Load, py::arg("data_dir"), py::kw_only(), py::arg("threads") = true,
                py::arg("progress") = py::none(), py::arg("overrides") = false,
                py::arg("history") = std::vector<uint32_t>(), py::arg("cleaning") = false, py::arg("decode") = true,
                kLoadDoc);
    // plugins comes before the keyword-only mark, so it may also be given as the second positional
    // argument.
    aModule.def("load_game", &LoadGame, py::arg("game_dir"), py::arg("plugins") = py::none(), py::kw_only(),
                py::arg("threads") = true, py::arg("progress") = py::none(), py::arg("overrides") = false,
                py::arg("history") = std::vector<uint32_t>(), py::arg("cleaning") = false, py::arg("decode") = true,
                kLoadGameDoc);
}
} // namespace KestrelPython

namespace KestrelPython
{
// The pointer is borrowed: no reference is taken, so the caller must keep aOwner alive while it
// uses the result. Unlike ResultOf, it can be called from other sources.
LoadResult& LoadOf(PyObject* aOwner)
{
    return py::handle(aOwner).cast<LoadResult&>();
}
} // namespace KestrelPython
