// The @FILE password file: what its first line may be written in, and that
// nothing but a regular file is read (a pipe would hold the run, and the
// machine lock with it, until someone wrote to it).
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "biosservice.h"
#include "files.h"

namespace {

struct Read {
    BiosPasswordFile result;
    std::string text;
    int error;
};

Read readPasswordFile(const std::string &name)
{
    char text[BIOS_PASSWORD_TEXT_MAX + 1];
    memset(text, 'x', sizeof text);
    int error = -1;
    BiosPasswordFile result = biosReadPasswordFile(name.c_str(), text, sizeof text, &error);
    return {result, text, error};
}

// UTF-16 of ASCII text, with its mark.
Bytes utf16(const std::string &text, bool bigEndian)
{
    Bytes b = bigEndian ? Bytes{0xFE, 0xFF} : Bytes{0xFF, 0xFE};
    for (char c : text) {
        b.push_back(bigEndian ? 0 : (uint8_t)c);
        b.push_back(bigEndian ? (uint8_t)c : 0);
    }
    return b;
}

Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(PasswordFile, FirstLineInEveryWritingAControlFileMayHave)
{
    ScratchFolder here("PasswordFile_Writings");
    const struct {
        const char *what;
        Bytes bytes;
        BiosPasswordFile result;
        const char *text;
    } cases[] = {
        {"plain, Windows line end", bytesOf("2D1E2106\r\nrest\n"), BIOS_PASSWORD_FILE_OK, "2D1E2106"},
        {"no line end at all", bytesOf("2D1E"), BIOS_PASSWORD_FILE_OK, "2D1E"},
        {"UTF-8 mark", bytesOf("\xEF\xBB\xBF 2d1e2106\n"), BIOS_PASSWORD_FILE_OK, "2d1e2106"},
        // As Windows PowerShell 5.1 writes with > and Out-File.
        {"UTF-16LE mark", utf16("2D1E2106\r\n", false), BIOS_PASSWORD_FILE_OK, "2D1E2106"},
        {"UTF-16BE mark", utf16("\t2D1E2106 \r\n", true), BIOS_PASSWORD_FILE_OK, "2D1E2106"},
        {"UTF-16 is read to the first line's end only", utf16("2D1E\n", false) + Bytes{0xE9, 0x00, 0x01},
         BIOS_PASSWORD_FILE_OK, "2D1E"},
        {"UTF-16LE of blanks", utf16(" \r\n2D1E\n", false), BIOS_PASSWORD_FILE_EMPTY, ""},
        {"UTF-16 mark alone", utf16("", true), BIOS_PASSWORD_FILE_EMPTY, ""},
        // Without its mark UTF-16 is bytes with NULs in them.
        {"UTF-16LE without its mark", Bytes{'2', 0, 'D', 0, '\n', 0}, BIOS_PASSWORD_FILE_MALFORMED, ""},
        {"UTF-16 that ends inside a character", Bytes{0xFF, 0xFE, '2', 0, 'D'}, BIOS_PASSWORD_FILE_MALFORMED, ""},
        // A character beyond ASCII would decode to a byte of something else.
        {"UTF-16 beyond ASCII", Bytes{0xFF, 0xFE, '2', 0, 'D', 0x01, '\n', 0}, BIOS_PASSWORD_FILE_MALFORMED, ""},
        {"UTF-16 digit of another script", Bytes{0xFE, 0xFF, 0xFF, 0x12, 0, '1', 0, '\n'},
         BIOS_PASSWORD_FILE_MALFORMED, ""},
        {"UTF-8 beyond ASCII", bytesOf("\xEF\xBB\xBF\xC3\xA9" "1E\n"), BIOS_PASSWORD_FILE_MALFORMED, ""},
        {"a line longer than any password, in UTF-16", utf16(std::string(400, '1') + "\n", false),
         BIOS_PASSWORD_FILE_MALFORMED, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes("pap.txt", c.bytes);
        Read r = readPasswordFile("pap.txt");
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.error, 0);
    }
}

// Runs the read on a thread of its own, so that a read that waits fails the
// test instead of holding it; `unblock` is what would end such a wait.
Read readWithoutWaiting(const std::string &name, void (*unblock)(const std::string &))
{
    std::future<Read> pending = std::async(std::launch::async, [name] { return readPasswordFile(name); });
    if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << name << ": the read waits";
        unblock(name);
    }
    return pending.get();
}

#ifndef _WIN32

void writeToFifo(const std::string &name)
{
    int fd = open(name.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
        (void)!write(fd, "2D1E\n", 5);
        close(fd);
    }
}

TEST(PasswordFile, OnlyARegularFileIsRead)
{
    ScratchFolder here("PasswordFile_Regular");
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    ASSERT_EQ(symlink("fifo", "to-fifo"), 0);
    makeFolder("folder");
    writeText("pap.txt", "2D1E\n");
    ASSERT_EQ(symlink("pap.txt", "to-pap"), 0);
    const struct {
        const char *name;
        BiosPasswordFile result;
        int error;
    } cases[] = {
        {"fifo", BIOS_PASSWORD_FILE_NOT_REGULAR, 0},
        {"to-fifo", BIOS_PASSWORD_FILE_NOT_REGULAR, 0},
        {"/dev/null", BIOS_PASSWORD_FILE_NOT_REGULAR, 0},
        {"/dev/zero", BIOS_PASSWORD_FILE_NOT_REGULAR, 0},
        {"folder", BIOS_PASSWORD_FILE_UNREADABLE, EISDIR},
        {"missing", BIOS_PASSWORD_FILE_UNREADABLE, ENOENT},
        {"to-pap", BIOS_PASSWORD_FILE_OK, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Read r = readWithoutWaiting(c.name, writeToFifo);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.text, c.result == BIOS_PASSWORD_FILE_OK ? "2D1E" : "");
    }
}

TEST(PasswordFile, AReadThatFailsIsUnreadableWithTheSystemsReason)
{
    ScratchFolder here("PasswordFile_ReadFault");
    writeText("pap.txt", "2D1E2106\n");
    ASSERT_EQ(setenv("VORNEL_READ_FAULT", "pap.txt:4", 1), 0);
    Read r = readPasswordFile("pap.txt");
    Read other = readPasswordFile("./pap.txt");
    unsetenv("VORNEL_READ_FAULT");
    EXPECT_EQ(r.result, BIOS_PASSWORD_FILE_UNREADABLE);
    EXPECT_EQ(r.error, EIO);
    EXPECT_EQ(r.text, "") << "not the four digits read before the fault";
    EXPECT_EQ(other.result, BIOS_PASSWORD_FILE_OK) << "the fault is the named file's only";
}

#else

void connectToPipe(const std::string &name)
{
    HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
}

TEST(PasswordFile, OnlyAFileOnDiskIsRead)
{
    ScratchFolder here("PasswordFile_Disk");
    const std::string pipe = "\\\\.\\pipe\\vornel-password-" + std::to_string(testProcessId());
    // A server waiting for its client, as a script's password pipe would.
    HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 512, 512,
                                     0, NULL);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    makeFolder("folder");
    writeBytes("wide.txt", utf16("2D1E\r\n", false));
    const struct {
        std::string name;
        BiosPasswordFile result;
    } cases[] = {
        {pipe, BIOS_PASSWORD_FILE_NOT_REGULAR},
        {"NUL", BIOS_PASSWORD_FILE_NOT_REGULAR},
        {"folder", BIOS_PASSWORD_FILE_UNREADABLE},
        {"missing.txt", BIOS_PASSWORD_FILE_UNREADABLE},
        {"wide.txt", BIOS_PASSWORD_FILE_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Read r = readWithoutWaiting(c.name, connectToPipe);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.error != 0, c.result == BIOS_PASSWORD_FILE_UNREADABLE);
        EXPECT_EQ(r.text, c.result == BIOS_PASSWORD_FILE_OK ? "2D1E" : "");
    }
    CloseHandle(server);
}

#endif

} // namespace
