/*
 * Reads and writes whole files for the tests, and makes, enters and clears their scratch folders.
 * The text and copy helpers go through readBytes and writeBytes, so a failed read gives no bytes
 * while a failed write throws. ScratchFolder joins the folder helpers: it clears and makes a
 * folder under the start folder, may enter it, and on destruction goes back before removing it.
 */
#include "files.h"

#include <stdio.h>
#include <string.h>

#include <stdexcept>
#include <vector>

#ifdef _WIN32
#include <direct.h>
#include <process.h>
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

Bytes readBytes(const std::string &path)
{
    Bytes b;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return b;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        b.insert(b.end(), buf, buf + n);
    fclose(f);
    return b;
}

void writeBytes(const std::string &path, const Bytes &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    // An empty vector skips fwrite, as its data() may be null; the open alone leaves a file of
    // zero bytes.
    bool whole = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose writes out what is still buffered, so a full disk may show only here. It stands first
    // so that the file is closed after a short write too.
    if (fclose(f) != 0 || !whole)
        throw std::runtime_error("cannot write " + path);
}

void writeText(const std::string &path, const std::string &text)
{
    writeBytes(path, Bytes(text.begin(), text.end()));
}

std::string readText(const std::string &path)
{
    Bytes b = readBytes(path);
    return std::string(b.begin(), b.end());
}

bool fileExists(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (f)
        fclose(f);
    return f != NULL;
}

void makeFolder(const std::string &path)
{
#ifdef _WIN32
    _mkdir(path.c_str());
#else
    mkdir(path.c_str(), 0755);
#endif
}

void copyFile(const std::string &from, const std::string &to, bool executable)
{
    Bytes b = readBytes(from);
    // readBytes gives no bytes for a missing file and for an empty one, so an empty source throws
    // as well.
    if (b.empty())
        throw std::runtime_error("cannot read " + from);
    writeBytes(to, b);
#ifndef _WIN32
    if (executable)
        chmod(to.c_str(), 0755);
#else
    (void)executable;
#endif
}

#ifdef _WIN32
// Wide calls on the \\?\ form: a test may nest a folder past MAX_PATH, and
// the ANSI calls would leave it behind for the next run of the same pid.
static void removeTreeW(const std::wstring &path)
{
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &d);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = d.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring full = path + L"\\" + name;
            if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                removeTreeW(full);
            } else {
                // DeleteFileW refuses a read-only file, so the attribute is cleared first.
                SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(h, &d));
        // An open search handle can keep the folder in use, so it is closed before the removal
        // below.
        FindClose(h);
    }
    RemoveDirectoryW(path.c_str());
}
#endif

void removeTree(const std::string &path)
{
#ifdef _WIN32
    std::wstring wide(path.begin(), path.end());
    for (wchar_t &c : wide)
        if (c == L'/')
            c = L'\\';
    std::vector<wchar_t> full(32768);
    DWORD n = GetFullPathNameW(wide.c_str(), (DWORD)full.size(), full.data(), NULL);
    if (n == 0 || n >= full.size())
        return;
    removeTreeW(L"\\\\?\\" + std::wstring(full.data(), n));
#else
    DIR *d = opendir(path.c_str());
    if (d) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            std::string full = path + "/" + name;
            struct stat st;
            // lstat does not follow links: a symbolic link to a folder is unlinked itself, and the
            // target keeps its contents.
            if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                removeTree(full);
            } else {
                chmod(full.c_str(), 0600);
                unlink(full.c_str());
            }
        }
        closedir(d);
    }
    chmod(path.c_str(), 0700);
    rmdir(path.c_str());
#endif
}

long testProcessId(void)
{
#ifdef _WIN32
    return (long)_getpid();
#else
    return (long)getpid();
#endif
}

std::string scratchName(const std::string &stem)
{
    // One counter serves every stem: in process 41 a first call with "stdin" gives
    // scratch_stdin_41_1.tmp, and the next call ends in _2.tmp whatever its stem.
    static int serial = 0;
    return "scratch_" + stem + "_" + std::to_string(testProcessId()) + "_" + std::to_string(++serial) +
           ".tmp";
}

static std::string currentFolder(void)
{
    char buf[4096];
#ifdef _WIN32
    if (!_getcwd(buf, sizeof buf))
#else
    if (!getcwd(buf, sizeof buf))
#endif
        throw std::runtime_error("no current folder");
    return buf;
}

static void changeFolder(const std::string &path)
{
#ifdef _WIN32
    if (_chdir(path.c_str()) != 0)
#else
    if (chdir(path.c_str()) != 0)
#endif
        throw std::runtime_error("cannot enter " + path);
}

// The folder the test binary started in: scratch folders never nest.
static const std::string &testHome(void)
{
    // Set at the first call, which the first ScratchFolder makes before it enters its folder;
    // later objects get the same base.
    static const std::string home = currentFolder();
    return home;
}

ScratchFolder::ScratchFolder(const std::string &name, bool enter) : entered_(enter)
{
    path_ = testHome() + "/scratch_" + name + "_" + std::to_string(testProcessId());
    // A folder left by an earlier run of the same process id starts empty.
    removeTree(path_);
    makeFolder(path_);
    if (enter) {
        previous_ = currentFolder();
        changeFolder(path_);
    }
}

ScratchFolder::~ScratchFolder()
{
    // An exception must not leave a destructor, so a failed return is swallowed and the removal is
    // still tried.
    try {
        if (entered_)
            changeFolder(previous_);
    } catch (...) {
    }
    removeTree(path_);
}
