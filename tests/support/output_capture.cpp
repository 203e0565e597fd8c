/*
 * Catches what the library prints in a string, swaps standard input for an empty file, and
 * compares the caught text line by line. OutputCapture registers itself as the library's sink and
 * gives the sink back at the first text() call or at destruction.
 */
#include "output_capture.h"

#include <stdio.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "biosservice.h"
#include "files.h"

#ifdef _WIN32
#include <io.h>
#define dupFd _dup
#define dup2Fd _dup2
#define closeFd _close
#define filenoOf _fileno
#else
#include <unistd.h>
#define dupFd dup
#define dup2Fd dup2
#define closeFd close
#define filenoOf fileno
#endif

OutputCapture::OutputCapture()
{
    // The sink is a plain function, so the object travels as its context and must stay in place
    // while registered.
    biosSetOutput(take, this);
}

void OutputCapture::take(void *context, const char *text, size_t length)
{
    static_cast<OutputCapture *>(context)->text_.append(text, length);
}

std::string OutputCapture::text()
{
    // The sink is reset just once, so a later text() or the destructor does not remove a sink set
    // in the meantime.
    if (!finished_) {
        finished_ = true;
        biosSetOutput(nullptr, nullptr);
    }
    return text_;
}

OutputCapture::~OutputCapture() { text(); }

StdinFromEmptyFile::StdinFromEmptyFile()
{
    path_ = scratchName("stdin");
    FILE *f = fopen(path_.c_str(), "w+b");
    file_ = f;
    if (!f)
        return;
    // The duplicate keeps the original input open for the destructor, since dup2 closes the
    // descriptor it replaces.
    saved_ = dupFd(filenoOf(stdin));
    dup2Fd(filenoOf(f), filenoOf(stdin));
}

StdinFromEmptyFile::~StdinFromEmptyFile()
{
    FILE *f = static_cast<FILE *>(file_);
    if (!f)
        return;
    dup2Fd(saved_, filenoOf(stdin));
    closeFd(saved_);
    fclose(f);
    remove(path_.c_str());
}

std::vector<std::string> splitLines(const std::string &s)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // "a\n\nb\n" gives "a", "" and "b": inner empty lines count, but a final newline adds none.
    while (start < s.size()) {
        size_t nl = s.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(s.substr(start));
            break;
        }
        lines.push_back(s.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

bool contains(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string unixLines(const std::string &s)
{
    std::string r;
    r.reserve(s.size());
    // A lone '\r' stays: "a\r\r\nb" becomes "a\r\nb".
    for (size_t i = 0; i < s.size(); i++)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
            r += s[i];
    return r;
}

void expectLines(const std::vector<std::string> &got, size_t from,
                 const std::vector<std::string> &want)
{
    // A failed ASSERT leaves this function, so the loop cannot index past the end of got.
    ASSERT_GE(got.size(), from + want.size());
    for (size_t i = 0; i < want.size(); i++) {
        const std::string &w = want[i];
        const std::string &g = got[from + i];
        // For "at <ptr>" tag is 3: the first three characters must match, and at least one more
        // must follow.
        size_t tag = w.find("<ptr>");
        if (tag != std::string::npos) {
            EXPECT_EQ(g.substr(0, tag), w.substr(0, tag)) << "line " << from + i;
            EXPECT_GT(g.size(), tag) << "line " << from + i;
        } else {
            EXPECT_EQ(g, w) << "line " << from + i;
        }
    }
}

size_t indexOf(const std::vector<std::string> &lines, const std::string &line, size_t from)
{
    for (size_t i = from; i < lines.size(); i++)
        if (lines[i] == line)
            return i;
    // Not found gives lines.size(), which is no valid index.
    return lines.size();
}
