/* Stands in for an installer: records its arguments, one per line, in the
   file named by VELMORA_ARGS_FILE, and exits. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    const char* path = getenv("VELMORA_ARGS_FILE");
    if (!path)
        return 2;
    FILE* out = fopen(path, "w");
    if (!out)
        return 3;
    for (int i = 1; i < argc; ++i)
        fprintf(out, "%s\n", argv[i]);
    return fclose(out) == 0 ? 0 : 4;
}
