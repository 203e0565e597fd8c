// smbus_devfixture add TAG [HARDWARE_ID...] | remove
// Adds a present device ROOT\ZEBTEST\TAG with the hardware ids given (none:
// no hardware-id property), or removes every such device.
#include "devfixture.h"

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc >= 3 && strcmp(argv[1], "add") == 0) {
        std::vector<std::string> ids(argv + 3, argv + argc);
        unsigned long e = addTestDevice(argv[2], ids);
        if (e)
            fprintf(stderr, "smbus_devfixture: add failed (%lu)\n", e);
        return e ? 1 : 0;
    }
    if (argc == 2 && strcmp(argv[1], "remove") == 0) {
        unsigned long e = removeTestDevices();
        if (e)
            fprintf(stderr, "smbus_devfixture: remove failed (%lu)\n", e);
        return e ? 1 : 0;
    }
    fprintf(stderr, "usage: smbus_devfixture add TAG [HARDWARE_ID...] | remove\n");
    return 2;
}
