// The configurator's one file reader: a definition or control file read
// whole, in one read, and handed out in the pieces that reading it line by
// line, at most so many characters at a time, gives (fgets with a buffer one
// longer): a piece ends after its line end or at the limit, whichever comes
// first, so a longer line goes on as further pieces.
#pragma once

#include <stddef.h>
#include <string.h>

#include <string>
#include <utility>

// The whole of `name` into `into`, replacing what it held: as text (the
// Windows build then sees "\r\n" as "\n" and stops at Ctrl-Z, as its line
// reads do) or as the bytes it holds. False with errno set when it cannot
// be opened (a directory included), a read fails part-way or memory runs
// out.
bool readWholeFile(const char *name, bool asText, std::string &into);

class LinePieces {
public:
    LinePieces() = default;
    explicit LinePieces(std::string text) : text_(std::move(text)) {}

    // Reads `name` whole, as text.
    bool read(const char *name)
    {
        at_ = 0;
        return readWholeFile(name, true, text_);
    }
    // The next piece of at most `max` characters, NUL bytes included.
    // False at the end of the text.
    bool next(size_t max, const char **piece, size_t *length)
    {
        if (at_ >= text_.size() || max == 0)
            return false;
        const char *p = text_.data() + at_;
        size_t n = text_.size() - at_ < max ? text_.size() - at_ : max;
        if (const char *end = (const char *)memchr(p, '\n', n))
            n = (size_t)(end - p) + 1;
        at_ += n;
        *piece = p;
        *length = n;
        return true;
    }

    // Characters of the whole text.
    size_t size() const { return text_.size(); }

private:
    std::string text_;
    size_t at_ = 0;
};
