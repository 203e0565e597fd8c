// Whole-file reads for the configurator's text files.
#include "line_pieces.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "tv_common.h"

bool LinePieces::read(const char *name)
{
    text_.reset();
    length_ = at_ = 0;
    FileOwner file(openForReading(name, "r"));
    if (!file)
        return false;
    FILE *f = file.get();
    // The size is only a first guess: a text stream may give fewer bytes
    // (line ends, Ctrl-Z) and a growing file more.
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        size = ftell(f);
    if (size < 0 || fseek(f, 0, SEEK_SET) != 0)
        size = 0;
    size_t capacity = (size_t)size + 1;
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

bool LinePieces::next(size_t max, char **piece, size_t *length)
{
    if (at_ >= length_ || max == 0)
        return false;
    char *p = text_.get() + at_;
    size_t n = length_ - at_ < max ? length_ - at_ : max;
    const char *end = (const char *)memchr(p, '\n', n);
    if (end)
        n = (size_t)(end - p) + 1;
    at_ += n;
    *piece = p;
    *length = n;
    return true;
}
