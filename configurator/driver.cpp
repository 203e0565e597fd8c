// The run of tarvex: start-up options, the command array, the machine's
// build id, the two kesta runs around the edit, and the one way out.
#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "biosservice.h"
#include "os.h"
#include "tarvex.h"

// Turns the arguments or a control file into an array of tokens, applies them to a CMOS data file
// in memory, and runs kesta before and after that edit. The run function holds the order: driver
// handle, tokens, build id and definition, capture, load, evaluation, checksum, save, update. With
// /file both kesta runs fall away and the build id comes from the data file. The steps hand their
// results on through globals, so they can't be swapped freely. A deliberate end at any depth is a
// throw from tarvexExit, caught in tarvexMain.
FILE *tvOut = stdout;
bool g_verbose = false;
char g_buildId[3];

static int g_argCount;
static char g_password[kPasswordMax + 1];
static bool g_havePassword;
static char g_controlFileName[kControlNameMax + 1];
static char g_tokens[kMaxTokens][kTokenMax + 1];
static int g_tokenCount;               // tokens filled
static const char *g_refs[kMaxTokens]; // the non-empty ones, in order
static int g_refCount;

// The longest kesta argument text is the update's with the password.
static const char kUpdateText[] = "/Update /Noreboot /Quiet";
static const char kCaptureText[] = "/Capture /Quiet";
// The update text takes 24 characters and " /pap " another 6, so a password may have kKestaArgsMax
// - 30. Within that limit runKestaWithPassword cuts nothing off, the capture text being shorter
// still with 15.
static const size_t kPasswordFits = kKestaArgsMax - (sizeof kUpdateText - 1) - (sizeof " /pap " - 1);

void tvPrintf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vfprintf(tvOut, format, ap);
    va_end(ap);
}

// Throws instead of calling exit, so that the stack unwinds to tarvexMain, which wipes g_password
// and closes the driver handle. Callers count on it not returning. A catch (...) on the way has to
// throw again, as the one in readControlFile does.
void tarvexExit(int code) { throw TarvexExit{ code }; }

// tarvexMain does not call this, so a second run in the same process needs it first; otherwise
// addToken would go on behind the old tokens. The token texts may stay, since run reads no further
// than g_tokenCount. The stream in tvOut is kept.
void resetRunState(void)
{
    g_verbose = false;
    g_argCount = 0;
    memset(g_password, 0, sizeof g_password);
    g_havePassword = false;
    g_controlFileName[0] = 0;
    g_tokenCount = g_refCount = 0;
    g_buildId[0] = 0;
    g_dataFileBuildId[0] = 0;
    g_dataFileName[0] = 0;
    g_defFileName[0] = 0;
    memset(g_messages, 0, sizeof g_messages);
    g_items.clear();
    g_cmos.eeprom.clear();
    g_cmos.block2.clear();
    g_cmos.extended = false;
    g_cmos.fileLength = 0;
}

// The exit code is 1 whatever n is, so a kesta code shows only in the text. A message of fewer
// than two characters counts as absent: the fallback line is printed, and the short message still
// follows it.
void postMessageAndExit(int64_t n)
{
    // The silent case exists only as a 64-bit -1. runKesta widens kesta's unsigned code, so
    // 0xFFFFFFFF arrives as 4294967295 and gets the fallback text.
    if (n == -1)
        tarvexExit(1);
    // The table has 100 entries; a number beyond it (a kesta code of its
    // own) has no text.
    const char *message = (n >= 0 && n < kMessageCount) ? g_messages[n] : "";
    if (strlen(message) < 2)
        tvPrintf("No error message for the assigned number, 0x%lx\n", (unsigned long)(uint32_t)n);
    tvPrintf("\n%s\n", message);
    if (n == 12) {
        tvPrintf("\n     Probable cause: MORVIK can only be run once\n");
        tvPrintf("     Probable fix:   reboot to run again\n");
    }
    tarvexExit(1);
}

static void usage(void)
{
    static const char *const lines[] = {
        "\nUsage:\n",
        "\nTarvex7Q [filename.ext] [/cmosTokenName] [cmosTokenNameSettings] [/PAP scancodes]\n",
        "  where:  filename.ext  : Optional text file name containing one or more commands\n",
        "\n\n",
        "\nExample1: Tarvex7Q cmosDiskettelessMode enable\n",
        "   sets the Bios Setup option Disketteless Mode to enabled\n",
        "\nExample2: Tarvex7Q CONFIG1.DAT\n",
        "   process the config edit commands in the file CONFIG1.DAT\n",
        "\nExample3: Tarvex7Q /newpap 2D142106 \n",
        "   adds the admin password WEN3\n",
        "\nExample4: Tarvex7Q CONFIG1.DAT /PAP 2D1E2106 \n",
        "   process the config edit commands in the file CONFIG1.DAT with admin password WEN3\n",
    };
    for (const char *l : lines)
        tvPrintf("%s", l);
    tarvexExit(1);
}

// Both limits are tested before the copy. The text needs no terminating zero, which lets
// readControlFile pass words from the middle of a line; a word of exactly kTokenMax characters
// still fits with its zero.
static void addToken(const char *text, size_t length, const char *where)
{
    if (g_tokenCount >= kMaxTokens) {
        tvPrintf("More than %d commands and settings were given.\n", kMaxTokens);
        tarvexExit(1);
    }
    if (length > kTokenMax) {
        tvPrintf("A word %s is longer than %u characters.\n", where, (unsigned)kTokenMax);
        tarvexExit(1);
    }
    memcpy(g_tokens[g_tokenCount], text, length);
    g_tokens[g_tokenCount][length] = 0;
    g_tokenCount++;
}

static bool isBreak(char c) { return c == ' ' || c == ',' || c == '\n'; }

static void readControlFile(void)
{
    if (g_verbose)
        tvPrintf("controlfile is %s\n", g_controlFileName);
    FILE *f = fopen(g_controlFileName, "r");
    if (!f) {
        tvPrintf("Control file failed to open.%s", strerror(errno));
        tarvexExit(1);
    }
    char line[kControlLineMax + 1];
    try {
        while (fgets(line, (int)sizeof line, f)) {
            normaliseLineEnd(line);
            // The length is taken after normaliseLineEnd, and a line under four characters is
            // dropped whole, even if it holds a word.
            if (strlen(line) < 4)
                continue;
            // The loop has no step of its own; the two inner loops move p. From "/a, on\n" come
            // "/a" and "on", and the break after "on" leaves an empty word at the terminating
            // zero, which ends the loop.
            for (const char *p = line; *p;) {
                while (*p && isBreak(*p))
                    p++;
                const char *start = p;
                while (*p && !isBreak(*p))
                    p++;
                if (p == start)
                    continue;
                if (g_tokenCount >= kControlFileTokens) {
                    tvPrintf("Control file is too large.");
                    tarvexExit(1);
                }
                addToken(start, (size_t)(p - start), "in the control file");
            }
        }
    } catch (...) {
        // tarvexExit passes through here as an exception, so the file is closed on that way out
        // too.
        fclose(f);
        throw;
    }
    fclose(f);
}

// Serves the verbose trace only: commandLineToArray stores the real text in g_tokens, whatever is
// shown here.
static const char *shownArgument(int argc, char **argv, int i)
{
    (void)argc;
    return isSecretToken(argv, i) ? "********" : argv[i];
}

static void commandLineToArray(int argc, char **argv)
{
    if (g_verbose)
        tvPrintf("commandLineToArray\n");
    for (int i = 1; i < argc; i++) {
        if (g_verbose) {
            tvPrintf("commandLineToArray argcount: %2.2x, index: %2.2x, argc: %2.2x\n", (unsigned)i,
                     (unsigned)g_tokenCount, (unsigned)argc);
            tvPrintf(" argv[argCount] ==> %s\n", shownArgument(argc, argv, i));
        }
        addToken(argv[i], strlen(argv[i]), "on the command line");
    }
}

int getMachineID(void)
{
    if (g_verbose)
        tvPrintf("getMachineID()\n");
    char BiosIDString[12] = {};
    fflush(tvOut);
    if (!getBIOSVPD(BiosIDString)) {
        g_buildId[0] = 0;
        return 10;
    }
    // At most two characters are kept: an id beginning "7QET" gives "7Q", from which runKesta
    // makes kesta7Q.exe and vornel7Q.dat.
    g_buildId[0] = BiosIDString[0];
    g_buildId[1] = BiosIDString[0] ? BiosIDString[1] : 0;
    g_buildId[2] = 0;
    if (g_verbose) {
        tvPrintf("BiosIDString: %s\n", BiosIDString);
        tvPrintf("\nMachineBuildIDName is %s\n", g_buildId);
    }
    return 0;
}

// The first argument decides where the commands come from. Without a leading '/' it names a
// control file, and the other arguments then do not become tokens, though findPassword still
// searches them. /h and /? end the run here. The caller ignores the result.
static int checkForControlFile(int argc, char **argv)
{
    const char *first = argv[1];
    if (g_verbose)
        tvPrintf("checkForControlFile: argv[1]= %s\n", first);
    if (first[0] != 0 && first[0] != '/') {
        if (g_verbose)
            tvPrintf("checkforControfile: control file specified: %s\n", first);
        if (strlen(first) > kControlNameMax) {
            tvPrintf("The control file name is longer than %u characters.\n", (unsigned)kControlNameMax);
            tarvexExit(1);
        }
        strcpy(g_controlFileName, first);
        readControlFile();
        return 1;
    }
    if (sameText(first, "/h")) {
        if (g_verbose)
            tvPrintf("checkForControlFile: calling getMachineBuildID\n");
        getMachineID();
        if (g_verbose)
            tvPrintf("checkForControlFile: calling read_def_file:  buildIDname: %s \n", g_buildId);
        read_def_file(g_buildId);
        displaySelections(g_items);
        tarvexExit(1);
    }
    if (strcmp(first, "/?") == 0)
        usage();
    commandLineToArray(argc, argv);
    return 0;
}

// Searches argv and not the token array, so a /pap inside a control file is not found here. The
// first /pap counts.
static void findPassword(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (!sameText(argv[i], "/pap"))
            continue;
        // An empty value would leave kesta a "/pap" with nothing after it.
        if (i + 1 >= argc || argv[i + 1][0] == 0) {
            tvPrintf("/PAP must be followed by the administrator password.\n");
            tarvexExit(1);
        }
        if (strlen(argv[i + 1]) > kPasswordFits) {
            tvPrintf("The /PAP password is longer than %u characters.\n", (unsigned)kPasswordFits);
            tarvexExit(1);
        }
        strcpy(g_password, argv[i + 1]);
        g_havePassword = true;
        return;
    }
}

// Needs g_buildId, and leaves the data file's name in g_dataFileName for the steps that follow. It
// returns only when the program could be run and gave code 0.
int runKesta(const char *argumentText)
{
    char program[32];
    snprintf(program, sizeof program, "kesta%s.exe", g_buildId);
    snprintf(g_dataFileName, sizeof g_dataFileName, "vornel%s.dat", g_buildId);
    char text[kKestaArgsMax + 1];
    if ((size_t)snprintf(text, sizeof text, "%s", argumentText) >= sizeof text) {
        tvPrintf("The kesta arguments are longer than %u characters.\n", (unsigned)kKestaArgsMax);
        tarvexExit(1);
    }
    // Three entries are fixed at most, and N characters hold at most (N + 1) / 2 words. With N =
    // 5, "a b c" makes three words, six entries in all, and 4 + 5 / 2 is 6.
    const char *argv[4 + kKestaArgsMax / 2];
    int argc = 0;
    argv[argc++] = program;
    argv[argc++] = g_dataFileName;
    if (g_verbose)
        argv[argc++] = "/v";
    for (char *p = text; *p;) {
        // Breaks are overwritten with zeros, so the entries of argv point straight into text,
        // which must outlive the call of osRunProgram.
        while (*p && isBreak(*p))
            *p++ = 0;
        if (!*p)
            break;
        argv[argc++] = p;
        while (*p && !isBreak(*p))
            p++;
    }
    // Text still buffered here has to come out before anything the started program prints.
    fflush(tvOut);
    uint32_t code = 0;
    if (osRunProgram(program, argv, argc, &code) != 0)
        tarvexExit(1);
    if (code != 0)
        postMessageAndExit((int64_t)code);
    return 0;
}

static void runKestaWithPassword(const char *text)
{
    char full[kKestaArgsMax + 1];
    if (g_havePassword)
        snprintf(full, sizeof full, "%s /pap %s", text, g_password);
    else
        snprintf(full, sizeof full, "%s", text);
    runKesta(full);
    memset(full, 0, sizeof full);
}

static void run(int argc, char **argv)
{
    tvPrintf("Tarvex BIOS setup configurator  Version 1.0  (C) 2026 Vornel tools team\n");
    g_argCount = argc;
    memset(g_password, 0, sizeof g_password);
    for (int i = 0; i < argc; i++) {
        const char *a = argv[i];
        // Only two characters are compared, so "/v", "-V" and "/verbose" all count, at any
        // position.
        if ((a[0] == '/' || a[0] == '-') && (a[1] == 'v' || a[1] == 'V'))
            g_verbose = true;
    }
    biosSetProgram(BIOS_PROGRAM_TARVEX);
    biosSetVerbose(g_verbose ? 1 : 0);
    fflush(tvOut);
    // This comes before the arguments are interpreted, so /h, /? and /file need the driver as
    // well. Code 9 marks this failure; the others in this code give 1.
    if (GetBIOSHANDLE() == OS_INVALID_HANDLE) {
        if (g_verbose) {
            tvPrintf("Unable to get BIOS driver handle \n");
            tvPrintf("ErrorCode ==> %8.8lx \n", (unsigned long)biosLastError());
        }
        tarvexExit(9);
    }
    if (g_verbose)
        tvPrintf("Calling checkforcontrolfile: %2.2x, %p \n", (unsigned)g_argCount, (void *)g_tokens);
    if (argc < 2)
        usage();
    checkForControlFile(argc, argv);
    if (g_verbose)
        tvPrintf("Returned from checkforcontrolfile()\n");
    g_refCount = 0;
    // The first empty token ends the list: of "/a", "", "/b" only "/a" is taken.
    for (int i = 0; i < g_tokenCount && g_tokens[i][0]; i++)
        g_refs[g_refCount++] = g_tokens[i];
    findPassword(argc, argv);

    bool fileOnly = false;
    // The search runs over the tokens, so /file may also stand in a control file. The first one
    // counts.
    for (int i = 0; i < g_refCount; i++) {
        if (!sameText(g_refs[i], "/file"))
            continue;
        tvPrintf("Work with file only, do not update the machine.\n");
        if (i + 1 >= g_refCount) {
            tvPrintf("/file must be followed by the name of a CMOS file.\n");
            tarvexExit(1);
        }
        strcpy(g_dataFileName, g_refs[i + 1]);
        fileOnly = true;
        break;
    }
    if (!fileOnly) {
        int id = getMachineID();
        if (id != 0)
            postMessageAndExit(id);
        read_def_file(g_buildId);
        runKestaWithPassword(kCaptureText);
    }
    loadCmosFile();
    CmosBuffers buf = cmosBuffers(g_cmos);
    if (evaluateSelections(g_items, g_refCount, g_refs, buf) == 0) {
        // The checksum covers bytes that the pass may have changed, so it follows the edits. The
        // save precedes the update because kesta gets the file's name, not the buffers.
        refreshCmosCrc(buf);
        saveCmosFile();
        runKestaWithPassword(kUpdateText);
    } else {
        // With /file no definition has been read yet, and an empty item list makes the first pass
        // return 1. A pass that returned 1 for a bad token may have changed the buffers already,
        // hence the fresh load and the new buf before the second pass.
        loadCmosFile();
        buf = cmosBuffers(g_cmos);
        // The id comes from the file, not the machine, and goes into a file
        // name: letters and digits only, so it cannot point elsewhere.
        for (const char *c = g_dataFileBuildId; *c; c++) {
            if (!isalnum((unsigned char)*c)) {
                tvPrintf("The CMOS file %s names a build id that is not letters and digits.\n", g_dataFileName);
                tarvexExit(1);
            }
        }
        read_def_file(g_dataFileBuildId);
        if (evaluateSelections(g_items, g_refCount, g_refs, buf) == 0) {
            refreshCmosCrc(buf);
            saveCmosFile();
        }
    }
    // In file-only mode no build id was read from the machine: name the
    // file's own.
    const char *shown = g_buildId[0] ? g_buildId : g_dataFileBuildId;
    tvPrintf("\nTarvex%s - completed successfully\n", shown);
    tarvexExit(0);
}

// Success also arrives as a TarvexExit, with code 0, so the lines after the handlers serve good
// and failed runs alike.
int tarvexMain(int argc, char **argv)
{
    int code = 1;
    try {
        run(argc, argv);
    } catch (const TarvexExit &e) {
        code = e.code;
    } catch (const std::bad_alloc &) {
        tvPrintf("memory allocation failed");
        code = 1;
    }
    memset(g_password, 0, sizeof g_password);
    CloseBIOSHANDLE();
    fflush(tvOut);
    return code;
}
