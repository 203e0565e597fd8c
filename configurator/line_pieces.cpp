// Whole-file reads for the configurator's text files.
#include "line_pieces.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <sys/stat.h>

#include <new>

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

bool LinePieces::read(const char *name)
{
    text_.reset();
    length_ = at_ = 0;
    FileOwner file(openForReading(name, "r"));
    if (!file)
        return false;
    FILE *f = file.get();
    // Straight into the text, through no buffer of the stream's own.
    setvbuf(f, NULL, _IONBF, 0);
    // The size is only a first guess: a text stream may give fewer bytes
    // (line ends, Ctrl-Z) and a growing file more.
    size_t capacity = fileSize(f) + 1;
    for (;;) {
        if (!text_ || length_ == capacity) {
            size_t grown = text_ ? capacity * 2 : capacity;
            char *bigger = grown > capacity || !text_ ? new (std::nothrow) char[grown] : nullptr;
            if (!bigger) {
                errno = ENOMEM;
                return false;
            }
            if (length_)
                memcpy(bigger, text_.get(), length_);
            text_.reset(bigger);
            capacity = grown;
        }
        size_t got = fread(text_.get() + length_, 1, capacity - length_, f);
        length_ += got;
        if (length_ < capacity)
            return true;
    }
}

bool LinePieces::holdsNul() const { return length_ && memchr(text_.get(), 0, length_) != NULL; }
