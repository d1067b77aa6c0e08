// plugin_dump: shows what a load order holds and what the plugin loader made of it.
// Standard output carries only the report or the JSON; everything else, the
// loader's log lines included, goes to standard error.

#include <plugin_dump/PluginDump.h>
#include <plugin_dump/Terminal.h>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <utility>

int main(int aArgc, char** aArgv)
{
    PluginDump::UseBinaryMode(stdout);
    PluginDump::UseBinaryMode(stderr);
    // "plugin_dump: error: ...", like the program's own messages; colour only on a terminal.
    auto logger = spdlog::stderr_color_mt("plugin_dump");
    // Lines end in "\n" on every system, as the rest of the output does.
    logger->set_formatter(
        std::make_unique<spdlog::pattern_formatter>("%n: %^%l%$: %v", spdlog::pattern_time_type::local, "\n"));
    spdlog::set_default_logger(std::move(logger));
    std::ios::sync_with_stdio(false);
    return PluginDump::Run(aArgc, aArgv, std::cout, std::cerr, PluginDump::IsTerminal(stderr));
}
