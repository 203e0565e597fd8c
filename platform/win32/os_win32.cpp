#include "os.h"
#include "replace_calls.h"

#include <windows.h>
#include <conio.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

int osWaitKey(void)
{
    DWORD mode;
    // _getch() reads the console, not stdin; without a console it would fail
    // or, under some hosts, block on nothing. Only wait when one is there.
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode))
        return -1;
    return _getch();
}

// Quotes one argument the way the C runtime's argv parser undoes it.
static void appendQuoted(std::string &cmd, const char *arg)
{
    std::string a(arg);
    if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) {
        cmd += a;
        return;
    }
    cmd += '"';
    size_t backslashes = 0;
    for (char c : a) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            cmd.append(backslashes * 2 + 1, '\\');
        else
            cmd.append(backslashes, '\\');
        backslashes = 0;
        cmd += c;
    }
    cmd.append(backslashes * 2, '\\');
    cmd += '"';
}

int osRunProgram(const char *program, const char *const *argv, int argc, uint32_t *exitCode)
{
    int result = -1;
    // A relative name is completed from the current directory, never the
    // search path; joining the two here would cap them at MAX_PATH.
    std::string cmd;
    for (int i = 0; i < argc; i++) {
        if (i)
            cmd += ' ';
        appendQuoted(cmd, argv[i]);
    }

    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    ZeroMemory(&pi, sizeof pi);
    BOOL started = CreateProcessA(program, &cmd[0], NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi);
    // ERROR_INTERNAL_ERROR says nothing about the program: Wine loses about
    // one start in 12,000 that way, and a second try starts it.
    if (!started && GetLastError() == ERROR_INTERNAL_ERROR)
        started = CreateProcessA(program, &cmd[0], NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi);
    if (started) {
        DWORD code = 0;
        WaitForSingleObject(pi.hProcess, INFINITE);
        if (GetExitCodeProcess(pi.hProcess, &code)) {
            *exitCode = code;
            result = 0;
        }
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    return result;
}

FILE *osCreateExclusive(const char *path)
{
    // CREATE_NEW fails on an existing name, a link included.
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return NULL;
    int fd = _open_osfhandle((intptr_t)h, _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        DeleteFileA(path);
        return NULL;
    }
    FILE *f = _fdopen(fd, "wb");
    if (!f) {
        _close(fd);
        DeleteFileA(path);
    }
    return f;
}

// The ANSI file calls stop at MAX_PATH (Wine's GetFullPathNameA fails
// beyond it): the replace works on wide names, in the \\?\ form when long.
static bool fullPath(const char *path, std::wstring &full)
{
    int wide = MultiByteToWideChar(CP_ACP, 0, path, -1, NULL, 0);
    if (wide <= 0)
        return false;
    std::wstring name((size_t)wide, L'\0');
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, &name[0], wide) != wide)
        return false;
    DWORD need = GetFullPathNameW(name.c_str(), 0, NULL, NULL);
    if (need == 0)
        return false;
    std::wstring buf(need, L'\0');
    DWORD n = GetFullPathNameW(name.c_str(), need, &buf[0], NULL);
    if (n == 0 || n >= need)
        return false;
    buf.resize(n);
    if (buf.size() >= MAX_PATH && buf.compare(0, 2, L"\\\\") != 0)
        buf = L"\\\\?\\" + buf;
    full = buf;
    return true;
}

// The file a name finally leads to, links followed. Wine shows a Unix link
// without the reparse-point attribute, so every existing name goes
// through here, not only marked ones.
static bool finalName(const std::wstring &path, std::wstring &target)
{
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // Wine's size answer for long names falls short (the next call then
    // fails with ERROR_MORE_DATA): grow until the name fits.
    bool found = false;
    std::wstring buf(MAX_PATH, L'\0');
    for (int tries = 0; tries < 8 && !found; tries++) {
        DWORD n = GetFinalPathNameByHandleW(h, &buf[0], (DWORD)buf.size(), FILE_NAME_NORMALIZED);
        if (n == 0 && GetLastError() != ERROR_MORE_DATA)
            break;
        if (n > 0 && n < buf.size()) {
            buf.resize(n);
            found = true;
        } else {
            buf.assign(n > buf.size() ? (size_t)n + 1 : buf.size() * 2, L'\0');
        }
    }
    DWORD error = GetLastError();
    CloseHandle(h);
    SetLastError(error);
    if (found)
        target = buf;
    return found;
}

static const OsReplaceCalls kSystemCalls = { ReplaceFileW, MoveFileExW };
static const OsReplaceCalls *g_calls = &kSystemCalls;

void osSetReplaceCalls(const OsReplaceCalls *calls)
{
    g_calls = calls ? calls : &kSystemCalls;
}

static bool exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// After a failed ReplaceFileW (1175, 1176, 1177 or any other): the old file
// is put back under its name if the replace moved it to the backup name.
// Returns OS_REPLACE_FAILED when `target` holds the old file again (the
// temporary may go), OS_REPLACE_STRANDED when neither could be had.
static int recover(const std::wstring &target, const std::wstring &tmp, const std::wstring &backup)
{
    int result = OS_REPLACE_FAILED;
    if (exists(target))
        return result;
    if (exists(backup) && g_calls->moveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
        return result;
    // The old file is gone from its name and will not come back: the new
    // one takes the name rather than leave it empty.
    if (exists(tmp) && g_calls->moveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(backup.c_str());
        return 0;
    }
    result = OS_REPLACE_STRANDED;
    return result;
}

// The replace itself; `target` and `backup` are left naming the final file
// and its backup name for what the caller does with a stranded one.
static int replace(const char *tmp, const char *dest, std::wstring &fullTmp, std::wstring &target,
                   std::wstring &backup)
{
    // ReplaceFile refuses relative names under Wine.
    if (!fullPath(tmp, fullTmp) || !fullPath(dest, target))
        return OS_REPLACE_FAILED;
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            return OS_REPLACE_FAILED;
        return g_calls->moveFileExW(fullTmp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) ? 0
                                                                                           : OS_REPLACE_FAILED;
    }
    // Wine 8 answers no final name past MAX_PATH (ERROR_MORE_DATA at any
    // size): there a name without the reparse-point mark is taken as it is.
    std::wstring final;
    if (finalName(target, final))
        target = final;
    else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || GetLastError() != ERROR_MORE_DATA)
        return OS_REPLACE_FAILED;
    attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return OS_REPLACE_FAILED;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return OS_REPLACE_FAILED;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        return OS_REPLACE_READ_ONLY;
    // With a backup name every documented failure leaves the old file
    // under one of two known names.
    backup = target + L".old~";
    DeleteFileW(backup.c_str());
    if (!g_calls->replaceFileW(target.c_str(), fullTmp.c_str(), backup.c_str(), REPLACEFILE_WRITE_THROUGH, NULL,
                               NULL))
        return recover(target, fullTmp, backup);
    DeleteFileW(backup.c_str());
    // Windows keeps the attributes; Wine drops them.
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    SetFileAttributesW(target.c_str(), (attributes & kept) ? (attributes & kept) : FILE_ATTRIBUTE_NORMAL);
    return 0;
}

// What a failed save or capture says is kept must outlive the next one,
// which takes back DEST.tv~, DEST.0.ks~ and DEST.old~ as a dead run's.
static std::string keptStamp(void)
{
    SYSTEMTIME t;
    GetSystemTime(&t);
    char stamp[32];
    snprintf(stamp, sizeof stamp, ".kept-%04u%02u%02uT%02u%02u%02uZ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
             t.wSecond);
    return stamp;
}

static std::string narrow(const std::wstring &wide)
{
    int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, NULL, 0, NULL, NULL);
    if (n <= 0)
        return std::string();
    std::string text((size_t)n, '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, &text[0], n, NULL, NULL);
    text.resize((size_t)n - 1);
    return text;
}

// Whether two full names are one, \\?\ forms and letter case aside.
static bool samePath(const std::wstring &a, const std::wstring &b)
{
    auto plain = [](const std::wstring &p) { return p.compare(0, 4, L"\\\\?\\") == 0 ? p.substr(4) : p; };
    return _wcsicmp(plain(a).c_str(), plain(b).c_str()) == 0;
}

// Moves `from` to the free name `to`, or copies it there where the move is
// refused (a handle open on it without delete sharing, say). True when `to`
// holds it.
static bool putAside(const std::wstring &from, const std::string &to)
{
    std::wstring fullTo;
    if (!fullPath(to.c_str(), fullTo))
        return false;
    if (g_calls->moveFileExW(from.c_str(), fullTo.c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    if (!CopyFileW(from.c_str(), fullTo.c_str(), TRUE))
        return false;
    // The copy is the one that counts; what stays behind is taken back later.
    DeleteFileW(from.c_str());
    return true;
}

static void keepAside(const char *tmp, const char *dest, const std::wstring &fullTmp, const std::wstring &target,
                      const std::wstring &backup, OsKeptCopies *kept)
{
    size_t destLength = strlen(dest);
    std::string suffix = strncmp(tmp, dest, destLength) == 0 ? tmp + destLength : "~";
    // The old file lies beside the file the name finally led to: named as
    // the caller named it unless a link led elsewhere.
    std::wstring fullDest;
    std::string oldBase = fullPath(dest, fullDest) && samePath(fullDest, target) ? std::string(dest) : narrow(target);
    std::string stamp = keptStamp(), edit, old;
    for (int n = 1; n < 100; n++) {
        std::string tag = n == 1 ? stamp : stamp + "-" + std::to_string(n);
        edit = std::string(dest) + tag + suffix;
        old = oldBase + tag + ".old~";
        std::wstring e, o;
        if (!fullPath(edit.c_str(), e) || !fullPath(old.c_str(), o))
            break;
        if (!exists(e) && !exists(o))
            break;
    }
    std::string keptEdit = putAside(fullTmp, edit) ? edit : std::string(tmp);
    std::string keptOld;
    if (exists(backup))
        keptOld = putAside(backup, old) ? old : narrow(backup);
    if (kept) {
        kept->edit = keptEdit;
        kept->old = keptOld;
    }
}

int osReplaceFileKeeping(const char *tmp, const char *dest, OsKeptCopies *kept)
{
    std::wstring fullTmp, target, backup;
    int result = replace(tmp, dest, fullTmp, target, backup);
    if (result == OS_REPLACE_STRANDED)
        keepAside(tmp, dest, fullTmp, target, backup, kept);
    return result;
}

int osReplaceFile(const char *tmp, const char *dest) { return osReplaceFileKeeping(tmp, dest, nullptr); }

const char *osLastErrorText(void)
{
    static char text[512];
    DWORD error = GetLastError();
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0, text,
                             sizeof text, NULL);
    // The system's texts end with a line end (and often a period before it).
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' '))
        text[--n] = 0;
    if (n == 0)
        snprintf(text, sizeof text, "Windows error %lu.", (unsigned long)error);
    return text;
}

uint32_t osProcessId(void) { return (uint32_t)GetCurrentProcessId(); }

int osProcessRuns(uint32_t id)
{
    int runs = 1;
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, (DWORD)id);
    if (h) {
        runs = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
        CloseHandle(h);
    } else if (GetLastError() == ERROR_INVALID_PARAMETER) {
        // The one answer that means no process has the id; a refused open
        // is somebody else's running process.
        runs = 0;
    }
    return runs;
}

std::vector<std::string> osFolderNames(const char *prefix, const char *suffix)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((std::string(prefix) + "*" + suffix).c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    // The pattern also matches short 8.3 names: compare the long name.
    size_t p = strlen(prefix), s = strlen(suffix);
    do {
        size_t n = strlen(found.cFileName);
        const DWORD notFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
        if (n >= p + s && _strnicmp(found.cFileName, prefix, p) == 0 &&
            _stricmp(found.cFileName + n - s, suffix) == 0 && !(found.dwFileAttributes & notFile))
            names.push_back(found.cFileName);
    } while (FindNextFileA(h, &found));
    FindClose(h);
    return names;
}

FILE *osOpenForReading(const char *name, const char *mode)
{
    // The C runtime already refuses a folder (EACCES).
    return fopen(name, mode);
}

int osReadRegularFile(const char *name, char *buffer, size_t size, size_t *got, int *error)
{
    *got = 0;
    *error = 0;
    // Opening neither waits nor reads: a pipe client connects or fails at
    // once, a console is not read until asked.
    int fd = _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        *error = errno;
        return OS_READ_FAILED;
    }
    int result = OS_READ_OK;
    HANDLE h = (HANDLE)_get_osfhandle(fd);
    // Only the attributes: GetFileInformationByHandle would also ask Wine's
    // mount manager for the volume's serial number, another process's work.
    FILE_BASIC_INFO info;
    // A pipe, a console, NUL or a serial port is no file of text.
    if (GetFileType(h) != FILE_TYPE_DISK)
        result = OS_READ_NOT_REGULAR;
    else if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) {
        *error = EACCES;
        result = OS_READ_FAILED;
    } else if (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        *error = EISDIR;
        result = OS_READ_FAILED;
    }
    size_t n = 0;
    while (result == OS_READ_OK && n < size) {
        unsigned want = size - n > 0x10000 ? 0x10000u : (unsigned)(size - n);
        int r = _read(fd, buffer + n, want);
        if (r < 0) {
            *error = errno;
            result = OS_READ_FAILED;
        } else if (r == 0)
            break;
        else
            n += (size_t)r;
    }
    _close(fd);
    *got = result == OS_READ_OK ? n : 0;
    return result;
}

int osAppendOnce(const char *name, const void *bytes, size_t size, char *why, size_t whySize)
{
    // FILE_APPEND_DATA alone: every write goes to the end of the file as it
    // is then, one write at a time, also on a share.
    HANDLE h = CreateFileA(name, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        snprintf(why, whySize, "%s", osLastErrorText());
        return -1;
    }
    DWORD put = 0;
    BOOL ok = size <= 0xFFFFFFFFu && WriteFile(h, bytes, (DWORD)size, &put, NULL);
    if (!ok)
        snprintf(why, whySize, "%s", osLastErrorText());
    if (!CloseHandle(h) && ok) {
        ok = FALSE;
        snprintf(why, whySize, "%s", osLastErrorText());
    }
    if (ok && put != size) {
        snprintf(why, whySize, "the write was cut short");
        ok = FALSE;
    }
    return ok ? 0 : -1;
}

void osComputerName(char *name, size_t size)
{
    if (size == 0)
        return;
    char got[MAX_COMPUTERNAME_LENGTH + 1] = "";
    DWORD n = sizeof got;
    if (!GetComputerNameA(got, &n))
        got[0] = 0;
    snprintf(name, size, "%s", got);
}
