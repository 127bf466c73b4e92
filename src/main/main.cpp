#include "src/program/start.h"

// The program's entry: everything happens in run, which never returns.
// The name is kept on purpose: it is the entry routine's name that stack
// traces and crash reports of every version show, and what their readers
// search for.
static void program_start(int argc, char** argv)
{
    velmora::run(argc, argv);
}

int main(int argc, char** argv)
{
    program_start(argc, argv);
}
