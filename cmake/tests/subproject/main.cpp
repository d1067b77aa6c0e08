// Configured, not built, by the subproject test: its compile line is what is checked.
#include <console/ConsoleRegistry.h>
#include <es_loader/ESLoader.h>

int main()
{
    ESLoader loader;
    return loader.BuildRecordCollection() ? 0 : 1;
}
