// A JSON Schema (draft 2020-12) validator for the keywords our own schemas
// use, so that the fuzz targets can hold every document to the shipped
// schema. A schema with a keyword outside that set is refused when it is
// loaded: the validator would otherwise pass what it does not check.
#pragma once

#include <map>
#include <memory>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

class JsonSchema {
public:
    // Throws std::runtime_error naming the first keyword it does not know.
    explicit JsonSchema(const nlohmann::json &schema);
    // Empty when `doc` is valid, else where and why it is not.
    std::string problem(const nlohmann::json &doc) const;
    // The same for a text, which must be one JSON document; *doc gets it.
    std::string problemOfText(const std::string &text, nlohmann::json *doc) const;

private:
    const nlohmann::json root_;
    mutable std::map<std::string, std::unique_ptr<std::regex>> patterns_;
    void vet(const nlohmann::json &schema, const std::string &where) const;
    bool valid(const nlohmann::json &schema, const nlohmann::json &doc, const std::string &where,
               std::string *why) const;
    const std::regex &pattern(const std::string &text) const;
};
