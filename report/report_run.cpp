/*
 * Reads the documents named on the command line into a Fleet and writes the page and the table
 * from it. readPaths sends each path to walk or readFileAt; these lead through readFile and
 * readText to readOne, which adds a run, an inventory or an unread entry. One order counter runs
 * through all of them and numbers the documents as they are read. reportMain then prints the
 * unread entries, calls Fleet::finish, and saves each output through saveFile. A document that
 * cannot be read is listed and does not stop the run.
 */
#include "report_run.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "folder.h"
#include "machine_lock.h"
#include "os.h"
#include "page.h"

namespace report {

namespace {

// Folders deeper than this below a named one are not walked.
const int kMaxFolderDepth = 64;

// tail must be in lower case, as only s is folded, and only its ASCII letters: "A.JSON" ends with
// ".json". A name ending in ".jsonl" does not end with ".json", so callers that want both test for
// both.
bool endsWithFolded(const std::string &s, const char *tail)
{
    size_t n = strlen(tail);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; i++) {
        char c = s[s.size() - n + i];
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
        if (c != tail[i])
            return false;
    }
    return true;
}

// A name as a console may show it: control characters as '?'.
std::string shown(const std::string &s)
{
    // Line ends become '?' too, so one message stays on one line. Bytes from 0x80 up are kept,
    // which leaves UTF-8 names whole.
    std::string out = s;
    for (char &c : out)
        if ((unsigned char)c < 0x20 || c == 0x7F)
            c = '?';
    return out;
}

void unread(Fleet *fleet, const std::string &file, uint32_t line, const std::string &reason)
{
    fleet->addUnread({ file, line, reason });
}

// The file's bytes, at most kMaxFileSize of them; false with the reason.
bool readFile(const std::string &path, std::string *text, std::string *why)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        *why = std::string("could not be opened: ") + strerror(errno);
        return false;
    }
    FileOwner owner(f);
    text->clear();
    char chunk[1 << 16];
    for (;;) {
        size_t got = fread(chunk, 1, sizeof chunk, f);
        if (got == 0)
            break;
        // Tested before the append, so text does not grow past the limit, even when the file grows
        // while it is read. A file of exactly kMaxFileSize bytes is accepted.
        if (text->size() + got > kMaxFileSize) {
            *why = "larger than 16 MiB: not read";
            text->clear();
            return false;
        }
        text->append(chunk, got);
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart. Without this
    // test a file that failed halfway would pass as a complete, shorter one.
    if (ferror(f)) {
        *why = std::string("could not be read: ") + strerror(errno);
        return false;
    }
    return true;
}

// PowerShell's redirection writes UTF-16 with a byte order mark: such a
// text becomes UTF-8. False when it is not UTF-16 after all.
bool fromUtf16(std::string *text, bool bigEndian)
{
    // in refers to *text itself, so the result is built in out and moved over only at the end. On
    // failure the caller's text is unchanged.
    const std::string &in = *text;
    if (in.size() % 2 != 0)
        return false;
    std::string out;
    out.reserve(in.size());
    // Joins two bytes into one 16-bit unit: 00 41 in big-endian order and 41 00 in little-endian
    // order both give 0x0041, the letter A.
    auto unit = [&in, bigEndian](size_t i) {
        unsigned char a = (unsigned char)in[i], b = (unsigned char)in[i + 1];
        return bigEndian ? (uint32_t)(a << 8 | b) : (uint32_t)(b << 8 | a);
    };
    // Starts at 2 to leave out the byte order mark, which readText has already looked at.
    for (size_t i = 2; i < in.size(); i += 2) {
        uint32_t cp = unit(i);
        // A low surrogate is valid only after a high one, and the branch below consumes it there;
        // one met here stands alone.
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 3 >= in.size())
                return false;
            uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            // Each half carries 10 bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The extra step of 2 passes over the second half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        // UTF-8 by size of the code point, one to four bytes: U+00E9 becomes C3 A9, and U+20AC
        // becomes E2 82 AC.
        if (cp < 0x80) {
            out += (char)cp;
        } else if (cp < 0x800) {
            out += (char)(0xC0 | (cp >> 6));
            out += (char)(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += (char)(0xE0 | (cp >> 12));
            out += (char)(0x80 | ((cp >> 6) & 0x3F));
            out += (char)(0x80 | (cp & 0x3F));
        } else {
            out += (char)(0xF0 | (cp >> 18));
            out += (char)(0x80 | ((cp >> 12) & 0x3F));
            out += (char)(0x80 | ((cp >> 6) & 0x3F));
            out += (char)(0x80 | (cp & 0x3F));
        }
    }
    *text = std::move(out);
    return true;
}

void readOne(json::Reader &reader, const char *p, size_t n, const std::string &file, uint32_t line,
             uint64_t *order, Fleet *fleet)
{
    // A text that does not parse is listed with the reader's own reason and takes no order number.
    if (!reader.parse(p, n)) {
        unread(fleet, file, line, reader.problemText());
        return;
    }
    RunDocument run;
    InventoryDocument inventory;
    std::string why;
    // Counted up before the document is judged, so a rejected one uses a number as well. The first
    // is 1, and the numbers rise in reading order across files and paths.
    Origin from{ file, line, ++*order };
    switch (readDocument(reader.root(), &run, &inventory, &why)) {
    case Kind::Run: fleet->addRun(std::move(run), from); break;
    case Kind::Inventory: fleet->addInventory(std::move(inventory), from); break;
    case Kind::Rejected: unread(fleet, file, line, why); break;
    }
}

// lines chooses between one document per line and one for the whole file. A file that cannot be
// read becomes one unread entry.
void readFileAt(const std::string &path, bool lines, uint64_t *order, Fleet *fleet)
{
    std::string text, why;
    if (!readFile(path, &text, &why)) {
        unread(fleet, path, 0, why);
        return;
    }
    readText(path, std::move(text), lines, order, fleet);
}

void walk(const std::string &folder, int depth, uint64_t *files, uint64_t *order, Fleet *fleet)
{
    // The folder named by the user has depth 0, so levels 0 to 64 are walked and 65 is refused.
    // The message spells out the 64 and has to change together with kMaxFolderDepth.
    if (depth > kMaxFolderDepth) {
        unread(fleet, folder, 0, "folders nested more than 64 deep: not walked");
        return;
    }
    std::vector<OsFolderEntry> entries;
    if (osListFolder(folder.c_str(), &entries) != 0) {
        unread(fleet, folder, 0, std::string("the folder could not be read: ") + osLastErrorText());
        return;
    }
    for (const OsFolderEntry &e : entries) {
        std::string path = osJoinPath(folder, e.name);
        bool jsonl = endsWithFolded(e.name, ".jsonl");
        bool ours = jsonl || endsWithFolded(e.name, ".json");
        // Folders are tested first, so a folder named x.json is walked and not taken for a
        // document. Files with other names are passed over without a word, and a link or device is
        // listed only when its name ends as a document's would.
        if (e.kind == OS_PATH_FOLDER) {
            walk(path, depth + 1, files, order, fleet);
        } else if (ours && e.kind == OS_PATH_FILE) {
            // Counted before reading, so a file that turns out to be unreadable is still in the
            // page's number of files.
            ++*files;
            readFileAt(path, jsonl, order, fleet);
        } else if (ours) {
            unread(fleet, path, 0, "a link or device: not followed");
        }
    }
}

} // namespace

// text is taken by value because a UTF-16 text is replaced by its UTF-8 form here before parsing.
void readText(const std::string &file, std::string text, bool lines, uint64_t *order, Fleet *fleet)
{
    const unsigned char *b = (const unsigned char *)text.data();
    size_t skip = 0;
    if (text.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        // The UTF-8 mark is stepped over. In the UTF-16 case skip stays 0, because fromUtf16 has
        // already left its mark out.
        skip = 3;
    } else if (text.size() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        if (!fromUtf16(&text, b[0] == 0xFE)) {
            unread(fleet, file, 0, "not UTF-16, though it begins as UTF-16 does");
            return;
        }
    }
    // Taken only now: the conversion replaces the text's buffer, after which b must no longer be
    // used.
    const char *p = text.data() + skip, *end = text.data() + text.size();
    json::Reader reader;
    if (!lines) {
        // q only finds out whether there is anything but white space; the reader gets the text
        // from p.
        const char *q = p;
        while (q < end && (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n'))
            q++;
        if (q == end)
            unread(fleet, file, 0, "empty");
        else
            readOne(reader, p, (size_t)(end - p), file, 0, order, fleet);
        return;
    }
    // JSON Lines: a line each; a line that cannot be read is told and the
    // next one read.
    uint32_t line = 0;
    while (p < end) {
        line++;
        // The last line may lack its line end; it then runs to the end of the text.
        const char *eol = (const char *)memchr(p, '\n', (size_t)(end - p));
        const char *stop = eol ? eol : end;
        const char *q = p;
        while (q < stop && (*q == ' ' || *q == '\t' || *q == '\r'))
            q++;
        // Blank lines are skipped without an entry, also those with only a CR from CR LF line
        // ends. A JSON Lines file with nothing in it therefore lists nothing, while an empty
        // single document is listed as "empty".
        if (q != stop)
            readOne(reader, p, (size_t)(stop - p), file, line, order, fleet);
        p = eol ? eol + 1 : end;
    }
}

uint64_t readPaths(const std::vector<std::string> &paths, Fleet *fleet)
{
    // order is shared by all paths, so documents from a later path get higher numbers. A path
    // named twice is read and counted twice.
    uint64_t files = 0, order = 0;
    for (const std::string &path : paths) {
        switch (osPathKind(path.c_str())) {
        case OS_PATH_FOLDER:
            walk(path, 0, &files, &order, fleet);
            break;
        case OS_PATH_FILE:
            // A file named by the user is read whatever its name: one
            // document when it ends in .json, one a line otherwise.
            files++;
            readFileAt(path, !endsWithFolded(path, ".json"), &order, fleet);
            break;
        case OS_PATH_MISSING:
            unread(fleet, path, 0, "not found");
            break;
        default:
            unread(fleet, path, 0, "neither a file nor a folder");
            break;
        }
    }
    return files;
}

} // namespace report

namespace {

const char kUsage[] =
    "Usage: tarvex-report [/html PAGE] [/csv TABLE] PATH...\n"
    "Reads the documents of tarvex /report and /log and of tarvex-query /json in\n"
    "each PATH (a file, or a folder with its subfolders: *.json and *.jsonl) and\n"
    "writes the fleet's page (default tarvex-report.html) and its per-machine\n"
    "table (default tarvex-report.csv).\n";

// Compares without regard to ASCII case; name must be in lower case. Both must end together, so
// "/HTML" matches "/html" but "/htm" does not.
bool sameOption(const char *arg, const char *name)
{
    for (; *arg && *name; arg++, name++) {
        char c = *arg >= 'A' && *arg <= 'Z' ? (char)(*arg - 'A' + 'a') : *arg;
        if (c != *name)
            return false;
    }
    return *arg == 0 && *name == 0;
}

// Writes `text` to `name` through a temporary file beside it and one
// replace: a reader sees the old file or the new one. False with the
// reason.
bool saveFile(const std::string &name, const std::string &text, std::string *why)
{
    // From here the order matters: lock the folder, create the temporary file, write and close it,
    // replace the old file, unlock. A return added after the lock is taken would have to unlock
    // first.
    OsHandle lock = OS_INVALID_HANDLE;
    int taken = osLockFolderOf(name.c_str(), &lock);
    if (taken != OS_LOCK_HELD) {
        *why = taken == OS_LOCK_BUSY ? "another run is writing in its folder"
                                     : std::string("its folder could not be locked: ") + osLastErrorText();
        return false;
    }
    std::string tmp = name + ".tr~";
    FILE *f = nullptr;
    char reason[512];
    int created = osCreateTemporary(tmp.c_str(), 1, &f, reason, sizeof reason);
    bool ok = created == OS_TEMPORARY_CREATED;
    if (created == OS_TEMPORARY_TOO_LONG)
        *why = "the name of its temporary file " + tmp + " would be too long";
    else if (!ok)
        *why = "its temporary file " + tmp + " could not be created: " + reason;
    if (ok) {
        bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
        // Saved at once, because fclose may change errno.
        int err = errno;
        // Buffered text may reach the disk only at fclose, so its failure counts as a failed
        // write. When fwrite has already failed, that earlier reason is kept.
        if (fclose(f) != 0 && written) {
            written = false;
            err = errno;
        }
        if (!written) {
            *why = strerror(err);
            remove(tmp.c_str());
            ok = false;
        }
    }
    if (ok) {
        int replaced = osReplaceFile(tmp.c_str(), name.c_str());
        // Here the temporary file is the only copy of the new text, so it is not removed, and the
        // message says where both files are. In the other failures it is deleted.
        if (replaced == OS_REPLACE_STRANDED) {
            *why = "it is kept in " + tmp + ", the previous file in " + name + ".old~";
            ok = false;
        } else if (replaced != 0) {
            remove(tmp.c_str());
            *why = replaced == OS_REPLACE_READ_ONLY ? "it is read-only" : "the previous file could not be replaced";
            ok = false;
        }
    }
    osUnlockMachine(lock);
    return ok;
}

// Returns an empty string when gmtime gives no result; the page then shows no time.
std::string utcNow()
{
    time_t now = time(nullptr);
    struct tm *t = gmtime(&now);
    char text[32] = "";
    if (t)
        strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", t);
    return text;
}

} // namespace

// Returns 0 when both files are written or help was asked for, and 1 otherwise. Documents that
// could not be read do not change the exit code.
int reportMain(int argc, char **argv)
{
    std::string html = "tarvex-report.html", csv = "tarvex-report.csv";
    std::vector<std::string> paths;
    bool optionsEnd = false;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        // Help ends the run at once, whatever arguments came before it.
        if (!optionsEnd && (sameOption(a, "/?") || sameOption(a, "/h") || sameOption(a, "/help"))) {
            fputs(kUsage, stdout);
            return 0;
        }
        // The argument that follows is taken as the name whatever it looks like, and the loop
        // steps past it. When an option is given twice, the last name counts.
        if (!optionsEnd && (sameOption(a, "/html") || sameOption(a, "/csv"))) {
            if (i + 1 >= argc || !argv[i + 1][0]) {
                fprintf(stderr, "tarvex-report: %s needs a file name.\n", a);
                return 1;
            }
            (sameOption(a, "/html") ? html : csv) = argv[++i];
            continue;
        }
        // After "--" the arguments are taken as paths, even one spelled like an option.
        if (!optionsEnd && strcmp(a, "--") == 0) {
            optionsEnd = true;
            continue;
        }
        // A path may begin with '/' outside Windows: only a name that is
        // neither an option nor there is refused.
        if (!optionsEnd && a[0] == '/' && osPathKind(a) == OS_PATH_MISSING) {
            fprintf(stderr, "tarvex-report: %s is not an option, a file or a folder.\n", report::shown(a).c_str());
            return 1;
        }
        if (!a[0]) {
            fputs("tarvex-report: an empty argument names no file or folder.\n", stderr);
            return 1;
        }
        paths.push_back(a);
    }
    if (paths.empty()) {
        fputs(kUsage, stderr);
        return 1;
    }
    // Both outputs are saved by replacing the file of that name, so with one name the table would
    // take the place of the page. The names are compared as typed.
    if (html == csv) {
        fprintf(stderr, "tarvex-report: the page and the table cannot both be %s.\n", report::shown(html).c_str());
        return 1;
    }

    report::Fleet fleet;
    report::PageFacts facts;
    facts.paths = paths;
    facts.filesRead = report::readPaths(paths, &fleet);
    // Problems go to stderr one per line, so they stay apart from the closing line on stdout.
    for (const report::Unread &u : fleet.unread()) {
        if (u.line)
            fprintf(stderr, "tarvex-report: %s line %u: %s\n", report::shown(u.file).c_str(), u.line,
                    report::shown(u.reason).c_str());
        else
            fprintf(stderr, "tarvex-report: %s: %s\n", report::shown(u.file).c_str(), report::shown(u.reason).c_str());
    }
    // Called once the last document is in and before the page, the table and the summary are made
    // from the fleet.
    fleet.finish();
    facts.madeAt = utcNow();

    std::string why;
    // The page is saved first, and the table's error message below relies on that when it says
    // that the page is written.
    if (!saveFile(html, report::htmlPage(fleet, facts), &why)) {
        fprintf(stderr, "tarvex-report: the page %s could not be written: %s\n", report::shown(html).c_str(), why.c_str());
        return 1;
    }
    if (!saveFile(csv, report::csvTable(fleet), &why)) {
        fprintf(stderr, "tarvex-report: the table %s could not be written (the page %s is written): %s\n",
                report::shown(csv).c_str(), report::shown(html).c_str(), why.c_str());
        return 1;
    }
    report::Summary s = report::summarize(fleet);
    printf("The page %s and the table %s are written: %llu machines from %llu documents; %llu files or lines not "
           "read.\n",
           report::shown(html).c_str(), report::shown(csv).c_str(), (unsigned long long)s.machines,
           (unsigned long long)(fleet.runDocuments() + fleet.inventoryDocuments()), (unsigned long long)s.notRead);
    // printf may only fill a buffer; flushing here lets a closed pipe or a full disk show in the
    // exit code.
    if (fflush(stdout) != 0)
        return 1;
    return 0;
}
