// A strict, bounded JSON reader (RFC 8259) for the documents the tools
// write. It takes no more than it must: UTF-8 only, no duplicate member
// names, nesting and value counts limited, strings decoded once into one
// arena. The tree it builds lives as long as the reader, until the next
// parse.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace json {

enum class Type : uint8_t { Null, False, True, Number, String, Array, Object };

// The limits: deeper nesting or more values than these is refused, not
// read. The tools' documents nest 4 deep and hold a few hundred values.
constexpr int kMaxDepth = 64;
constexpr uint32_t kMaxValues = 1u << 20;

enum class Problem : uint8_t {
    None,
    Truncated, // the text ends inside a value
    Malformed, // not JSON, or more than one value
    TooDeep,
    TooMany,
};

class Reader;

// The length of the UTF-8 sequence at p (p < end, *p >= 0x80): 2 to 4; 0
// when it is not one (overlong forms and surrogates included), -1 when the
// text ends inside it.
int utf8Length(const unsigned char *p, const unsigned char *end);

// A value in a reader's tree; a default one (from a lookup that found
// nothing) is "missing". Cheap to copy.
class Value {
public:
    Value() = default;
    bool missing() const { return r_ == nullptr; }
    Type type() const;
    bool is(Type t) const { return !missing() && type() == t; }
    bool isBool() const { return is(Type::True) || is(Type::False); }
    // A number without fraction or exponent that fits 64 bits.
    bool isInteger() const;
    int64_t integer() const;
    // A string's bytes (valid UTF-8, may hold NUL); empty otherwise.
    std::string text() const;
    // Arrays and objects: their elements or members, in order.
    uint32_t size() const;
    Value at(uint32_t i) const;
    // The walk in order: first() of an array or object, then next() of
    // each child until one is missing.
    Value first() const;
    Value next() const;
    // Objects: a member by name (missing when absent); a member's name.
    Value operator[](const char *name) const;
    std::string name() const;

private:
    friend class Reader;
    Value(const Reader *r, uint32_t i) : r_(r), i_(i) {}
    const Reader *r_ = nullptr;
    uint32_t i_ = 0;
};

class Reader {
public:
    // Reads exactly one value, with only whitespace around it. Returns
    // false with problem() and where() (a byte offset) set.
    bool parse(const char *text, size_t size);
    Value root() const { return nodes_.empty() ? Value() : Value(this, 0); }
    Problem problem() const { return problem_; }
    size_t where() const { return where_; }
    // The problem in words, for a user: "truncated at byte 12", ...
    std::string problemText() const;

private:
    friend class Value;
    struct Node {
        Type type;
        bool integer;
        uint32_t next;     // the next element or member; 0: none
        uint32_t first;    // arrays, objects: the first child; 0: none
        uint32_t count;    // arrays, objects: how many children
        uint32_t nameAt;   // a member's name in the arena
        uint32_t nameSize;
        uint32_t textAt;   // a string's text in the arena
        uint32_t textSize;
        int64_t number;
    };
    bool fail(Problem p, const char *p0, const char *why);
    bool value(int depth);
    bool string(uint32_t *at, uint32_t *size);
    bool number(Node *n);
    bool literal(const char *word, Type t);
    bool newNode(uint32_t *index);
    void skipSpace();

    std::vector<Node> nodes_;
    std::string arena_;
    const char *begin_ = nullptr, *p_ = nullptr, *end_ = nullptr;
    Problem problem_ = Problem::None;
    size_t where_ = 0;
    const char *why_ = "";
};

} // namespace json
