// Definition files read whole against the line reads they replace: the
// reading as it was done with fgets, kept here as the measure, must give
// the same items (and the same diagnostics) for every file, odd ones most
// of all: long lines, "\r\n" cut by the 79-character limit, NUL bytes,
// Ctrl-Z, '=' chains, a last line without its line end.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "def_file.h"
#include "line_pieces.h"
#include "machine_run.h"
#include "tv_support.h"

namespace {

typedef std::vector<std::pair<std::string, std::string>> Items;

bool isBreak(char c) { return c == ' ' || c == ',' || c == '\n'; }

// The reading as it was: pieces of at most 79 characters from fgets.
Items readLineByLine(const char *name)
{
    Items items;
    FILE *f = fopen(name, "r");
    if (!f)
        return items;
    char piece[80];
    char lastValue[80] = "";
    while (fgets(piece, (int)sizeof piece, f)) {
        size_t n = strlen(piece);
        if (n >= 2 && piece[n - 2] == '\r' && piece[n - 1] == '\n') {
            piece[n - 2] = '\n';
            piece[n - 1] = 0;
        }
        if (strlen(piece) < 4)
            continue;
        char *p = piece;
        while (*p == '=')
            p++;
        if (*p == 0)
            continue;
        char *text = p;
        char *eq = strchr(p, '=');
        if (eq) {
            *eq = 0;
            char *rest = eq + 1;
            while (*rest && isBreak(*rest))
                rest++;
            if (*rest) {
                char *end = rest;
                while (*end && !isBreak(*end))
                    end++;
                *end = 0;
                strcpy(lastValue, rest);
            }
        }
        items.push_back({ text, lastValue });
    }
    fclose(f);
    return items;
}

Items itemsOf(const ItemList &list)
{
    Items v;
    for (size_t i = 0; i < list.size(); i++)
        v.push_back({ list.text(i), list.value(i) });
    return v;
}

std::string shown(const std::string &s)
{
    std::string out;
    for (unsigned char c : s) {
        char buf[8];
        if (c >= 0x20 && c < 0x7F && c != '\\')
            out += (char)c;
        else {
            snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

// Reads `texts` in turn into one definition and compares items and
// diagnostics with the line reads of the same files; and once more without
// diagnostics, which takes a way of its own for the usual line.
void expectSameAsLineReads(const std::vector<std::string> &texts)
{
    Definition def, silent;
    Items want;
    std::string wantOut;
    for (size_t k = 0; k < texts.size(); k++) {
        std::string name = "vornelD" + std::to_string(k) + ".def";
        writeText(name, texts[k]);
        Items once = readLineByLine(name.c_str());
        wantOut += "parseDefText: " + name + " \n";
        for (const auto &item : once) {
            char head[64];
            snprintf(head, sizeof head, "insert: sPtr: %p, item: ", (const void *)&def.items);
            wantOut += head + item.first + ", value: " + item.second + "\n";
        }
        want.insert(want.end(), once.begin(), once.end());
        RunResult r = captureRun([&] { endOnRefusal(parseDefText(def, name.c_str(), true)); });
        ASSERT_EQ(r.code, -1) << r.out;
        EXPECT_EQ(r.out, wantOut) << "file " << k << ": " << shown(texts[k]);
        wantOut.clear();
        r = captureRun([&] { endOnRefusal(parseDefText(silent, name.c_str(), false)); });
        ASSERT_EQ(r.code, -1) << r.out;
        EXPECT_EQ(r.out, "");
    }
    for (const Definition *read : { &def, &silent }) {
        Items got = itemsOf(read->items);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i], want[i]) << (read == &def ? "" : "silent, ") << "item " << i << ": "
                                       << shown(got[i].first) << " = " << shown(got[i].second)
                                       << ", line reads: " << shown(want[i].first) << " = " << shown(want[i].second);
        }
    }
}

// Lines made of pieces that the grammar cares about, some long enough to be
// cut, some with "\r\n" just at the 79th character.
std::string randomDefinition(std::mt19937 &rng)
{
    static const std::vector<std::string> fragments = {
        "selection", "attribute", "location", "mask", "byte", "cbyte", "ModValue", "errormessage", "SELECTION",
        "cmos", "eeprom", "on", "0x1F", "0x", "=", "==", "=====", " ", "  ", ",", ", ", "\n", "\n", "\r\n",
        "\r\n", "\r", std::string(1, '\0'), std::string("=\0=", 3), "\x1A", "\t", "\xC4\xE9",
        std::string(60, 'a'), std::string(78, 'b'), std::string(77, 'c') + "\r\n", std::string(78, 'd') + "\r\n",
        std::string(79, 'e') + "\n", "=" + std::string(100, 'v'), "word=" + std::string(90, '1'),
        std::string(200, '='),
    };
    std::uniform_int_distribution<size_t> pick(0, fragments.size() - 1), count(0, 60);
    std::string s;
    for (size_t n = count(rng); n > 0; n--)
        s += fragments[pick(rng)];
    return s;
}

// The texts of the definition-file tests, each read on its own.
const char *const kTestTexts[] = {
    "selection=cmosA\non\nab=\nmask =0x01\nlocation=cmos remark\nbyte=0x10,the port\n=====\n"
    "no equals here\r\n==lead=0x05\n"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx=0x1\n====",
    "selection=cmosA\nmask=0x01\nselection=ErrorMessage\nThis selection is not defined in =0x29\n"
    "First file only=0x0C\nReplaced later=0x27\nBeyond the table=0x64\nFar beyond=0xFFFFFFFF\n",
    "selection=errormessage\nSecond file wins=0x27\nOnly in the second=0x00\n",
    "selection=cmosA\nattribute=on\nmask=0x01\nattribute=off\n",
    "selection=cmosA\nattribute=on\nattribute=off\nselection=cmosB\nmask=0x01\n",
    "selection=CMOSA\nattribute=auto\n",
    "selection=cmosA\nlocation=eeprom\nmask=0x01\nbyte=0x10\nmask=0x02\nselection=cmosB\nbyte=0x99\n"
    "selection=cmosa\nbyte=0x20\nselection=errormessage\nis missing a place=0x19\n",
    "selection=cmosA\nattribute=on\nmask=0x01\non=0x01\nbyte=0x30\nmask=0x03\nON=0x02\ncbyte=0x5A\n"
    "selection=cmosB\nattribute=on\non=0x01\nselection=errormessage\nnot a setting=0x27\n",
    "selection=cmosA\nlocation=cmos\nmask=0x0000000000000000000000000000001\nbyte=0x10\non=0x01\n"
    "selection=cmosB\nlocation=cmosandmorethan15\nmask=0x01\nbyte=0x10\n",
    "",
    "a\nbc\n\r\n===\n",
};

} // namespace

TEST(DefReading, TheDefinitionFileTestsAndTheSamplesReadAsLineByLine)
{
    std::vector<std::string> samples;
    for (const char *sample : { "sample_vornel7Q.def", "sample_vornel7Q-extended.def" })
        samples.push_back(readText(sample));
    ScratchFolder here(testName());
    for (const char *text : kTestTexts) {
        SCOPED_TRACE(shown(text));
        expectSameAsLineReads({ text });
    }
    expectSameAsLineReads(samples);
}

// Items keep their texts in the text as read where a zero fits after them;
// the rest are copies, most of them where every line needs one: a value
// that runs to the end of its 79 characters, carried by short lines
// without '=', each of them copied whole.
TEST(DefReading, FilesOfCopiesReadAsLineByLine)
{
    ScratchFolder here(testName());
    std::string copies = "selection=" + std::string(69, 'v') + "\n";
    for (int i = 0; i < 3000; i++)
        copies += "abcd\n";
    std::string cut = "word=" + std::string(150, 'w');
    for (int i = 0; i < 2000; i++)
        cut += "\nnone";
    expectSameAsLineReads({ copies, cut, copies });
}

TEST(DefReading, RandomFilesReadAsLineByLine)
{
    ScratchFolder here(testName());
    for (unsigned seed = 1; seed <= 300; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        // Two files into one list now and then, as a second pass reads.
        std::vector<std::string> texts = { randomDefinition(rng) };
        if (seed % 5 == 0)
            texts.push_back(randomDefinition(rng));
        expectSameAsLineReads(texts);
        if (::testing::Test::HasFailure())
            break;
    }
}

// The reader hands out what fgets gives for any limit, so the control file's
// 255-character reads can use it too; a NUL ends what fgets's caller sees.
TEST(DefReading, PiecesAreTheLineReadsOfAnyLimit)
{
    ScratchFolder here(testName());
    for (unsigned seed = 1; seed <= 100; seed++) {
        std::mt19937 rng(seed);
        std::string text = randomDefinition(rng) + randomDefinition(rng);
        writeText("pieces.txt", text);
        for (size_t max : { (size_t)1, (size_t)79, (size_t)255 }) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", limit " + std::to_string(max));
            std::vector<std::string> want, got;
            FILE *f = fopen("pieces.txt", "r");
            ASSERT_NE(f, nullptr);
            std::vector<char> buf(max + 1);
            while (fgets(buf.data(), (int)buf.size(), f))
                want.push_back(buf.data());
            fclose(f);
            LinePieces pieces;
            ASSERT_TRUE(pieces.read("pieces.txt"));
            const char *piece;
            size_t n;
            while (pieces.next(max, &piece, &n))
                got.push_back(std::string(piece, strnlen(piece, n)));
            ASSERT_EQ(got, want) << shown(text);
        }
    }
    LinePieces none;
    errno = 0;
    EXPECT_FALSE(none.read("no such file.txt"));
    EXPECT_NE(errno, 0);
}
