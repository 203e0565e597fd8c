// Temporary files next to a user's file: a name left by a run that died is
// taken back by the next run that holds the lock all its writers hold.
#include "os.h"

#include <stdio.h>
#include <string.h>

static size_t lastPartLength(const char *path)
{
    const char *last = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            last = p + 1;
    return strlen(last);
}

int osCreateTemporary(const char *path, int reclaim, FILE **f, char *why, size_t whySize)
{
    *f = NULL;
    if (whySize)
        why[0] = 0;
    if (lastPartLength(path) > OS_NAME_MAX)
        return OS_TEMPORARY_TOO_LONG;
    *f = osCreateExclusive(path);
    if (!*f && reclaim) {
        // Only what the creation saw is worth telling; a failed removal of
        // nothing (the name was free) says nothing new.
        snprintf(why, whySize, "%s", osLastErrorText());
        if (remove(path) == 0)
            *f = osCreateExclusive(path);
        else
            return OS_TEMPORARY_FAILED;
    }
    if (!*f) {
        snprintf(why, whySize, "%s", osLastErrorText());
        return OS_TEMPORARY_FAILED;
    }
    return OS_TEMPORARY_CREATED;
}
