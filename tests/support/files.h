// Files and scratch folders for the tests. ctest runs the tests of one
// binary as parallel processes: every scratch name carries the process id.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// An unreadable file reads as no bytes.
Bytes readBytes(const std::string &path);
// Throws std::runtime_error when the file cannot be written whole.
void writeBytes(const std::string &path, const Bytes &bytes);
void writeText(const std::string &path, const std::string &text);
std::string readText(const std::string &path);
bool fileExists(const std::string &path);
void makeFolder(const std::string &path);
void copyFile(const std::string &from, const std::string &to, bool executable = false);
// Removes a folder and everything in it; a missing folder is no error.
void removeTree(const std::string &path);
long testProcessId(void);

// The running test as Suite_Name: the name of its scratch folder.
std::string testName(void);

// A file name of its own in the current folder: stem, process id, serial.
std::string scratchName(const std::string &stem);

// A fresh, empty folder under the folder the test binary started in; with
// `enter` it is the current folder while the object lives. Removed with
// everything in it at the end.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string &name, bool enter = true);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
    std::string previous_;
    bool entered_;
};
