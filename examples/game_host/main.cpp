// game_host: loads the data directory named on the command line, prints what its load
// order holds, then runs the remaining arguments as console lines against a registry
// that knows one setting and one command of this program:
//
//     game_host DATA_DIR "/world 60" "/set world:show_meshes true" "/world 60"
//
// Exit status: 0, 1 when the data cannot be loaded or a line is rejected, 2 on usage.

#include <console/ConsoleRegistry.h>
#include <console/Setting.h>
#include <es_loader/ESLoader.h>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace
{
// Announces itself at start-up; the registry binds it when it is built.
Console::Setting<bool> s_showMeshes("world:show_meshes", "Show how many navigation meshes a world has", false);

void PrintCounts(const ESLoader& aLoader, const RecordCollection& aRecords)
{
    std::printf("%zu files in the load order, %zu records\n", aLoader.GetLoadOrder().size(),
                aRecords.m_allRecords.size());
    std::printf("NPCs %zu, containers %zu, placed references %zu, worlds %zu, navigation meshes %zu\n",
                aRecords.m_npcs.size(), aRecords.m_containers.size(), aRecords.m_objectReferences.size(),
                aRecords.m_worlds.size(), aRecords.m_navMeshes.size());
}

// "/world ID" names the loaded world of that form id (decimal).
void RegisterWorldCommand(Console::ConsoleRegistry& aConsole, const RecordCollection& aRecords,
                          std::shared_ptr<spdlog::logger> aOutput)
{
    aConsole.RegisterCommand<int64_t>(
        "world", "Name a loaded world, e.g. \"/world 60\"", [&aRecords, aOutput](Console::ArgStack& aArgs) {
            const auto formId = static_cast<uint32_t>(aArgs.Pop<int64_t>());
            const auto world = aRecords.m_worlds.find(formId);
            if (world == aRecords.m_worlds.end())
            {
                aOutput->warn("No world 0x{:X}", formId);
                return;
            }
            const std::string_view name = world->second.m_editorId;
            if (!s_showMeshes.Get())
            {
                aOutput->info("world 0x{:X}: {}", formId, name);
                return;
            }
            aOutput->info("world 0x{:X}: {}, {} navigation meshes", formId, name, world->second.m_navMeshRefs.size());
        });
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: game_host DATA_DIR [CONSOLE_LINE...]\n");
        return 2;
    }

    // The loader reports on the default logger; only its problems are of interest here.
    spdlog::default_logger()->set_level(spdlog::level::warn);
    ESLoader loader(argv[1]);
    const auto records = loader.BuildRecordCollection();
    if (!records)
        return 1;
    PrintCounts(loader, *records);

    // Console messages for the player: the text alone, on standard output.
    const auto output = spdlog::stdout_logger_mt("console");
    output->set_pattern("%v");
    Console::ConsoleRegistry console("console");
    RegisterWorldCommand(console, *records, output);

    int status = 0;
    for (int i = 2; i < argc; ++i)
    {
        if (console.TryExecuteCommand(argv[i]) == Console::ExecuteResult::kRejected)
            status = 1;
        while (console.ProcessQueuedCommand())
        {
        }
    }
    return status;
}
