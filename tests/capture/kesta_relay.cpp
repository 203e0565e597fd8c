// Stands in the folder as kesta<id>.exe in front of the real one
// (kesta-real.exe): appends the command line it was started with, as the
// system gave it, to command_lines.txt, then runs the real kesta with the
// same arguments and ends with its code. What a process monitor would see.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "os.h"

int main(int argc, char **argv)
{
    std::string line;
#ifdef _WIN32
    line = GetCommandLineA();
#else
    for (int i = 0; i < argc; i++)
        line += std::string(i ? " " : "") + argv[i];
#endif
    FILE *log = fopen("command_lines.txt", "ab");
    if (log) {
        fprintf(log, "%s\n", line.c_str());
        fclose(log);
    }
    std::vector<const char *> args(argv, argv + argc);
    args[0] = "kesta-real.exe";
    uint32_t code = 1;
    if (osRunProgram("kesta-real.exe", args.data(), argc, &code) != 0)
        return 99;
    return (int)code;
}
