#include "src/program/start.h"

// The program's entry: everything happens in run, which never returns.
static void program_start(int argc, char** argv)
{
    velmora::run(argc, argv);
}

int main(int argc, char** argv)
{
    program_start(argc, argv);
}
