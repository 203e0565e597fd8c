#include "json_schema.h"

#include <set>
#include <stdexcept>

using nlohmann::json;

namespace {

const std::set<std::string> kKeywords = {
    "type", "const", "enum", "required", "properties", "additionalProperties", "items", "minLength",
    "maxLength", "pattern", "minimum", "maximum", "minItems", "maxItems", "oneOf", "anyOf", "allOf", "not",
    "if", "then", "else", "$ref", "$defs",
    // annotations
    "$schema", "$id", "title", "description",
};

bool isType(const json &doc, const std::string &type)
{
    if (type == "object") return doc.is_object();
    if (type == "array") return doc.is_array();
    if (type == "string") return doc.is_string();
    if (type == "boolean") return doc.is_boolean();
    if (type == "null") return doc.is_null();
    if (type == "number") return doc.is_number();
    if (type == "integer")
        return doc.is_number_integer() || (doc.is_number_float() && doc.get<double>() == (double)(long long)doc.get<double>());
    throw std::runtime_error("unknown type " + type);
}

// Lengths of strings count characters, not bytes.
size_t characters(const std::string &s)
{
    size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

bool fail(std::string *why, const std::string &where, const std::string &what)
{
    if (why && why->empty())
        *why = where + ": " + what;
    return false;
}

} // namespace

JsonSchema::JsonSchema(const json &schema) : root_(schema) { vet(root_, "#"); }

void JsonSchema::vet(const json &schema, const std::string &where) const
{
    if (schema.is_boolean())
        return;
    if (!schema.is_object())
        throw std::runtime_error(where + ": a schema is an object");
    for (auto it = schema.begin(); it != schema.end(); ++it) {
        const std::string &k = it.key();
        if (!kKeywords.count(k))
            throw std::runtime_error(where + ": keyword " + k + " is not checked");
        if (k == "properties" || k == "$defs")
            for (auto p = it->begin(); p != it->end(); ++p)
                vet(*p, where + "/" + k + "/" + p.key());
        else if (k == "oneOf" || k == "anyOf" || k == "allOf")
            for (size_t i = 0; i < it->size(); i++)
                vet((*it)[i], where + "/" + k + "/" + std::to_string(i));
        else if (k == "items" || k == "not" || k == "if" || k == "then" || k == "else" ||
                 k == "additionalProperties")
            vet(*it, where + "/" + k);
        else if (k == "$ref" && it->get<std::string>().compare(0, 8, "#/$defs/") != 0)
            throw std::runtime_error(where + ": only #/$defs/ references are followed");
        else if (k == "pattern")
            pattern(it->get<std::string>());
    }
}

const std::regex &JsonSchema::pattern(const std::string &text) const
{
    auto &slot = patterns_[text];
    if (!slot)
        slot.reset(new std::regex(text, std::regex::ECMAScript));
    return *slot;
}

std::string JsonSchema::problem(const json &doc) const
{
    std::string why;
    if (!valid(root_, doc, "#", &why) && why.empty())
        why = "#: not valid";
    return why;
}

std::string JsonSchema::problemOfText(const std::string &text, json *doc) const
{
    try {
        *doc = json::parse(text);
    } catch (const json::exception &e) {
        return std::string("not one JSON document: ") + e.what();
    }
    return problem(*doc);
}

bool JsonSchema::valid(const json &s, const json &doc, const std::string &where, std::string *why) const
{
    if (s.is_boolean())
        return s.get<bool>() || fail(why, where, "no value is allowed");
    if (s.contains("$ref")) {
        std::string name = s["$ref"].get<std::string>().substr(8);
        if (!valid(root_["$defs"][name], doc, where, why))
            return false;
    }
    if (s.contains("type")) {
        const json &t = s["type"];
        bool any = false;
        for (const json &one : t.is_array() ? t : json::array({ t }))
            any = any || isType(doc, one.get<std::string>());
        if (!any)
            return fail(why, where, "not of type " + t.dump());
    }
    if (s.contains("const") && doc != s["const"])
        return fail(why, where, "not " + s["const"].dump());
    if (s.contains("enum")) {
        bool any = false;
        for (const json &v : s["enum"])
            any = any || doc == v;
        if (!any)
            return fail(why, where, "none of " + s["enum"].dump());
    }
    if (doc.is_object()) {
        if (s.contains("required"))
            for (const json &k : s["required"])
                if (!doc.contains(k.get<std::string>()))
                    return fail(why, where, "no " + k.get<std::string>());
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            bool named = s.contains("properties") && s["properties"].contains(it.key());
            if (named && !valid(s["properties"][it.key()], *it, where + "/" + it.key(), why))
                return false;
            if (!named && s.contains("additionalProperties") &&
                !valid(s["additionalProperties"], *it, where + "/" + it.key(), why))
                return fail(why, where, "property " + it.key() + " is not allowed");
        }
    }
    if (doc.is_array()) {
        if (s.contains("minItems") && doc.size() < s["minItems"].get<size_t>())
            return fail(why, where, "fewer items than " + s["minItems"].dump());
        if (s.contains("maxItems") && doc.size() > s["maxItems"].get<size_t>())
            return fail(why, where, "more items than " + s["maxItems"].dump());
        if (s.contains("items"))
            for (size_t i = 0; i < doc.size(); i++)
                if (!valid(s["items"], doc[i], where + "/" + std::to_string(i), why))
                    return false;
    }
    if (doc.is_string()) {
        const std::string &text = doc.get_ref<const std::string &>();
        if (s.contains("minLength") && characters(text) < s["minLength"].get<size_t>())
            return fail(why, where, "shorter than " + s["minLength"].dump());
        if (s.contains("maxLength") && characters(text) > s["maxLength"].get<size_t>())
            return fail(why, where, "longer than " + s["maxLength"].dump());
        if (s.contains("pattern") && !std::regex_search(text, pattern(s["pattern"].get<std::string>())))
            return fail(why, where, "does not match " + s["pattern"].dump());
    }
    if (doc.is_number()) {
        if (s.contains("minimum") && doc.get<double>() < s["minimum"].get<double>())
            return fail(why, where, "below " + s["minimum"].dump());
        if (s.contains("maximum") && doc.get<double>() > s["maximum"].get<double>())
            return fail(why, where, "above " + s["maximum"].dump());
    }
    if (s.contains("allOf"))
        for (const json &sub : s["allOf"])
            if (!valid(sub, doc, where, why))
                return false;
    if (s.contains("anyOf")) {
        bool any = false;
        for (const json &sub : s["anyOf"])
            any = any || valid(sub, doc, where, nullptr);
        if (!any)
            return fail(why, where, "matches none of anyOf");
    }
    if (s.contains("oneOf")) {
        int n = 0;
        for (const json &sub : s["oneOf"])
            n += valid(sub, doc, where, nullptr);
        if (n != 1)
            return fail(why, where, "matches " + std::to_string(n) + " of oneOf");
    }
    if (s.contains("not") && valid(s["not"], doc, where, nullptr))
        return fail(why, where, "matches what it must not: " + s["not"].dump());
    if (s.contains("if")) {
        const char *branch = valid(s["if"], doc, where, nullptr) ? "then" : "else";
        if (s.contains(branch) && !valid(s[branch], doc, where, why))
            return false;
    }
    return true;
}
