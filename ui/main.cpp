// linkvane: the program's main routine. One window; closing it ends every tunnel and the program.
#include "common/PrivateMemory.h"
#include "ui/Program.h"

int main(int argc, char** argv)
{
    // The window holds the password that is typed into it.
    linkvane::keepMemoryPrivate();
    return linkvane::ui::runProgram(argc, argv);
}
