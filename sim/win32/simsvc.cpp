// simsvc: the simulated BIOS driver's service.
//   simsvc [-n NAME] install SYSPATH | start | stop | delete
// Ends with 0, or with the Win32 error code of the failed step (also printed).
#include "service.h"

#include <cstdio>
#include <cstring>

static int usage()
{
    std::fprintf(stderr, "usage: simsvc [-n NAME] install SYSPATH | start | stop | delete\n");
    return 87;
}

int main(int argc, char **argv)
{
    const char *name = SIM_SERVICE_NAME;
    int i = 1;
    if (argc > 2 && std::strcmp(argv[1], "-n") == 0) {
        name = argv[2];
        i = 3;
    }
    if (i >= argc)
        return usage();
    const char *op = argv[i];
    uint32_t rc;
    if (std::strcmp(op, "install") == 0 && argc == i + 2)
        rc = simServiceInstall(name, argv[i + 1]);
    else if (std::strcmp(op, "start") == 0 && argc == i + 1)
        rc = simServiceStart(name);
    else if (std::strcmp(op, "stop") == 0 && argc == i + 1)
        rc = simServiceStop(name);
    else if (std::strcmp(op, "delete") == 0 && argc == i + 1)
        rc = simServiceDelete(name);
    else
        return usage();
    if (rc != 0)
        std::fprintf(stderr, "simsvc: %s %s failed: error %lu\n", op, name, static_cast<unsigned long>(rc));
    return static_cast<int>(rc);
}
