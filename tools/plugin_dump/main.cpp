// plugin_dump: shows what a load order holds and what the plugin loader made of it.
// Standard output carries only the report or the JSON; everything else, the
// loader's log lines included, goes to standard error.

#include <plugin_dump/PluginDump.h>
#include <plugin_dump/Terminal.h>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <iostream>

int main(int aArgc, char** aArgv)
{
    spdlog::set_default_logger(spdlog::stderr_color_mt("plugin_dump"));
    std::ios::sync_with_stdio(false);
    return PluginDump::Run(aArgc, aArgv, std::cout, std::cerr, PluginDump::IsTerminal(stderr));
}
