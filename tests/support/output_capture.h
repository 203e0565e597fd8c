// What the library and the programs print, caught through the one output
// sink; and the key waits kept away from a console.
#pragma once

#include <string>
#include <vector>

// Everything printed through the library's sink between construction and
// text(); the sink goes back to stdout then (or at destruction).
class OutputCapture {
public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture &) = delete;
    OutputCapture &operator=(const OutputCapture &) = delete;
    std::string text();

private:
    static void take(void *context, const char *text, size_t length);
    std::string text_;
    bool finished_ = false;
};

// Standard input taken from an empty file for the object's life, so that a
// key wait cannot block a test run from a terminal.
class StdinFromEmptyFile {
public:
    StdinFromEmptyFile();
    ~StdinFromEmptyFile();
    StdinFromEmptyFile(const StdinFromEmptyFile &) = delete;
    StdinFromEmptyFile &operator=(const StdinFromEmptyFile &) = delete;

private:
    int saved_ = -1;
    void *file_ = nullptr;
    std::string path_;
};

std::vector<std::string> splitLines(const std::string &s);
bool contains(const std::string &text, const std::string &part);
// One of `lines` is `line` whole.
bool contains(const std::vector<std::string> &lines, const std::string &line);
// "\r\n" as "\n".
std::string unixLines(const std::string &s);

// Expected lines from `from` on; a line ending in "<ptr>" matches any
// address after it.
void expectLines(const std::vector<std::string> &got, size_t from,
                 const std::vector<std::string> &want);
size_t indexOf(const std::vector<std::string> &lines, const std::string &line, size_t from = 0);
