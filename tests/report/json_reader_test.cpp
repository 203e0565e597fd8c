// The JSON reader: what it takes, what it refuses and why, and its limits.
#include <gtest/gtest.h>

#include <string>

#include "json_reader.h"

namespace {

using json::Problem;

// Names are compared instead of enumerators so that a failed expectation prints words. The switch
// has no default, which lets a compiler warn when a Problem value is added without a name here.
const char *problemName(Problem p)
{
    switch (p) {
    case Problem::None: return "none";
    case Problem::Truncated: return "truncated";
    case Problem::Malformed: return "malformed";
    case Problem::TooDeep: return "too deep";
    case Problem::TooMany: return "too many";
    }
    return "?";
}

// Each call uses a fresh Reader, so no case depends on the one before it. It also checks that the
// return value of parse and problem() agree: true exactly when the problem is None.
Problem parsed(const std::string &text)
{
    json::Reader r;
    bool ok = r.parse(text.data(), text.size());
    EXPECT_EQ(ok, r.problem() == Problem::None) << text;
    return r.problem();
}

// The text is a std::string and not a char pointer because one case holds a NUL. Built without its
// explicit length of 7, that case would end at "[1," and be Truncated instead of Malformed.
struct Case {
    const char *what;
    std::string text;
    Problem want;
};

TEST(JsonReader, TakesJsonAndRefusesWhatIsNot)
{
    // Truncated means that more bytes could still complete the text; Malformed means that no
    // continuation could. So "[1e" is Truncated, as digits may follow, while "[1.]" is Malformed,
    // because the bracket arrives where a digit is required.
    const Case cases[] = {
        { "an object", R"({"a": [1, -2, 3.5e+2, true, false, null, "x"], "b": {}})", Problem::None },
        { "whitespace around", " \t\r\n[]\n", Problem::None },
        { "a bare string", R"("x")", Problem::None },
        { "escapes", R"(["\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"])", Problem::None },
        { "UTF-8 of 2, 3 and 4 bytes", "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"]", Problem::None },
        { "nothing", "", Problem::Truncated },
        { "only whitespace", " \n ", Problem::Truncated },
        { "an open string", R"({"a": "x)", Problem::Truncated },
        { "an open escape", R"(["\u00)", Problem::Truncated },
        { "a half word", "[tru", Problem::Truncated },
        { "a number ending in its exponent", "[1e", Problem::Truncated },
        { "a UTF-8 sequence cut short", "[\"\xE2\x82", Problem::Truncated },
        { "a trailing comma", "[1,]", Problem::Malformed },
        { "a trailing comma in an object", R"({"a":1,})", Problem::Malformed },
        { "single quotes", "['a']", Problem::Malformed },
        { "a bare name", "{a:1}", Problem::Malformed },
        { "a comment", "[1 /* one */]", Problem::Malformed },
        { "a leading zero", "[01]", Problem::Malformed },
        { "a plus sign", "[+1]", Problem::Malformed },
        { "a point without digits", "[1.]", Problem::Malformed },
        { "NaN", "[NaN]", Problem::Malformed },
        { "two values", "{} {}", Problem::Malformed },
        { "two documents on two lines", "{}\n{}", Problem::Malformed },
        { "a tab in a string", "[\"a\tb\"]", Problem::Malformed },
        { "a line end in a string", "[\"a\nb\"]", Problem::Malformed },
        { "an unknown escape", R"(["\x41"])", Problem::Malformed },
        { "a \\u escape of three digits", R"(["\u00e"])", Problem::Malformed },
        { "a lone high surrogate", R"(["\ud83d"])", Problem::Malformed },
        { "a lone low surrogate", R"(["\ude00"])", Problem::Malformed },
        { "a high surrogate before a plain escape", R"(["\ud83d\n"])", Problem::Malformed },
        { "an overlong NUL", "[\"\xC0\x80\"]", Problem::Malformed },
        { "an overlong slash", "[\"\xE0\x80\xAF\"]", Problem::Malformed },
        { "an encoded surrogate", "[\"\xED\xA0\x80\"]", Problem::Malformed },
        { "beyond U+10FFFF", "[\"\xF4\x90\x80\x80\"]", Problem::Malformed },
        { "a continuation byte alone", "[\"\x80\"]", Problem::Malformed },
        { "Latin-1", "[\"caf\xE9\"]", Problem::Malformed },
        { "a byte order mark", "\xEF\xBB\xBF{}", Problem::Malformed },
        { "two members of one name", R"({"a":1,"b":2,"a":3})", Problem::Malformed },
        { "a NUL between values", std::string("[1,\0 2]", 7), Problem::Malformed },
    };
    // EXPECT rather than ASSERT, so one wrong case does not hide the results of those after it.
    for (const Case &c : cases)
        EXPECT_STREQ(problemName(parsed(c.text)), problemName(c.want)) << c.what;
}

// However a document is cut, the reader says it is truncated: a log line
// half written by a run that was stopped.
TEST(JsonReader, EveryCutOfADocumentIsTruncated)
{
    const std::string doc = R"({"schemaVersion": 1, "tool": {"name": "tarvex", "version": "1.0"},)"
                            R"( "n": -12.5e-3, "ok": [true, false, null], "s": "\u00e9\ud83d\ude00 \u0041",)"
                            "\"u\": \"\xE2\x82\xAC\"}";
    ASSERT_EQ(parsed(doc), Problem::None);
    // Cuts are made at every byte, from the empty text to all but the closing brace, so they also
    // fall inside words, escapes, the surrogate pair and the three-byte character.
    for (size_t n = 0; n < doc.size(); n++)
        EXPECT_STREQ(problemName(parsed(doc.substr(0, n))), "truncated") << doc.substr(0, n);
}

TEST(JsonReader, GivesValuesAsWritten)
{
    json::Reader r;
    const std::string text = R"({"big": 9223372036854775807, "small": -9223372036854775808, "over": 9223372036854775808,)"
                             R"( "point": 1.0, "exp": 1e2, "zero": -0, "s": "a\u0000b\ud83d\ude00", "e": "",)"
                             R"( "list": [1, "two", {"three": 3}]})";
    ASSERT_TRUE(r.parse(text.data(), text.size())) << r.problemText();
    json::Value v = r.root();
    EXPECT_TRUE(v["big"].isInteger());
    EXPECT_EQ(v["big"].integer(), INT64_MAX);
    EXPECT_EQ(v["small"].integer(), INT64_MIN);
    // Numbers that are not exact integers are numbers, never integers.
    for (const char *n : { "over", "point", "exp" }) {
        // The spelling counts as well as the value: 1.0 and 1e2 are whole numbers but are written
        // with a point or exponent, and "over" is one above INT64_MAX.
        EXPECT_TRUE(v[n].is(json::Type::Number)) << n;
        EXPECT_FALSE(v[n].isInteger()) << n;
    }
    EXPECT_EQ(v["zero"].integer(), 0);
    // Seven bytes: a, NUL, b and the four UTF-8 bytes that the surrogate pair d83d de00 (U+1F600)
    // becomes.
    EXPECT_EQ(v["s"].text(), std::string("a\0b\xF0\x9F\x98\x80", 7));
    EXPECT_TRUE(v["e"].is(json::Type::String));
    EXPECT_EQ(v["e"].text(), "");
    EXPECT_TRUE(v["absent"].missing());
    // Looking up a name in a string gives a missing value too, so lookups can be chained without
    // checking each step.
    EXPECT_TRUE(v["s"]["x"].missing());
    json::Value list = v["list"];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.at(1).text(), "two");
    EXPECT_EQ(list.at(2)["three"].integer(), 3);
    EXPECT_TRUE(list.at(3).missing());
    int walked = 0;
    // The walk ends at a missing value, the same answer that at() gives past the end.
    for (json::Value e = list.first(); !e.missing(); e = e.next())
        walked++;
    EXPECT_EQ(walked, 3);
    EXPECT_EQ(v.at(0).name(), "big");
}

TEST(JsonReader, LimitsNestingAndValues)
{
    // A depth of 2 gives "[[]]".
    auto nested = [](int depth) { return std::string((size_t)depth, '[') + std::string((size_t)depth, ']'); };
    EXPECT_EQ(parsed(nested(json::kMaxDepth)), Problem::None);
    EXPECT_EQ(parsed(nested(json::kMaxDepth + 1)), Problem::TooDeep);
    // Deep enough to overflow a stack, were the depth not limited.
    EXPECT_EQ(parsed(std::string(1 << 20, '[')), Problem::TooDeep);

    // The array itself counts as a value, so "[0" is already two and the loop starts at 2. With a
    // limit of 5 it would add three more zeros: four elements and the array.
    std::string many = "[0";
    for (uint32_t i = 2; i < json::kMaxValues; i++)
        many += ",0";
    EXPECT_EQ(parsed(many + "]"), Problem::None); // the array and its elements: the limit exactly
    EXPECT_EQ(parsed(many + ",0]"), Problem::TooMany);

    // A reader used again forgets the last tree.
    json::Reader r;
    ASSERT_TRUE(r.parse("[1]", 3));
    EXPECT_FALSE(r.parse("[", 1));
    // The failed parse must not leave the tree of "[1]" to be read as its result.
    EXPECT_TRUE(r.root().missing());
    EXPECT_NE(r.problemText().find("truncated"), std::string::npos);
}

} // namespace
