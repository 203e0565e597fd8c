#include "line_pieces.h"

#include <errno.h>
#include <stdio.h>

#include <new>

#include <sys/stat.h>

#include "biosservice.h"
#include "os.h"

static size_t fileSize(FILE *f)
{
#ifdef _WIN32
    struct _stat64 st;
    return _fstat64(_fileno(f), &st) == 0 && st.st_size > 0 ? (size_t)st.st_size : 0;
#else
    struct stat st;
    return fstat(fileno(f), &st) == 0 && st.st_size > 0 ? (size_t)st.st_size : 0;
#endif
}

bool readWholeFile(const char *name, bool asText, std::string &into)
{
    into.clear();
    FileOwner file(biosOpenForReading(name, asText ? "r" : "rb"));
    if (!file)
        return false;
    FILE *f = file.get();
    // One read straight into the text, through no buffer of the stream's
    // own. The size is only a first guess: a text stream may give fewer
    // bytes (line ends, Ctrl-Z), a device or a growing file more.
    setvbuf(f, NULL, _IONBF, 0);
    size_t want = fileSize(f) + 1;
    try {
        for (;;) {
            size_t at = into.size();
            into.resize(at + want);
            size_t got = fread(&into[at], 1, want, f);
            into.resize(at + got);
            if (got < want && ferror(f)) {
                // Part of a file is not the file: the run would go on
                // without the rest.
                int error = errno;
                into.clear();
                errno = error ? error : EIO;
                return false;
            }
            if (got < want)
                return true;
            want *= 2;
        }
    } catch (const std::bad_alloc &) {
        into.clear();
        errno = ENOMEM;
        return false;
    }
}
