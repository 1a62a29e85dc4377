// linkvane: the program's main routine. One window; closing it ends every tunnel and the program.
#include "ui/Program.h"

int main(int argc, char** argv)
{
    return linkvane::ui::runProgram(argc, argv);
}
