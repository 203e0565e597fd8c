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
    o.commandArgs.push_back(argv[0]);
    for (int i = 1; i < argc; i++) {
        // The password's own value is a value, whatever it reads.
        bool papValue = o.papAt != 0 && i == o.papAt + 1;
        bool flag = sameText(argv[i], "/ifneeded") || sameText(argv[i], "/installercodes");
        bool named = sameText(argv[i], "/report") || sameText(argv[i], "/log");
        if (!papValue && (flag || named)) {
            bool &on = sameText(argv[i], "/ifneeded") ? o.ifNeeded : o.installerCodes;
            const char *&file = sameText(argv[i], "/report") ? o.reportFile : o.logFile;
            bool twice = flag ? on : file != nullptr;
            const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
            if (o.badSwitchAt == 0 && (twice || (named && (!value || !value[0])))) {
                o.badSwitchAt = i;
                o.badSwitchTwice = twice;
            }
            if (flag)
                on = true;
            else if (!twice && value && value[0])
                file = value;
            if (named && value)
                i++;
            continue;
        }
        o.commandArgs.push_back(argv[i]);
        if (o.papAt == 0 && sameText(argv[i], "/pap")) {
            o.papAt = i;
            o.password = i + 1 < argc ? argv[i + 1] : nullptr;
        }
        if (o.firstEmpty == 0 && argv[i][0] == 0)
            o.firstEmpty = i;
        if (o.first == FIRST_CONTROL_FILE && o.fileAfterControlFile == 0 && !papValue &&
            sameText(argv[i], "/file"))
            o.fileAfterControlFile = i;
    }
    return o;
}
