// The few operating-system services the programs need beyond standard C:
// one key from the console, starting a program and waiting for it, and
// saving a file through a temporary one.
#pragma once

#include <stdint.h>
#include <stdio.h>

// One key press without echo. Returns -1 at once when there is no console
// to read from (input redirected or no console at all), so that a key wait
// never blocks or spins an unattended run.
int osWaitKey(void);

// Starts `program` from the current directory (no search path) with argv
// (argv[0] is the program name, argv[argc] is ignored) and the inherited
// environment, and waits for it. Returns 0 and the exit code, or -1 when it
// could not be started.
int osRunProgram(const char *program, const char *const *argv, int argc, uint32_t *exitCode);

// Creates `path` for binary writing only when nothing is there: an existing
// file or a link (even a dangling one) makes it fail, so a name planted by
// someone else is never written through. NULL on failure. The new file is
// private until osReplaceFile gives it the mode it is to keep.
FILE *osCreateExclusive(const char *path);

// Opens `name` for reading as fopen does with `mode`, never a folder
// (NULL, errno EISDIR; the host's fopen would give one that reads as
// empty). A read error later shows as ferror with errno the system's
// reason. Host build only, for tests: VORNEL_READ_FAULT=NAME:OFFSET (NAME
// as the program names the file) makes every read of that file fail with
// EIO once OFFSET bytes have been read.
FILE *osOpenForReading(const char *name, const char *mode);

enum {
    OS_READ_OK = 0,
    OS_READ_NOT_REGULAR = -1, // a pipe, device or other special file: refused unread
    OS_READ_FAILED = -2,      // a folder, no such file, no access, a read error: see *error
};

// Reads the first `size` bytes of `name` (all of it when shorter) into
// `buffer` in one pass, *got the count, only when `name` is a regular file:
// anything else is refused at once, neither read nor waited on (a pipe's
// writer, a console's key). On OS_READ_FAILED *error is the errno of the
// reason. VORNEL_READ_FAULT applies as for osOpenForReading.
int osReadRegularFile(const char *name, char *buffer, size_t size, size_t *got, int *error);

// The id of the running process, and whether a process of that id runs
// now: 1 when it does (or when that cannot be told), 0 when none does.
uint32_t osProcessId(void);
int osProcessRuns(uint32_t id);

#ifdef __cplusplus
#include <memory>
#include <string>
#include <vector>

// Names of the regular files in the current folder that begin with
// `prefix` and end with `suffix` (on Windows in any letter case, as the
// folder compares them). A folder, a link or a device of such a name is
// not among them.
std::vector<std::string> osFolderNames(const char *prefix, const char *suffix);

// Where the two copies of a stranded replace are kept: the edit (tmp) and
// the previous file.
struct OsKeptCopies {
    std::string edit, old;
};

// osReplaceFile. On OS_REPLACE_STRANDED the copies go to
// DEST.kept-YYYYMMDDTHHMMSSZ (UTC; -2, -3, ... after it when taken) with
// what `tmp` adds to `dest` after it (".tv~") for the edit and ".old~" for
// the previous file, moved or, where a move is refused, copied; `kept` gets
// the names that hold them (a copy's own name when neither could be done).
int osReplaceFileKeeping(const char *tmp, const char *dest, OsKeptCopies *kept);

// Closes its file however the run ends.
struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};
typedef std::unique_ptr<FILE, FileCloser> FileOwner;
#endif

// Appends `size` bytes to `name` (created when missing) in one append
// write, so that writers on several machines sharing the file never
// interleave within a record. Returns 0, or -1 with `why` the system's text
// (also when fewer bytes went out).
int osAppendOnce(const char *name, const void *bytes, size_t size, char *why, size_t whySize);

// The computer's name (Windows: the NetBIOS name, as %COMPUTERNAME%; host:
// the host name up to its first dot), "" when it cannot be had.
void osComputerName(char *name, size_t size);

// The system's own text for why the last os* file call failed (Windows:
// the last Win32 error, which errno does not carry), without a line end.
const char *osLastErrorText(void);

// The longest name a folder entry may have.
#define OS_NAME_MAX 255

enum {
    OS_TEMPORARY_CREATED = 0,
    OS_TEMPORARY_TOO_LONG = -1, // the name's last part would not fit OS_NAME_MAX
    OS_TEMPORARY_FAILED = -2,   // see `why`
};

// Creates the temporary file `path` as osCreateExclusive does. With
// `reclaim` (the caller holds the lock every writer of that name holds) a
// file or link left at the name is removed first and the name reused.
// On failure *f is NULL and `why` holds the system's text.
int osCreateTemporary(const char *path, int reclaim, FILE **f, char *why, size_t whySize);

enum {
    OS_REPLACE_FAILED = -1,
    OS_REPLACE_READ_ONLY = -2,  // dest is read-only; nothing was changed
    OS_REPLACE_STRANDED = -3,   // dest's name is empty: the copies are kept aside (below)
};

// Replaces `dest` by `tmp` (same folder) so that readers see either the old
// or the new file, keeping what the user set on `dest`: a link stays a link
// and its target gets the new contents; the target keeps its mode and owner
// (Windows: ACL, attributes and creation time). A `dest` that does not exist
// yet is created with the default mode. Returns 0 on success, otherwise
// OS_REPLACE_READ_ONLY or OS_REPLACE_FAILED, dest then holding its old
// contents (tmp may be removed), or OS_REPLACE_STRANDED when a failed
// replace left dest's name empty and could not fill it. Then either copy may
// be the last one, and both are put aside under names no later save or
// capture takes back (osReplaceFileKeeping says which).
int osReplaceFile(const char *tmp, const char *dest);
