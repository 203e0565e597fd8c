// A JSON Schema (draft 2020-12) validator for the keywords our own schemas
// use, so that the fuzz targets can hold every document to the shipped
// schema. A schema with a keyword outside that set is refused when it is
// loaded: the validator would otherwise pass what it does not check.
//
// The schema is read into a tree of checks once; a document is then
// walked without looking a keyword up or making a path, which is only
// spelt out for the message of a document that fails.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class JsonSchema {
public:
    // Throws std::runtime_error naming the first keyword it does not know.
    explicit JsonSchema(const nlohmann::json &schema);
    ~JsonSchema();
    JsonSchema(const JsonSchema &) = delete;
    JsonSchema &operator=(const JsonSchema &) = delete;
    // Empty when `doc` is valid, else where and why it is not.
    std::string problem(const nlohmann::json &doc) const;
    // The same for a text, which must be one JSON document; *doc gets it.
    std::string problemOfText(const std::string &text, nlohmann::json *doc) const;

    struct Node;
    struct Where;

private:
    const nlohmann::json schema_;  // the nodes point into it
    std::vector<std::unique_ptr<Node>> nodes_;
    std::map<std::string, Node *> defs_;
    const Node *root_ = nullptr;
    Node *compile(const nlohmann::json &schema, const std::string &where);
};
