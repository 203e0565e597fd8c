#include "options.h"

#include <string.h>

#include "tv_common.h"

TarvexOptions parseTarvexArguments(int argc, const char *const *argv)
{
    TarvexOptions o;
    o.args.assign(argv, argv + argc);
    for (int i = 0; i < argc; i++) {
        const char *a = argv[i];
        if ((a[0] == '/' || a[0] == '-') && (a[1] == 'v' || a[1] == 'V'))
            o.verbose = true;
    }
    if (argc < 2)
        return o;
    const char *first = argv[1];
    if (first[0] != 0 && first[0] != '/') {
        o.first = FIRST_CONTROL_FILE;
        o.controlFile = first;
    } else if (sameText(first, "/h"))
        o.first = FIRST_LIST;
    else if (strcmp(first, "/?") == 0)
        o.first = FIRST_USAGE;
    else
        o.first = FIRST_COMMANDS;
    for (int i = 1; i < argc; i++) {
        if (o.papAt == 0 && sameText(argv[i], "/pap")) {
            o.papAt = i;
            o.password = i + 1 < argc ? argv[i + 1] : nullptr;
        }
        if (o.firstEmpty == 0 && argv[i][0] == 0)
            o.firstEmpty = i;
        // The password's own value is a value, whatever it reads.
        bool papValue = o.papAt != 0 && i == o.papAt + 1;
        if (o.first == FIRST_CONTROL_FILE && o.fileAfterControlFile == 0 && !papValue &&
            sameText(argv[i], "/file"))
            o.fileAfterControlFile = i;
    }
    return o;
}
