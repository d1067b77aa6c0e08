// console_shell: a console for a person to type into, hosted the way a game hosts it.
#include <console_shell/Platform.h>
#include <console_shell/Program.h>

int main(int aArgc, char** aArgv)
{
    ConsoleShell::UseBinaryOutput();
    return ConsoleShell::Run(aArgc, aArgv);
}
