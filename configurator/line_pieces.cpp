// Whole-file reads for the configurator's text files.
#include "line_pieces.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <sys/stat.h>


#include "tv_common.h"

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

bool readWholeText(const char *name, TextBytes &into, size_t (*spare)(size_t))
{
    FileOwner file(openForReading(name, "r"));
    if (!file)
        return false;
    FILE *f = file.get();
    // Straight into the text, through no buffer of the stream's own.
    setvbuf(f, NULL, _IONBF, 0);
    // The size is only a first guess: a text stream may give fewer bytes
    // (line ends, Ctrl-Z) and a growing file more.
    size_t guess = fileSize(f);
    size_t start = into.size(), at = start, want = guess + 1;
    try {
        into.reserve(at + want + (spare ? spare(guess) : 0));
        for (;;) {
            into.resize(at + want);
            size_t got = fread(&into[at], 1, want, f);
            at += got;
            if (got < want && ferror(f)) {
                // What was read is not the file: the caller reports errno.
                int error = errno;
                into.resize(start);
                errno = error;
                return false;
            }
            if (got < want)
                break;
            want *= 2;
        }
        into.resize(at);
        if (spare && into.capacity() - at < spare(at - start))
            into.reserve(at + spare(at - start));
    } catch (const std::bad_alloc &) {
        into.resize(start);
        errno = ENOMEM;
        return false;
    }
    return true;
}

bool LinePieces::read(const char *name)
{
    own_.clear();
    text_ = nullptr;
    length_ = at_ = 0;
    if (!readWholeText(name, own_))
        return false;
    text_ = own_.data();
    length_ = own_.size();
    return true;
}

bool LinePieces::holdsNul() const { return length_ && memchr(text_, 0, length_) != NULL; }
