// A text file read whole in one go and handed out in the pieces that
// reading it line by line, at most so many characters at a time, gives
// (fgets with a buffer one longer): a piece ends after its line end or at
// the limit, whichever comes first, so a longer line goes on as further
// pieces. The file is opened as text, so the Windows build sees "\r\n" as
// "\n" and stops at Ctrl-Z, as its line reads do.
#pragma once

#include <stddef.h>
#include <string.h>

#include <vector>

// Appends the whole text of `name` to `into`; false with errno set when it
// cannot be opened (a directory included). A read that fails part-way ends
// the text there, as it ends line reads. Where `spare` is given, `into`
// then has room for spare(n) more bytes without moving, n being the bytes
// read.
bool readWholeText(const char *name, std::vector<char> &into, size_t (*spare)(size_t) = nullptr);

class LinePieces {
public:
    LinePieces() = default;
    // The pieces of a text read already; it must outlive them.
    LinePieces(char *text, size_t length) : text_(text), length_(length) {}
    LinePieces(const LinePieces &) = delete;
    LinePieces &operator=(const LinePieces &) = delete;

    // Reads `name` whole, as readWholeText does.
    bool read(const char *name);
    // Bytes read, line ends as the text stream gave them.
    size_t size() const { return length_; }
    // Whether any of them is a NUL byte.
    bool holdsNul() const;
    // The next piece of at most `max` characters, NUL bytes included; the
    // caller may rewrite its bytes. False at the end of the text.
    bool next(size_t max, char **piece, size_t *length)
    {
        if (at_ >= length_ || max == 0)
            return false;
        char *p = text_ + at_;
        size_t n = length_ - at_ < max ? length_ - at_ : max;
        if (const char *end = (const char *)memchr(p, '\n', n))
            n = (size_t)(end - p) + 1;
        at_ += n;
        *piece = p;
        *length = n;
        return true;
    }

private:
    std::vector<char> own_;
    char *text_ = nullptr;
    size_t length_ = 0;
    size_t at_ = 0;
};
