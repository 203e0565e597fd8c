// A text file read whole in one go and handed out in the pieces that
// reading it line by line, at most so many characters at a time, gives
// (fgets with a buffer one longer): a piece ends after its line end or at
// the limit, whichever comes first, so a longer line goes on as further
// pieces. The file is opened as text, so the Windows build sees "\r\n" as
// "\n" and stops at Ctrl-Z, as its line reads do.
#pragma once

#include <stddef.h>
#include <string.h>

#include <memory>
#include <new>
#include <vector>

// An allocator whose vectors grow without clearing what they add: a text
// read whole is written over at once, so clearing it first would only cost.
template <class T>
struct UnclearedAllocator {
    using value_type = T;
    UnclearedAllocator() = default;
    template <class U>
    UnclearedAllocator(const UnclearedAllocator<U> &) noexcept
    {
    }
    template <class U>
    struct rebind {
        using other = UnclearedAllocator<U>;
    };
    T *allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T *p, size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
    template <class U>
    void construct(U *p) noexcept
    {
        ::new ((void *)p) U;
    }
    template <class U, class V>
    void construct(U *p, V &&v)
    {
        ::new ((void *)p) U(static_cast<V &&>(v));
    }
    template <class U>
    bool operator==(const UnclearedAllocator<U> &) const noexcept
    {
        return true;
    }
    template <class U>
    bool operator!=(const UnclearedAllocator<U> &) const noexcept
    {
        return false;
    }
};

// Text read whole: its bytes are what the read gave, never cleared first.
typedef std::vector<char, UnclearedAllocator<char>> TextBytes;

// Appends the whole text of `name` to `into`; false with errno set when it
// cannot be opened (a directory included) or a read fails part-way (`into`
// as it was). Where `spare` is given, `into`
// then has room for spare(n) more bytes without moving, n being the bytes
// read.
bool readWholeText(const char *name, TextBytes &into, size_t (*spare)(size_t) = nullptr);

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
    TextBytes own_;
    char *text_ = nullptr;
    size_t length_ = 0;
    size_t at_ = 0;
};
