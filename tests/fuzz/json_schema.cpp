/*
 * Compiles a JSON schema once into a tree of nodes, then checks documents against that tree and
 * names the first place that fails. The constructor copies the schema, has compile() turn the copy
 * into nodes recursively, and links each reference to its definition last. problem() walks
 * document and nodes together through Checker::valid, first silently and, if that fails, again to
 * build the message. The nodes hold pointers into the copied schema, so it must stay unchanged for
 * as long as they are used. A keyword outside the known set stops compilation with an exception,
 * so no constraint is silently ignored.
 */
#include "json_schema.h"

#include <regex>
#include <set>
#include <stdexcept>

using nlohmann::json;

namespace {

// The annotations pass this list but have no branch in compile(), so they constrain nothing.
const std::set<std::string> kKeywords = {
    "type", "const", "enum", "required", "properties", "additionalProperties", "items", "minLength",
    "maxLength", "pattern", "minimum", "maximum", "minItems", "maxItems", "oneOf", "anyOf", "allOf", "not",
    "if", "then", "else", "$ref", "$defs",
    // annotations
    "$schema", "$id", "title", "description",
};

// One bit each, so that a list of types fits in a single mask: ["string", "null"] becomes 4 | 16 =
// 20.
enum Type : unsigned {
    T_OBJECT = 1, T_ARRAY = 2, T_STRING = 4, T_BOOLEAN = 8, T_NULL = 16, T_NUMBER = 32, T_INTEGER = 64,
};

unsigned typeBit(const std::string &type, const std::string &where)
{
    static const std::map<std::string, unsigned> bits = {
        { "object", T_OBJECT }, { "array", T_ARRAY }, { "string", T_STRING }, { "boolean", T_BOOLEAN },
        { "null", T_NULL }, { "number", T_NUMBER }, { "integer", T_INTEGER },
    };
    auto it = bits.find(type);
    if (it == bits.end())
        throw std::runtime_error(where + ": unknown type " + type);
    return it->second;
}

// One matching bit is enough. "number" takes integers too, and "integer" also takes a float with
// no fraction: 2.0 passes, while 2.5 is cut to 2 and differs.
bool isType(const json &doc, unsigned types)
{
    if (((types & T_OBJECT) && doc.is_object()) || ((types & T_ARRAY) && doc.is_array()) ||
        ((types & T_STRING) && doc.is_string()) || ((types & T_BOOLEAN) && doc.is_boolean()) ||
        ((types & T_NULL) && doc.is_null()) || ((types & T_NUMBER) && doc.is_number()))
        return true;
    return (types & T_INTEGER) &&
           (doc.is_number_integer() ||
            (doc.is_number_float() && doc.get<double>() == (double)(long long)doc.get<double>()));
}

// Lengths of strings count characters, not bytes.
size_t characters(const std::string &s)
{
    size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped. "é" is C3 A9: C3 counts, A9
    // does not, giving 1.
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

} // namespace

// One schema object, its keywords read: absent ones are empty, null or
// negative.
struct JsonSchema::Node {
    bool isBoolean = false, allowed = true;  // a true or false schema
    std::string refName;
    // Stays null until the constructor has compiled every node and looks refName up.
    const Node *ref = nullptr;
    unsigned types = 0;  // 0: no type keyword
    std::string typeText;
    // These point into the schema copy and are not owned.
    const json *constant = nullptr, *enumeration = nullptr;
    std::vector<std::string> required;
    std::map<std::string, const Node *, std::less<>> properties;
    // A null additional means the keyword is absent, which lets unnamed members pass unchecked.
    const Node *additional = nullptr, *items = nullptr;
    // -1 stands for no limit, since 0 is a real one.
    long long minItems = -1, maxItems = -1, minLength = -1, maxLength = -1;
    // Flags are needed here because a negative bound is legitimate, so no number could mean
    // absent.
    bool hasMinimum = false, hasMaximum = false;
    double minimum = 0, maximum = 0;
    const json *source = nullptr;  // the schema object, for the keywords' text in messages
    std::unique_ptr<std::regex> pattern;
    std::string patternText;
    std::vector<const Node *> allOf, anyOf, oneOf;
    const Node *notNode = nullptr, *ifNode = nullptr, *thenNode = nullptr, *elseNode = nullptr;
};

// Where a value is in the document: a chain on the caller's stack, spelt
// out only for a message.
struct JsonSchema::Where {
    const Where *up;
    const std::string *key;  // a member's name; null: item `index`
    size_t index;
};

namespace {

// Recursion reaches the root before adding text, so the parts come out outermost first: item 2 of
// member "list" gives "#/list/2".
std::string pathOf(const JsonSchema::Where *w)
{
    if (!w)
        return "#";
    return pathOf(w->up) + "/" + (w->key ? *w->key : std::to_string(w->index));
}

struct Checker {
    std::string *why;  // null: only whether it is valid

    // Only the first message is kept. The innermost failure reports before its callers do, so the
    // most precise place survives while they pass false upward.
    bool fail(const JsonSchema::Where *where, const std::string &what) const
    {
        if (why && why->empty())
            *why = pathOf(where) + ": " + what;
        return false;
    }
    bool valid(const JsonSchema::Node &s, const json &doc, const JsonSchema::Where *where) const;
};

// The keyword must be present in this node's schema object: the lookup is on a const json, which
// does not insert a missing key.
std::string keywordText(const JsonSchema::Node &s, const char *keyword) { return (*s.source)[keyword].dump(); }

// Every keyword present must hold, and the first that does not ends the check. Keywords for one
// kind of value are skipped for others, so minLength says nothing about a number. References and
// combinators look at the same value and therefore pass `where` on unchanged.
bool Checker::valid(const JsonSchema::Node &s, const json &doc, const JsonSchema::Where *where) const
{
    using Where = JsonSchema::Where;
    if (s.isBoolean)
        return s.allowed || fail(where, "no value is allowed");
    // A reference adds to the keywords beside it instead of replacing them.
    if (s.ref && !valid(*s.ref, doc, where))
        return false;
    if (s.types && !isType(doc, s.types))
        return fail(where, "not of type " + s.typeText);
    if (s.constant && doc != *s.constant)
        return fail(where, "not " + s.constant->dump());
    if (s.enumeration) {
        bool any = false;
        for (const json &v : *s.enumeration)
            any = any || doc == v;
        if (!any)
            return fail(where, "none of " + s.enumeration->dump());
    }
    if (doc.is_object()) {
        for (const std::string &k : s.required)
            if (!doc.contains(k))
                return fail(where, "no " + k);
        if (!s.additional) {
            // Only the members it names are checked: look those up.
            for (const auto &p : s.properties) {
                // An absent member is no failure here; only `required` demands one.
                auto member = doc.find(p.first);
                Where here{ where, &p.first, 0 };
                if (member != doc.end() && !valid(*p.second, *member, &here))
                    return false;
            }
        } else {
            // Each member goes to its own schema if named, otherwise to the additional one. With
            // properties {a} and additionalProperties false, {"a":1,"b":2} fails at b.
            for (auto it = doc.begin(); it != doc.end(); ++it) {
                const std::string &key = it.key();
                Where here{ where, &key, 0 };
                auto named = s.properties.find(key);
                if (named != s.properties.end()) {
                    if (!valid(*named->second, *it, &here))
                        return false;
                } else if (!valid(*s.additional, *it, &here)) {
                    return fail(where, "property " + key + " is not allowed");
                }
            }
        }
    }
    if (doc.is_array()) {
        // The sign is tested before the cast, because -1 as size_t would be a huge limit.
        if (s.minItems >= 0 && doc.size() < (size_t)s.minItems)
            return fail(where, "fewer items than " + keywordText(s, "minItems"));
        if (s.maxItems >= 0 && doc.size() > (size_t)s.maxItems)
            return fail(where, "more items than " + keywordText(s, "maxItems"));
        if (s.items)
            for (size_t i = 0; i < doc.size(); i++) {
                Where here{ where, nullptr, i };
                if (!valid(*s.items, doc[i], &here))
                    return false;
            }
    }
    if (doc.is_string()) {
        const std::string &text = doc.get_ref<const std::string &>();
        if (s.minLength >= 0 && characters(text) < (size_t)s.minLength)
            return fail(where, "shorter than " + keywordText(s, "minLength"));
        if (s.maxLength >= 0 && characters(text) > (size_t)s.maxLength)
            return fail(where, "longer than " + keywordText(s, "maxLength"));
        // A search, not a full match: "a" accepts "cat", and only "^a$" demands the whole text.
        if (s.pattern && !std::regex_search(text, *s.pattern))
            return fail(where, "does not match " + keywordText(s, "pattern"));
    }
    if (doc.is_number()) {
        // Both bounds are inclusive: 5 passes a minimum of 5.
        if (s.hasMinimum && doc.get<double>() < s.minimum)
            return fail(where, "below " + keywordText(s, "minimum"));
        if (s.hasMaximum && doc.get<double>() > s.maximum)
            return fail(where, "above " + keywordText(s, "maximum"));
    }
    for (const JsonSchema::Node *sub : s.allOf)
        if (!valid(*sub, doc, where))
            return false;
    // A branch that fails under anyOf, oneOf, not or if need not fail the whole, so its message
    // must not reach `why`. allOf above uses the reporting checker, since any failure there is
    // final.
    Checker quiet{ nullptr };
    if (!s.anyOf.empty()) {
        bool any = false;
        for (const JsonSchema::Node *sub : s.anyOf)
            any = any || quiet.valid(*sub, doc, where);
        if (!any)
            return fail(where, "matches none of anyOf");
    }
    if (!s.oneOf.empty()) {
        // All branches are tried, as a second match is also a failure: 5 against integer and
        // number gives n = 2.
        int n = 0;
        for (const JsonSchema::Node *sub : s.oneOf)
            n += quiet.valid(*sub, doc, where);
        if (n != 1)
            return fail(where, "matches " + std::to_string(n) + " of oneOf");
    }
    if (s.notNode && quiet.valid(*s.notNode, doc, where))
        return fail(where, "matches what it must not: " + keywordText(s, "not"));
    if (s.ifNode) {
        // The outcome of `if` only selects a branch, and a missing branch accepts the value.
        const JsonSchema::Node *branch = quiet.valid(*s.ifNode, doc, where) ? s.thenNode : s.elseNode;
        if (branch && !valid(*branch, doc, where))
            return false;
    }
    return true;
}

} // namespace

JsonSchema::JsonSchema(const json &given) : schema_(given)
{
    const json &schema = schema_;
    // The definitions first, so that every reference finds its node.
    if (schema.is_object() && schema.contains("$defs"))
        for (auto p = schema["$defs"].begin(); p != schema["$defs"].end(); ++p)
            defs_[p.key()] = compile(*p, "#/$defs/" + p.key());
    root_ = compile(schema, "#");
    // Linking waits until all nodes exist, so a definition may refer to itself or to a later one.
    for (const std::unique_ptr<Node> &n : nodes_) {
        if (n->refName.empty())
            continue;
        auto it = defs_.find(n->refName);
        if (it == defs_.end())
            throw std::runtime_error("#: $ref names no definition " + n->refName);
        n->ref = it->second;
    }
}

// Defined here because destroying the owned nodes needs the complete Node type.
JsonSchema::~JsonSchema() = default;

// `schema` must lie inside schema_, as the node keeps its address. `where` serves the exception
// texts and tells the top level apart.
JsonSchema::Node *JsonSchema::compile(const json &schema, const std::string &where)
{
    nodes_.emplace_back(new Node);
    // The recursive calls below grow nodes_, but the Node itself is on the heap, so this pointer
    // stays good.
    Node *n = nodes_.back().get();
    n->source = &schema;
    if (schema.is_boolean()) {
        n->isBoolean = true;
        n->allowed = schema.get<bool>();
        return n;
    }
    if (!schema.is_object())
        throw std::runtime_error(where + ": a schema is an object");
    for (auto it = schema.begin(); it != schema.end(); ++it) {
        const std::string &k = it.key();
        const json &v = *it;
        std::string at = where + "/" + k;
        if (!kKeywords.count(k))
            throw std::runtime_error(where + ": keyword " + k + " is not checked");
        if (k == "properties") {
            for (auto p = v.begin(); p != v.end(); ++p)
                n->properties[p.key()] = compile(*p, at + "/" + p.key());
        } else if (k == "oneOf" || k == "anyOf" || k == "allOf") {
            std::vector<const Node *> &list = k == "oneOf" ? n->oneOf : k == "anyOf" ? n->anyOf : n->allOf;
            for (size_t i = 0; i < v.size(); i++)
                list.push_back(compile(v[i], at + "/" + std::to_string(i)));
        } else if (k == "items") {
            n->items = compile(v, at);
        } else if (k == "not") {
            n->notNode = compile(v, at);
        } else if (k == "if") {
            n->ifNode = compile(v, at);
        } else if (k == "then") {
            n->thenNode = compile(v, at);
        } else if (k == "else") {
            n->elseNode = compile(v, at);
        } else if (k == "additionalProperties") {
            n->additional = compile(v, at);
        } else if (k == "$ref") {
            const std::string &ref = v.get_ref<const std::string &>();
            if (ref.compare(0, 8, "#/$defs/") != 0)
                throw std::runtime_error(where + ": only #/$defs/ references are followed");
            // The prefix is 8 characters long, so "#/$defs/range" leaves "range", the key used in
            // defs_.
            n->refName = ref.substr(8);
        } else if (k == "$defs") {
            // At the top there is nothing left to do: the constructor has already compiled the
            // definitions.
            if (where != "#")
                throw std::runtime_error(where + ": $defs only at the top");
        } else if (k == "type") {
            // A single type is wrapped in an array so that one loop serves both forms.
            for (const json &one : v.is_array() ? v : json::array({ v }))
                n->types |= typeBit(one.get<std::string>(), at);
            n->typeText = v.dump();
        } else if (k == "const") {
            n->constant = &v;
        } else if (k == "enum") {
            n->enumeration = &v;
        } else if (k == "required") {
            for (const json &r : v)
                n->required.push_back(r.get<std::string>());
        } else if (k == "minItems") {
            n->minItems = v.get<long long>();
        } else if (k == "maxItems") {
            n->maxItems = v.get<long long>();
        } else if (k == "minLength") {
            n->minLength = v.get<long long>();
        } else if (k == "maxLength") {
            n->maxLength = v.get<long long>();
        } else if (k == "minimum") {
            n->hasMinimum = true;
            n->minimum = v.get<double>();
        } else if (k == "maximum") {
            n->hasMaximum = true;
            n->maximum = v.get<double>();
        } else if (k == "pattern") {
            n->patternText = v.get<std::string>();
            // Built once here and reused for each document; a malformed pattern throws from the
            // constructor.
            n->pattern.reset(new std::regex(n->patternText, std::regex::ECMAScript));
        }
    }
    return n;
}

// An empty result means valid.
std::string JsonSchema::problem(const json &doc) const
{
    if (Checker{ nullptr }.valid(*root_, doc, nullptr))
        return std::string();
    // Again, saying where.
    std::string why;
    Checker{ &why }.valid(*root_, doc, nullptr);
    // A failed document must not return an empty string, which would read as valid.
    return why.empty() ? "#: not valid" : why;
}

std::string JsonSchema::problemOfText(const std::string &text, json *doc) const
{
    // Text after the first document is a parse error too. When parsing throws, *doc keeps its
    // former value.
    try {
        *doc = json::parse(text);
    } catch (const json::exception &e) {
        return std::string("not one JSON document: ") + e.what();
    }
    return problem(*doc);
}
