#include "os.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// alike here; exists tells them apart.
static std::string slurp(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

static void put(const char *path, const char *text)
{
    // The stream is a temporary, so the file is flushed and closed by the end of this statement
    // and the next call sees all of it.
    std::ofstream(path, std::ios::binary) << text;
}

// Opening follows links, so a link that leads nowhere counts as missing.
static bool exists(const char *path)
{
    FILE *f = std::fopen(path, "rb");
    if (f)
        std::fclose(f);
    return f != nullptr;
}

// Each row starts from no files, writes the contents it names, runs prepare and then makes the one
// call. The result, the destination and the temporary are compared with the row before its own
// check and cleanUp run. A new row must undo in cleanUp whatever would stop the two files from
// being removed.
TEST(OsReplaceFile, ReplacesKeepsOrRefusesAsTheFileRequires)
{
    const char *dest = "os_test_dest.bin";
    const char *tmp = "os_test_dest.bin.tmp";
#ifndef _WIN32
    const char *target = "os_test_target.bin";  // behind a link
#endif
    // Must differ from every code a row names, since a row carrying it is tested only for a result
    // other than 0.
    const int kAnyFailure = -1000;
    const struct {
        const char *what;
        const char *old, *fresh;  // contents before; nullptr: no such file
        std::function<void()> prepare;
        int result;               // kAnyFailure: not 0, whatever the code
        const char *after;        // the file's contents afterwards
        bool tmpKept;
        std::function<void()> check;
        std::function<void()> cleanUp;
    } cases[] = {
        { "an existing file is replaced and no temporary is left", "old", "new contents", [] {}, 0,
          "new contents", false, [] {}, [] {} },
        { "without the temporary the old file is kept", "old", nullptr, [] {}, kAnyFailure, "old", false, [] {},
          [] {} },
        { "a read-only file is refused and both are left", "old", "new",
          [&] {
#ifdef _WIN32
              SetFileAttributesA(dest, FILE_ATTRIBUTE_READONLY);
#else
              // On Unix a rename over a read-only file succeeds when the folder is writable, so
              // the refusal expected here has to come from osReplaceFile itself.
              chmod(dest, 0444);
#endif
          },
          OS_REPLACE_READ_ONLY, "old", true, [] {},
          [&] {
#ifdef _WIN32
              // Windows does not delete a read-only file, so without this the name would still be
              // taken in the next row.
              SetFileAttributesA(dest, FILE_ATTRIBUTE_NORMAL);
#endif
          } },
        { "a missing file is created", nullptr, nullptr,
          [&] {
              // Made with osCreateExclusive, not put, so that the file starts with the mode that
              // call gives it.
              FILE *f = osCreateExclusive(tmp);
              // A failed ASSERT leaves only this lambda; the row still goes on to the call and its
              // checks.
              ASSERT_NE(f, nullptr);
              std::fputs("first", f);
              std::fclose(f);
          },
          0, "first", false,
          [&] {
#ifndef _WIN32
              // Not the temporary file's private mode: the default one.
              struct stat st;
              ASSERT_EQ(stat(dest, &st), 0);
              // The mask can be read only by setting one, so it is put back at once. With a mask
              // of 022 the expected mode is 0666 & ~022 = 0644.
              mode_t mask = umask(022);
              umask(mask);
              EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
#endif
          },
          [] {} },
#ifdef _WIN32
        { "the attributes of the file are kept", "old", "new",
          [&] { SetFileAttributesA(dest, FILE_ATTRIBUTE_HIDDEN); }, 0, "new", false,
          [&] { EXPECT_TRUE(GetFileAttributesA(dest) & FILE_ATTRIBUTE_HIDDEN); },
          [&] { SetFileAttributesA(dest, FILE_ATTRIBUTE_NORMAL); } },
#else
        { "the mode of the file is kept", "old", "new",
          [&] {
              // The two files get different modes, so 0600 afterwards can only come from the old
              // destination.
              chmod(dest, 0600);
              chmod(tmp, 0644);
          },
          0, "new", false,
          [&] {
              struct stat st;
              ASSERT_EQ(stat(dest, &st), 0);
              EXPECT_EQ(st.st_mode & 0777, 0600u);
          },
          [] {} },
        { "a link is saved through and kept", nullptr, "new",
          [&] {
              // old is null in this row because symlink fails when dest already exists; the old
              // contents go into the target instead.
              put(target, "old");
              ASSERT_EQ(symlink(target, dest), 0);
          },
          0, "new", false,
          [&] {
              struct stat st;
              // lstat looks at the link itself, where stat would report on the file behind it.
              ASSERT_EQ(lstat(dest, &st), 0);
              EXPECT_TRUE(S_ISLNK(st.st_mode));
              // Reading dest would give the same text if the link had been replaced by a file, so
              // the target is read by its own name.
              EXPECT_EQ(slurp(target), "new");
          },
          [&] { std::remove(target); } },
#endif
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Files left by a run that broke off would change what the row starts from.
        std::remove(dest);
        std::remove(tmp);
        if (c.old)
            put(dest, c.old);
        if (c.fresh)
            put(tmp, c.fresh);
        c.prepare();
        int result = osReplaceFile(tmp, dest);
        if (c.result == kAnyFailure) {
            EXPECT_NE(result, 0);
        } else {
            EXPECT_EQ(result, c.result);
        }
        EXPECT_EQ(slurp(dest), c.after);
        EXPECT_EQ(exists(tmp), c.tmpKept);
        // fresh must not be null in a row that keeps the temporary, as its contents are compared
        // here.
        if (c.tmpKept) {
            EXPECT_EQ(slurp(tmp), c.fresh);
        }
        // Comes before cleanUp, which resets the attributes or deletes the target that the check
        // looks at.
        c.check();
        c.cleanUp();
        std::remove(dest);
        std::remove(tmp);
    }
}

TEST(OsCreateExclusive, CreatesOnlyWhereNothingIs)
{
    const char *path = "os_test_excl.tmp";
    std::remove(path);
    FILE *f = osCreateExclusive(path);
    ASSERT_NE(f, nullptr);
    std::fputs("mine", f);
    std::fclose(f);
    EXPECT_EQ(slurp(path), "mine");
    // A second creation meets the file and must not truncate it.
    EXPECT_EQ(osCreateExclusive(path), nullptr);
    EXPECT_EQ(slurp(path), "mine");
    std::remove(path);
}

#ifndef _WIN32
TEST(OsCreateExclusive, NeverWritesThroughAPlantedLink)
{
    const char *victim = "os_test_victim.bin";
    const char *path = "os_test_planted.tmp";
    put(victim, "precious");
    std::remove(path);
    ASSERT_EQ(symlink(victim, path), 0);
    EXPECT_EQ(osCreateExclusive(path), nullptr);
    EXPECT_EQ(slurp(victim), "precious");
    std::remove(path);
    ASSERT_EQ(symlink("os_test_nowhere.bin", path), 0);
    EXPECT_EQ(osCreateExclusive(path), nullptr);
    EXPECT_EQ(std::fopen("os_test_nowhere.bin", "rb"), nullptr);
    std::remove(path);
    std::remove(victim);
}

#endif

#ifdef _WIN32
#include "failing_replace.h"

// The names a stranded replace keeps its copies under, this second's and
// the ones after: DEST.kept-YYYYMMDDTHHMMSSZ[-N] and the ending.
static bool isKeptName(const std::string &name, const std::string &dest, const std::string &ending)
{
    const std::string stem = dest + ".kept-";
    if (name.compare(0, stem.size(), stem) != 0 || name.size() < stem.size() + 16 + ending.size() ||
        name.compare(name.size() - ending.size(), ending.size(), ending) != 0)
        return false;
    std::string stamp = name.substr(stem.size(), 16);
    for (size_t i = 0; i < stamp.size(); i++) {
        bool digit = stamp[i] >= '0' && stamp[i] <= '9';
        if (i == 8 ? stamp[i] != 'T' : i == 15 ? stamp[i] != 'Z' : !digit)
            return false;
    }
    return true;
}

TEST(OsReplaceFile, NoDocumentedReplaceFailureLosesTheLastCopy)
{
    const char *dest = "os_test_replace.bin";
    const char *tmp = "os_test_replace.bin.tmp";
    const std::string backup = std::string(dest) + ".old~";
    const struct {
        DWORD error;
        int moveFailures;
        int result;
        const char *dest;
    } cases[] = {
        { ERROR_UNABLE_TO_REMOVE_REPLACED, 0, OS_REPLACE_FAILED, "old" },
        { ERROR_UNABLE_TO_MOVE_REPLACEMENT, 0, OS_REPLACE_FAILED, "old" },
        // The old file went to the backup name: it comes back.
        { ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, 0, OS_REPLACE_FAILED, "old" },
        // It cannot come back: the new file takes the name.
        { ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, 1, 0, "new" },
        // Neither can move: both copies are put aside where no later save
        // takes them back, moved there...
        { ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, 2, OS_REPLACE_STRANDED, nullptr },
        // ... or copied, where no move is let through at all.
        { ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, 1000, OS_REPLACE_STRANDED, nullptr },
    };
    std::vector<std::string> keptNames;
    // Another failure's copies of this second and the next two: never
    // written over.
    std::vector<std::string> planted;
    SYSTEMTIME now;
    GetSystemTime(&now);
    FILETIME at;
    SystemTimeToFileTime(&now, &at);
    for (int second = 0; second < 3; second++) {
        ULARGE_INTEGER t;
        t.LowPart = at.dwLowDateTime;
        t.HighPart = at.dwHighDateTime;
        t.QuadPart += (ULONGLONG)second * 10000000u;
        FILETIME ft = { t.LowPart, t.HighPart };
        SYSTEMTIME st;
        FileTimeToSystemTime(&ft, &st);
        char name[96];
        snprintf(name, sizeof name, "%s.kept-%04u%02u%02uT%02u%02u%02uZ.tmp", dest, st.wYear, st.wMonth, st.wDay,
                 st.wHour, st.wMinute, st.wSecond);
        put(name, "planted");
        planted.push_back(name);
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.error) + " moves failing " + std::to_string(c.moveFailures));
        put(dest, "old");
        put(tmp, "new");
        OsKeptCopies kept;
        int result;
        {
            failing_replace::Failing failing(c.error, c.moveFailures);
            result = osReplaceFileKeeping(tmp, dest, &kept);
        }
        EXPECT_EQ(result, c.result);
        if (c.dest) {
            EXPECT_EQ(slurp(dest), c.dest);
            EXPECT_EQ(GetFileAttributesA(backup.c_str()), INVALID_FILE_ATTRIBUTES) << "no copy left aside";
            std::remove(dest);
            std::remove(tmp);
            continue;
        }
        EXPECT_TRUE(isKeptName(kept.edit, dest, ".tmp")) << kept.edit;
        EXPECT_TRUE(isKeptName(kept.old, dest, ".old~")) << kept.old;
        EXPECT_EQ(slurp(kept.edit.c_str()), "new");
        EXPECT_EQ(slurp(kept.old.c_str()), "old");
        // Two failures within one second keep four copies.
        EXPECT_EQ(std::find(keptNames.begin(), keptNames.end(), kept.edit), keptNames.end()) << kept.edit;
        keptNames.push_back(kept.edit);
        keptNames.push_back(kept.old);

        // The next save takes back its temporary and backup names (a dead
        // run's), and never what this failure kept.
        put(backup.c_str(), "stale");
        FILE *f = nullptr;
        char why[256];
        ASSERT_EQ(osCreateTemporary(tmp, 1, &f, why, sizeof why), OS_TEMPORARY_CREATED) << why;
        std::fputs("next", f);
        std::fclose(f);
        EXPECT_EQ(osReplaceFile(tmp, dest), 0);
        put(tmp, "a killed run's");
        ASSERT_EQ(osCreateTemporary(tmp, 1, &f, why, sizeof why), OS_TEMPORARY_CREATED) << why;
        std::fputs("after", f);
        std::fclose(f);
        EXPECT_EQ(osReplaceFile(tmp, dest), 0);
        EXPECT_EQ(slurp(dest), "after");
        EXPECT_FALSE(exists(backup.c_str()));
        EXPECT_EQ(slurp(kept.edit.c_str()), "new");
        EXPECT_EQ(slurp(kept.old.c_str()), "old");
        std::remove(dest);
        std::remove(tmp);
    }
    EXPECT_EQ(keptNames.size(), 4u);
    for (const std::string &name : keptNames)
        std::remove(name.c_str());
    for (const std::string &name : planted) {
        EXPECT_EQ(slurp(name.c_str()), "planted") << name;
        std::remove(name.c_str());
    }
}
#endif

#ifndef _WIN32
// The host's read-fault seam, as the programs' readers meet it: the bytes
// before the offset, then a read error with the system's reason, whichever
// way the stream is read; other names and other readers read on.
TEST(OsOpenForReading, TheReadFaultSeamFailsTheNamedFileAfterItsOffset)
{
    const std::string text = "0123456789abcdefghij";
    put("os_test_fault.txt", text.c_str());
    put("os_test_other.txt", text.c_str());
    ASSERT_EQ(setenv("VORNEL_READ_FAULT", "os_test_fault.txt:7", 1), 0);
    for (const char *mode : { "r", "rb" }) {
        SCOPED_TRACE(mode);
        FILE *f = osOpenForReading("os_test_fault.txt", mode);
        ASSERT_NE(f, nullptr);
        // Measured as the control file reader measures it.
        ASSERT_EQ(std::fseek(f, 0, SEEK_END), 0);
        EXPECT_EQ(std::ftell(f), (long)text.size());
        ASSERT_EQ(std::fseek(f, 0, SEEK_SET), 0);
        char buf[64];
        errno = 0;
        size_t got = std::fread(buf, 1, sizeof buf, f);
        EXPECT_EQ(std::string(buf, got), text.substr(0, 7));
        EXPECT_TRUE(std::ferror(f));
        EXPECT_EQ(errno, EIO);
        std::fclose(f);

        f = osOpenForReading("os_test_other.txt", mode);
        ASSERT_NE(f, nullptr);
        got = std::fread(buf, 1, sizeof buf, f);
        EXPECT_EQ(std::string(buf, got), text);
        EXPECT_FALSE(std::ferror(f));
        std::fclose(f);
    }
    char buf[64];
    size_t got = 0;
    int error = 0;
    EXPECT_EQ(osReadRegularFile("os_test_fault.txt", buf, sizeof buf, &got, &error), OS_READ_FAILED);
    EXPECT_EQ(error, EIO);
    unsetenv("VORNEL_READ_FAULT");
    EXPECT_EQ(osReadRegularFile("os_test_fault.txt", buf, sizeof buf, &got, &error), OS_READ_OK);
    EXPECT_EQ(std::string(buf, got), text);

    // A folder is no file to read, on every build.
    ASSERT_EQ(mkdir("os_test_folder", 0700), 0);
    errno = 0;
    EXPECT_EQ(osOpenForReading("os_test_folder", "r"), nullptr);
    EXPECT_EQ(errno, EISDIR);
    rmdir("os_test_folder");
    std::remove("os_test_fault.txt");
    std::remove("os_test_other.txt");
}
#endif

TEST(OsWaitKey, ReturnsAtOnceWithoutAConsole)
{
    // ctest gives the test no terminal: the wait must not block.
    EXPECT_EQ(osWaitKey(), -1);
}

TEST(OsRunProgram, ReportsAProgramThatCannotStart)
{
    // The length is passed separately, so the array has no null entry at its end.
    const char *argv[] = { "no_such_program.exe" };
    uint32_t code = 0;
    EXPECT_EQ(osRunProgram("no_such_program.exe", argv, 1, &code), -1);
}

TEST(OsProcessRuns, TellsARunningProcessFromNone)
{
    EXPECT_EQ(osProcessRuns(osProcessId()), 1);
    // No system hands out this id (Windows ids are multiples of 4 far below
    // it; Unix ids are positive ints).
    EXPECT_EQ(osProcessRuns(0xFFFFFFF0u), 0);
#ifndef _WIN32
    pid_t child = fork();
    // _exit skips the exit handlers and stream buffers inherited from the test program, which
    // would otherwise run or be written twice.
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    // Until it is waited for, an ended child keeps its process id, so the check below is
    // meaningful only after this.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(osProcessRuns((uint32_t)child), 0) << "an ended and reaped child";
#endif
}

TEST(OsFolderNames, GivesTheRegularFilesWithThePrefixAndSuffixOnly)
{
    const char *names[] = { "os_test_fn_1.dat", "os_test_fn_22.dat", "os_test_fn_x.dat.bak", "xos_test_fn_3.dat",
                            "os_test_fn.da" };
    for (const char *n : names)
        put(n, "x");
    // What a caller would remove by the name: a folder's contents, a link's
    // target are nobody's leftovers.
#ifdef _WIN32
    ASSERT_TRUE(CreateDirectoryA("os_test_fn_dir.dat", NULL));
#else
    ASSERT_EQ(mkdir("os_test_fn_dir.dat", 0700), 0);
    ASSERT_EQ(symlink("os_test_fn_1.dat", "os_test_fn_link.dat"), 0);
#endif
    std::vector<std::string> got = osFolderNames("os_test_fn_", ".dat");
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{ "os_test_fn_1.dat", "os_test_fn_22.dat" }));
    for (const char *n : names)
        std::remove(n);
#ifdef _WIN32
    RemoveDirectoryA("os_test_fn_dir.dat");
#else
    rmdir("os_test_fn_dir.dat");
    std::remove("os_test_fn_link.dat");
#endif
}

// ---- the machine lock ------------------------------------------------------

#include "machine_lock_holder.h"

namespace {
#ifdef _WIN32
// On Windows the tests write the marker's value as a handle in hexadecimal.
const char kHandOverMarker[] = "VORNEL_MACHINE_LOCK_HANDOVER";
long processId() { return (long)GetCurrentProcessId(); }
#else
// On Unix the value is a file descriptor number in decimal.
const char kHandOverMarker[] = "VORNEL_MACHINE_LOCK_FD";
long processId() { return (long)getpid(); }
#endif
// Stays the same within one process and differs between processes running at once, so parallel
// test programs do not meet on one lock. Process 1234 uses machine_lock_1234.lock.
std::string lockFile() { return "machine_lock_" + std::to_string(processId()) + ".lock"; }
} // namespace

TEST(OsMachineLock, ASecondRunWaitsItsTimeThenHearsBusy)
{
    ShortLockWait wait(lockFile());
    OsHandle lock;
    {
        // The inner block bounds the holder's life: the lock is busy inside it and free after it.
        LockHolder other;
        ASSERT_EQ(other.result(), OS_LOCK_HELD);
        EXPECT_EQ(osLockMachine(0, &lock), OS_LOCK_BUSY);
        // lock has no value before the call, so this shows that a refused call sets it too.
        EXPECT_EQ(lock, OS_INVALID_HANDLE);
    }
    // Released: the next run takes it, and after it the one after.
    ASSERT_EQ(osLockMachine(0, &lock), OS_LOCK_HELD);
    osUnlockMachine(lock);
    // Taking it a second time shows that osUnlockMachine really let go.
    ASSERT_EQ(osLockMachine(0, &lock), OS_LOCK_HELD);
    osUnlockMachine(lock);
    remove(lockFile().c_str());
}

TEST(OsMachineLock, WaitIsThirtySecondsUnlessTold)
{
    // Relies on the variable being unset when the test starts.
    EXPECT_EQ(osMachineLockWaitMs(), 30000u);
    // Empty, not a number, a number with text after it, negative, and too large: each must give
    // the default, so "12x" is not read as 12.
    for (const char *bad : {"", "x", "12x", "-5", "999999999"}) {
        setEnvironment("VORNEL_MACHINE_LOCK_WAIT_MS", bad);
        EXPECT_EQ(osMachineLockWaitMs(), 30000u) << bad;
    }
    setEnvironment("VORNEL_MACHINE_LOCK_WAIT_MS", "250");
    EXPECT_EQ(osMachineLockWaitMs(), 250u);
    // Removed so that the value of 250 does not reach later tests.
    setEnvironment("VORNEL_MACHINE_LOCK_WAIT_MS", nullptr);
}

TEST(OsMachineLock, OnlyTheHoldersOwnHandOverSkipsTheWait)
{
    ShortLockWait wait(lockFile());
    OsHandle lock;
    {
        // A holder for children: what it starts runs under its lock.
        LockHolder parent(1);
        ASSERT_EQ(parent.result(), OS_LOCK_HELD);
        ASSERT_EQ(osLockMachine(0, &lock), OS_LOCK_HELD);
        osUnlockMachine(lock);
        // The child's release leaves the holder's lock: a run without the
        // marker still waits.
        std::string kept = environment(kHandOverMarker);
        ASSERT_NE(kept, "");
        setEnvironment(kHandOverMarker, nullptr);
        EXPECT_EQ(osLockMachine(0, &lock), OS_LOCK_BUSY);
        setEnvironment(kHandOverMarker, kept.c_str());
    }
    EXPECT_EQ(environment(kHandOverMarker), "") << "the marker goes with the lock";
    {
        LockHolder other;
        ASSERT_EQ(other.result(), OS_LOCK_HELD);
        // Markers an unrelated run might carry: nothing the holder gave.
#ifdef _WIN32
        HANDLE foreign = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 64, NULL);
        ASSERT_NE(foreign, (HANDLE)NULL);
        char text[32];
        snprintf(text, sizeof text, "%llx", (unsigned long long)(ULONG_PTR)foreign);
        const char *const forged[] = {"1", "4", "ffff", "zz", text};
        for (const char *marker : forged) {
            setEnvironment(kHandOverMarker, marker);
            EXPECT_EQ(osLockMachine(0, &lock), OS_LOCK_BUSY) << marker;
        }
        setEnvironment(kHandOverMarker, nullptr);
        CloseHandle(foreign);
#else
        // A descriptor of the lock file that holds no lock, one of another
        // file, none at all.
        FILE *unlocked = fopen(lockFile().c_str(), "r");
        FILE *other_file = fopen("/dev/null", "r");
        ASSERT_TRUE(unlocked && other_file);
        const std::string forged[] = {std::to_string(fileno(unlocked)), std::to_string(fileno(other_file)), "987",
                                      "x"};
        for (const std::string &marker : forged) {
            setEnvironment(kHandOverMarker, marker.c_str());
            EXPECT_EQ(osLockMachine(0, &lock), OS_LOCK_BUSY) << marker;
        }
        setEnvironment(kHandOverMarker, nullptr);
        fclose(unlocked);
        fclose(other_file);
#endif
    }
    remove(lockFile().c_str());
}

#ifndef _WIN32
// A run waiting on the lock file when it is removed from its name gets,
// once the holder lets go, a lock on a file nobody else will open: it must
// take the name's file instead, or it and the next run both hold.
TEST(OsMachineLock, AWaiterOnARemovedLockFileLocksTheNamesFileInstead)
{
    ShortLockWait wait(lockFile(), "3000");
    std::unique_ptr<LockHolder> first(new LockHolder);
    ASSERT_EQ(first->result(), OS_LOCK_HELD);
    std::promise<int> taken;
    std::promise<void> release;
    std::thread waiter([&] {
        OsHandle lock;
        taken.set_value(osLockMachine(0, &lock));
        release.get_future().wait();
        osUnlockMachine(lock);
    });
    // The waiter has the old file open by now.
    usleep(200000);
    ASSERT_EQ(remove(lockFile().c_str()), 0);
    setEnvironment("VORNEL_MACHINE_LOCK_WAIT_MS", "150");
    first.reset();
    std::future<int> got = taken.get_future();
    ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(got.get(), OS_LOCK_HELD);
    OsHandle lock;
    EXPECT_EQ(osLockMachine(0, &lock), OS_LOCK_BUSY) << "two runs hold the machine";
    osUnlockMachine(lock);
    release.set_value();
    waiter.join();
    remove(lockFile().c_str());
}
#endif

#ifdef _WIN32
#include <aclapi.h>
#include <sddl.h>

#include "win32/machine_lock_win32.h"

// The lock file cannot be taken from under its holder, and only the
// holder's own inherited handle passes as the hand-over: not a handle of
// the lock file that cannot read it, not one of another file.
TEST(OsMachineLock, OnlyTheLockFilesOwnHandleIsAHandOver)
{
    ShortLockWait wait(lockFile());
    std::wstring path;
    ASSERT_TRUE(osMachineLockFile(path));
    LockHolder other;
    ASSERT_EQ(other.result(), OS_LOCK_HELD);
    EXPECT_FALSE(DeleteFileW(path.c_str())) << "the lock file was removed while held";
    HANDLE attributes = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING, 0,
                                    NULL);
    ASSERT_NE(attributes, INVALID_HANDLE_VALUE);
    HANDLE another = CreateFileA("os_test_another.lock", GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(another, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    WriteFile(another, "L", 1, &put, NULL);
    for (HANDLE forged : {attributes, another}) {
        char text[32];
        snprintf(text, sizeof text, "%llx", (unsigned long long)(ULONG_PTR)forged);
        setEnvironment(kHandOverMarker, text);
        OsHandle lock;
        EXPECT_EQ(osLockMachine(0, &lock), OS_LOCK_BUSY) << text;
    }
    setEnvironment(kHandOverMarker, nullptr);
    CloseHandle(attributes);
    CloseHandle(another);
    DeleteFileA("os_test_another.lock");
}

// The folder of the lock file is made private; one that others may use
// (a stranger made it first) is not trusted, and the lock is refused.
TEST(OsMachineLock, TheLockFilesFolderIsOnlyTrustedWhenNobodyElseMayUseIt)
{
    char here[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, here), 0u);
    std::string base = std::string(here) + "\\os_test_programdata_" + std::to_string(processId());
    std::string saved = environment("ProgramData");
    ASSERT_TRUE(CreateDirectoryA(base.c_str(), NULL));
    setEnvironment("ProgramData", base.c_str());
    std::wstring path;
    ASSERT_TRUE(osMachineLockFile(path)) << "the folder the lock made itself";
    OsHandle lock;
    ASSERT_EQ(osLockMachine(0, &lock), OS_LOCK_HELD);
    osUnlockMachine(lock);
    DeleteFileW(path.c_str());
    std::string folder = base + "\\VornelLock";
    ASSERT_TRUE(RemoveDirectoryA(folder.c_str()));
    // Everyone may read it: made by someone else.
    PSECURITY_DESCRIPTOR sd = NULL;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FR;;;WD)",
                                                                     SDDL_REVISION_1, &sd, NULL));
    SECURITY_ATTRIBUTES sa = { sizeof sa, sd, FALSE };
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), &sa));
    LocalFree(sd);
    EXPECT_FALSE(osMachineLockFile(path));
    EXPECT_EQ(osLockMachine(0, &lock), OS_LOCK_FAILED);
    RemoveDirectoryA(folder.c_str());
    RemoveDirectoryA(base.c_str());
    setEnvironment("ProgramData", saved.empty() ? nullptr : saved.c_str());
}

// A mutex of the lock's name that a stranger made, and holds, is not
// waited on: the lock file alone keeps runs apart.
TEST(OsMachineLock, AStrangersMutexOfTheLocksNameIsNotWaitedOn)
{
    ShortLockWait wait(lockFile());
    OsHandle lock;
    PSECURITY_DESCRIPTOR sd = NULL;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("O:WDD:(A;;GA;;;WD)", SDDL_REVISION_1, &sd, NULL));
    SECURITY_ATTRIBUTES sa = { sizeof sa, sd, FALSE };
    HANDLE stranger = CreateMutexW(&sa, TRUE, L"Global\\VornelMachineLock");
    LocalFree(sd);
    if (!stranger || GetLastError() == ERROR_ALREADY_EXISTS) {
        if (stranger)
            CloseHandle(stranger);
        GTEST_SKIP() << "the system would not let a mutex be made with another owner";
    }
    EXPECT_EQ(osLockMachine(0, &lock), OS_LOCK_HELD);
    {
        // A run beside: the lock file keeps it out.
        LockHolder beside;
        EXPECT_EQ(beside.result(), OS_LOCK_BUSY);
    }
    osUnlockMachine(lock);
    ReleaseMutex(stranger);
    CloseHandle(stranger);
}

// Earlier releases named a folder's lock by CharUpperW's capitals: the new
// fold must give the same names, non-ASCII folder names included.
TEST(OsFolderLock, NamesFoldAsCharUpperWFolds)
{
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    ASSERT_NE(user32, (HMODULE)NULL);
    typedef LPWSTR(WINAPI * CharUpperFn)(LPWSTR);
    CharUpperFn charUpper = (CharUpperFn)(void (*)(void))GetProcAddress(user32, "CharUpperW");
    ASSERT_NE(charUpper, (CharUpperFn)NULL);
    const wchar_t *const folders[] = {
        L"c:\\data\\fleet", L"C:\\Daten\\\x00e4rger \x00df", L"c:\\\x00e9t\x00e9\\caf\x00e9",
        L"c:\\\x0131\x0130i", L"c:\\\x03c3\x03c2\x03ac\x03b9", L"c:\\\x0434\x0430\x043d\x043d\x044b\x0435",
        L"c:\\\x01c6\x01c5\x1e9e\xff41\x0101", L"c:\\\x0587\xfb00",
    };
    for (const wchar_t *folder : folders) {
        // The names as the earlier release made them, from the folder's
        // full name in CharUpperW's capitals.
        std::wstring file = std::wstring(folder) + L"\\x.dat";
        char ansi[512];
        // Only what the ANSI code page carries reaches the lock as a name.
        BOOL lost = FALSE;
        int n = WideCharToMultiByte(CP_ACP, 0, file.c_str(), -1, ansi, sizeof ansi, NULL, &lost);
        ASSERT_GT(n, 0);
        wchar_t wide[512], full[512];
        MultiByteToWideChar(CP_ACP, 0, ansi, -1, wide, 512);
        wchar_t *part = NULL;
        ASSERT_GT(GetFullPathNameW(wide, 512, full, &part), 0u);
        if (part)
            *part = 0;
        charUpper(full);
        unsigned long long hash = 1469598103934665603ull;
        for (const wchar_t *p = full; *p; p++) {
            hash ^= (unsigned long long)*p;
            hash *= 1099511628211ull;
        }
        wchar_t old[64];
        _snwprintf(old, 64, L"Local\\VornelFolderLock.%016llx", hash);
        old[63] = 0;
        EXPECT_EQ(osFolderLockName(ansi, L"Local"), std::wstring(old)) << ansi;
        EXPECT_EQ(osFolderLockName(ansi, L"Global"), L"Global" + std::wstring(old).substr(5)) << ansi;
    }
    // Wide names past the ANSI code page: the fold itself, compared with
    // CharUpperW on every BMP character.
    std::wstring all, upper;
    for (unsigned c = 1; c < 0x10000; c++) {
        if (c >= 0xD800 && c < 0xE000)
            continue;
        all += (wchar_t)c;
    }
    upper = all;
    charUpper(&upper[0]);
    std::wstring mapped = all;
    ASSERT_EQ(LCMapStringEx(LOCALE_NAME_USER_DEFAULT, LCMAP_UPPERCASE, all.c_str(), (int)all.size(), &mapped[0],
                            (int)mapped.size(), NULL, NULL, 0),
              (int)all.size());
    size_t differ = 0;
    for (size_t i = 0; i < all.size(); i++)
        if (mapped[i] != upper[i] && differ++ < 5)
            ADD_FAILURE() << "U+" << std::hex << (unsigned)all[i] << ": CharUpperW " << (unsigned)upper[i]
                          << ", LCMapStringEx " << (unsigned)mapped[i];
    EXPECT_EQ(differ, 0u);
    FreeLibrary(user32);
}
#endif
