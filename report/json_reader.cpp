/*
 * Parses one JSON text by recursive descent into a flat array of nodes and gives read access to it
 * through Value. Links between nodes are indexes into nodes_, where 0 can mean "none" because
 * index 0 is the root, which is nobody's child; names and strings are offsets into arena_. value()
 * creates a node, and literal, number, string or nested value() calls fill it in while p_ moves
 * towards end_. Errors go through fail, which empties the tree. A Value holds just a reader
 * pointer and an index, so it must not be used after the next parse.
 */
#include "json_reader.h"

#include <string.h>

#include <algorithm>

namespace json {

// ---------------------------------------------------------------- values

Type Value::type() const { return r_->nodes_[i_].type; }

bool Value::isInteger() const { return is(Type::Number) && r_->nodes_[i_].integer; }

int64_t Value::integer() const { return isInteger() ? r_->nodes_[i_].number : 0; }

std::string Value::text() const
{
    if (!is(Type::String))
        return std::string();
    const Reader::Node &n = r_->nodes_[i_];
    return r_->arena_.substr(n.textAt, n.textSize);
}

uint32_t Value::size() const
{
    if (!is(Type::Array) && !is(Type::Object))
        return 0;
    return r_->nodes_[i_].count;
}

// Follows the sibling chain from the first child, i steps for index i. A loop over at() therefore
// takes time in the square of the count; a walk with first() and next() does not.
Value Value::at(uint32_t i) const
{
    if (i >= size())
        return Value();
    uint32_t c = r_->nodes_[i_].first;
    while (i-- > 0)
        c = r_->nodes_[c].next;
    return Value(r_, c);
}

Value Value::first() const
{
    if (size() == 0)
        return Value();
    return Value(r_, r_->nodes_[i_].first);
}

Value Value::next() const
{
    // The link is 0 for the last child and for the root.
    if (missing() || r_->nodes_[i_].next == 0)
        return Value();
    return Value(r_, r_->nodes_[i_].next);
}

Value Value::operator[](const char *name) const
{
    if (!is(Type::Object))
        return Value();
    size_t len = strlen(name);
    for (uint32_t c = r_->nodes_[i_].first; c != 0; c = r_->nodes_[c].next) {
        const Reader::Node &n = r_->nodes_[c];
        // Only len bytes are compared, so without the size test "time" would also find a member
        // "timeout".
        if (n.nameSize == len && r_->arena_.compare(n.nameAt, len, name) == 0)
            return Value(r_, c);
    }
    return Value();
}

std::string Value::name() const
{
    if (missing())
        return std::string();
    const Reader::Node &n = r_->nodes_[i_];
    return r_->arena_.substr(n.nameAt, n.nameSize);
}

// ---------------------------------------------------------------- reading

bool Reader::parse(const char *text, size_t size)
{
    nodes_.clear();
    arena_.clear();
    begin_ = p_ = text;
    end_ = text + size;
    problem_ = Problem::None;
    where_ = 0;
    why_ = "";
    // The arena never holds more than the text: decoding only shortens.
    if (size > 0xFFFFFFFFu)
        return fail(Problem::TooMany, p_, "the text is too long");
    skipSpace();
    if (p_ == end_)
        return fail(Problem::Truncated, p_, "there is no value");
    if (!value(0))
        return false;
    skipSpace();
    if (p_ != end_)
        return fail(Problem::Malformed, p_, "more text after the value");
    return true;
}

// Keeps the first problem and returns false, so that callers can return its result directly. They
// must leave at once: after clear() their node indexes and pointers are void.
bool Reader::fail(Problem p, const char *at, const char *why)
{
    if (problem_ == Problem::None) {
        problem_ = p;
        where_ = (size_t)(at - begin_);
        why_ = why;
    }
    nodes_.clear();
    return false;
}

std::string Reader::problemText() const
{
    std::string offset = std::to_string(where_);
    switch (problem_) {
    case Problem::None:
        return "";
    case Problem::Truncated:
        return std::string("truncated: ") + why_ + " (byte " + offset + ")";
    case Problem::TooDeep:
        return "nested more than " + std::to_string(kMaxDepth) + " deep (byte " + offset + ")";
    case Problem::TooMany:
        return std::string("too large: ") + why_;
    case Problem::Malformed:
        break;
    }
    return std::string("not JSON: ") + why_ + " (byte " + offset + ")";
}

// May stop at end_, so callers compare p_ with end_ before they read a byte.
void Reader::skipSpace()
{
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
        p_++;
}

// The new node is a Null with its links at 0, a complete leaf until its type is set. push_back may
// move the array, so callers keep indexes across this call, not references or pointers to nodes.
bool Reader::newNode(uint32_t *index)
{
    if (nodes_.size() >= kMaxValues)
        return fail(Problem::TooMany, p_, "more than 1048576 values");
    *index = (uint32_t)nodes_.size();
    nodes_.push_back(Node{ Type::Null, false, 0, 0, 0, 0, 0, 0, 0, 0 });
    return true;
}

bool Reader::literal(const char *word, Type t)
{
    size_t len = strlen(word);
    for (size_t i = 0; i < len; i++) {
        // A text that stops early is truncated, one that differs is malformed: "tr" against "trx".
        // What follows the word is left to the caller, which refuses "truex".
        if (p_ + i == end_)
            return fail(Problem::Truncated, p_ + i, "the text ends inside a word");
        if (p_[i] != word[i])
            return fail(Problem::Malformed, p_ + i, "not a value");
    }
    p_ += len;
    // The last node is the right one because value() has just made it and a word has no children.
    nodes_.back().type = t;
    return true;
}

// n points into nodes_ and stays valid because nothing here adds a node. On entry p_ is on a minus
// sign or a digit.
bool Reader::number(Node *n)
{
    bool negative = false;
    if (*p_ == '-') {
        negative = true;
        p_++;
    }
    if (p_ == end_)
        return fail(Problem::Truncated, p_, "the text ends inside a number");
    if (*p_ < '0' || *p_ > '9')
        return fail(Problem::Malformed, p_, "a number needs a digit");
    // Magnitudes up to 2^63 are gathered; a larger one is not an integer.
    uint64_t magnitude = 0;
    bool fits = true;
    if (*p_ == '0') {
        p_++;
        if (p_ < end_ && *p_ >= '0' && *p_ <= '9')
            return fail(Problem::Malformed, p_, "a number has a leading zero");
    } else {
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
            uint64_t d = (uint64_t)(*p_ - '0');
            // Tested before multiplying, so magnitude cannot overflow. With 922337203685477580
            // gathered, a further 8 passes and makes 2^63, while a 9 lowers the bound to
            // 922337203685477579 and clears fits. The remaining digits are still consumed.
            if (magnitude > (UINT64_C(9223372036854775808) - d) / 10)
                fits = false;
            else
                magnitude = magnitude * 10 + d;
            p_++;
        }
    }
    // 1.0 and 1e3 are numbers but not integers, whatever their value.
    bool whole = true;
    if (p_ < end_ && *p_ == '.') {
        whole = false;
        p_++;
        if (p_ == end_)
            return fail(Problem::Truncated, p_, "the text ends inside a number");
        if (*p_ < '0' || *p_ > '9')
            return fail(Problem::Malformed, p_, "a fraction needs a digit");
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9')
            p_++;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
        whole = false;
        p_++;
        if (p_ < end_ && (*p_ == '+' || *p_ == '-'))
            p_++;
        if (p_ == end_)
            return fail(Problem::Truncated, p_, "the text ends inside a number");
        if (*p_ < '0' || *p_ > '9')
            return fail(Problem::Malformed, p_, "an exponent needs a digit");
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9')
            p_++;
    }
    n->type = Type::Number;
    // 2^63 itself is allowed only with a minus sign: 0 - 2^63 is again 2^63 in unsigned arithmetic
    // and converts to INT64_MIN, where negating a signed value would overflow. "-0" becomes a
    // plain 0.
    if (whole && fits && (negative || magnitude <= (uint64_t)INT64_MAX)) {
        n->integer = true;
        n->number = negative ? (int64_t)(0 - magnitude) : (int64_t)magnitude;
    }
    return true;
}

static int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Expects a code point up to 0x10FFFF that is no surrogate; string() sees to both. For example
// 0x20AC takes the third branch and gives the bytes E2 82 AC.
static void appendUtf8(std::string &out, uint32_t cp)
{
    if (cp < 0x80) {
        out += (char)cp;
    } else if (cp < 0x800) {
        out += (char)(0xC0 | (cp >> 6));
        out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += (char)(0xE0 | (cp >> 12));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    } else {
        out += (char)(0xF0 | (cp >> 18));
        out += (char)(0x80 | ((cp >> 12) & 0x3F));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    }
}

int utf8Length(const unsigned char *p, const unsigned char *end)
{
    unsigned char c = p[0];
    int len;
    // Bounds for the second byte, narrowed after four lead bytes: E0 and F0 to shut out overlong
    // forms, ED to shut out the surrogates D800 to DFFF, F4 to stop at 10FFFF. C0, C1 and F5
    // upwards are not accepted as lead bytes at all.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    for (int i = 1; i < len; i++) {
        // Bytes are checked in order, so a wrong byte before the end gives 0 and only a correct
        // beginning gives -1. string() turns the first into malformed, the second into truncated.
        if (p + i == end)
            return -1;
        unsigned char b = p[i];
        if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF))
            return 0;
    }
    return len;
}

// Decodes into arena_ and hands back offset and size, for names and values alike; on entry p_ is
// on the opening quote. The text lies in one piece because nothing else is appended before the
// closing quote.
bool Reader::string(uint32_t *at, uint32_t *size)
{
    p_++; // the opening quote
    *at = (uint32_t)arena_.size();
    for (;;) {
        // Plain bytes run up to a quote, a backslash, a control or a non-ASCII byte.
        const char *run = p_;
        while (p_ < end_ && (unsigned char)*p_ >= 0x20 && (unsigned char)*p_ < 0x80 && *p_ != '"' && *p_ != '\\')
            p_++;
        arena_.append(run, (size_t)(p_ - run));
        if (p_ == end_)
            return fail(Problem::Truncated, p_, "the text ends inside a string");
        unsigned char c = (unsigned char)*p_;
        if (c == '"') {
            p_++;
            break;
        }
        if (c < 0x20)
            return fail(Problem::Malformed, p_, "a control character in a string");
        if (c >= 0x80) {
            int len = utf8Length((const unsigned char *)p_, (const unsigned char *)end_);
            if (len < 0)
                return fail(Problem::Truncated, p_, "the text ends inside a string");
            if (len == 0)
                return fail(Problem::Malformed, p_, "a string is not UTF-8");
            arena_.append(p_, (size_t)len);
            p_ += len;
            continue;
        }
        // A backslash.
        if (++p_ == end_)
            return fail(Problem::Truncated, p_, "the text ends inside a string");
        // p_ is now past the escape letter, which is why the default case reports one byte back.
        char e = *p_++;
        switch (e) {
        case '"': arena_ += '"'; break;
        case '\\': arena_ += '\\'; break;
        case '/': arena_ += '/'; break;
        case 'b': arena_ += '\b'; break;
        case 'f': arena_ += '\f'; break;
        case 'n': arena_ += '\n'; break;
        case 'r': arena_ += '\r'; break;
        case 't': arena_ += '\t'; break;
        case 'u': {
            // need becomes 2 when the first unit is a high surrogate, and the loop then runs again
            // for the low half. A low half that comes first is refused.
            uint32_t units[2] = { 0, 0 };
            int need = 1;
            for (int u = 0; u < need; u++) {
                if (u == 1) {
                    // The second half of a pair: \uDC00-\uDFFF must follow.
                    if (end_ - p_ < 2)
                        return fail(Problem::Truncated, p_, "the text ends inside a string");
                    if (p_[0] != '\\' || p_[1] != 'u')
                        return fail(Problem::Malformed, p_, "half of a surrogate pair");
                    p_ += 2;
                }
                for (int k = 0; k < 4; k++) {
                    if (p_ == end_)
                        return fail(Problem::Truncated, p_, "the text ends inside a string");
                    int h = hexValue(*p_);
                    if (h < 0)
                        return fail(Problem::Malformed, p_, "a \\u escape needs four hexadecimal digits");
                    units[u] = units[u] * 16 + (uint32_t)h;
                    p_++;
                }
                if (u == 0 && units[0] >= 0xD800 && units[0] <= 0xDBFF)
                    need = 2;
                else if (u == 0 && units[0] >= 0xDC00 && units[0] <= 0xDFFF)
                    return fail(Problem::Malformed, p_, "half of a surrogate pair");
                else if (u == 1 && (units[1] < 0xDC00 || units[1] > 0xDFFF))
                    return fail(Problem::Malformed, p_, "half of a surrogate pair");
            }
            uint32_t cp = need == 2 ? 0x10000 + ((units[0] - 0xD800) << 10) + (units[1] - 0xDC00) : units[0];
            appendUtf8(arena_, cp);
            break;
        }
        default:
            return fail(Problem::Malformed, p_ - 1, "an unknown escape in a string");
        }
    }
    *size = (uint32_t)(arena_.size() - *at);
    return true;
}

// p_ must be below end_ on entry, as *p_ is read without a test; parse() and the loop below make
// sure of it before each call. On success p_ is just past the value.
bool Reader::value(int depth)
{
    // The root has depth 0, so values at depth 63 are the deepest accepted. The limit also bounds
    // the recursion and with it the use of the stack.
    if (depth >= kMaxDepth)
        return fail(Problem::TooDeep, p_, "");
    uint32_t self;
    if (!newNode(&self))
        return false;
    switch (*p_) {
    case 'n': return literal("null", Type::Null);
    case 't': return literal("true", Type::True);
    case 'f': return literal("false", Type::False);
    case '"': {
        uint32_t at, size;
        if (!string(&at, &size))
            return false;
        nodes_[self].type = Type::String;
        nodes_[self].textAt = at;
        nodes_[self].textSize = size;
        return true;
    }
    case '[':
    case '{': {
        bool object = *p_ == '{';
        char close = object ? '}' : ']';
        nodes_[self].type = object ? Type::Object : Type::Array;
        p_++;
        skipSpace();
        if (p_ == end_)
            return fail(Problem::Truncated, p_, object ? "the text ends inside an object" : "the text ends inside an array");
        if (*p_ == close) {
            p_++;
            return true;
        }
        uint32_t last = 0, count = 0;
        // A comma leads back here, so a trailing one is refused: '}' is not the quote a name
        // needs, and in an array value() finds that ']' starts no value.
        for (;;) {
            uint32_t nameAt = 0, nameSize = 0;
            if (object) {
                if (*p_ != '"')
                    return fail(Problem::Malformed, p_, "a member needs a name in quotes");
                if (!string(&nameAt, &nameSize))
                    return false;
                skipSpace();
                if (p_ == end_)
                    return fail(Problem::Truncated, p_, "the text ends inside an object");
                if (*p_ != ':')
                    return fail(Problem::Malformed, p_, "a member's name needs a colon");
                p_++;
                skipSpace();
                if (p_ == end_)
                    return fail(Problem::Truncated, p_, "the text ends inside an object");
            }
            // The nested value() makes its own node before it reads further, so that node gets
            // this index however many descendants follow it.
            uint32_t child = (uint32_t)nodes_.size();
            if (!value(depth + 1))
                return false;
            nodes_[child].nameAt = nameAt;
            nodes_[child].nameSize = nameSize;
            if (last == 0)
                nodes_[self].first = child;
            else
                nodes_[last].next = child;
            last = child;
            count++;
            skipSpace();
            if (p_ == end_)
                return fail(Problem::Truncated, p_, object ? "the text ends inside an object" : "the text ends inside an array");
            if (*p_ == close) {
                p_++;
                break;
            }
            if (*p_ != ',')
                return fail(Problem::Malformed, p_, object ? "members need a comma between them" : "elements need a comma between them");
            p_++;
            skipSpace();
            if (p_ == end_)
                return fail(Problem::Truncated, p_, object ? "the text ends inside an object" : "the text ends inside an array");
        }
        nodes_[self].count = count;
        if (object && count > 1) {
            // Two members of one name would leave it to the reader which
            // one counts: refused.
            std::vector<uint32_t> members;
            members.reserve(count);
            for (uint32_t c = nodes_[self].first; c != 0; c = nodes_[c].next)
                members.push_back(c);
            auto nameLess = [this](uint32_t a, uint32_t b) {
                return arena_.compare(nodes_[a].nameAt, nodes_[a].nameSize, arena_, nodes_[b].nameAt,
                                      nodes_[b].nameSize) < 0;
            };
            std::sort(members.begin(), members.end(), nameLess);
            // Sorting puts equal names side by side, so comparing neighbours is enough: in sorted
            // order "not less" means equal.
            for (size_t k = 1; k < members.size(); k++)
                if (!nameLess(members[k - 1], members[k]))
                    return fail(Problem::Malformed, p_ - 1, "an object has two members of one name");
        }
        return true;
    }
    default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))
            return number(&nodes_[self]);
        return fail(Problem::Malformed, p_, "not a value");
    }
}

} // namespace json
