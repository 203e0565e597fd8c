// kesta's entry: options, usage pages, the start-up checks in their fixed
// order, the capture, and the hand-over to the update and the restart.
#include "kesta.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "biosservice.h"
#include "kesta_internal.h"
#include "os.h"

#ifndef KESTA_BUILD_ID
#error "KESTA_BUILD_ID must name the supported BIOS build (two characters)"
#endif

namespace kesta {

State g;

namespace {

constexpr const char kBuildId[] = KESTA_BUILD_ID;
static_assert(sizeof(kBuildId) == 3, "a build id is two characters");

// Thrown by end(); caught only in kestaMain, so that in-process runs come
// back to their caller with the code.
struct RunEnded {
    int code;
};

void usagePages()
{
    biosPrintf("\n%s : %d.0  \n", kName, kVersion);
    biosPrintf("Usage:\n%s file_name [/Capture|/Update ] [/Quiet] [/Noreboot] [Pap] [/Man] [/Ski]", g.tag);
    biosPrintf("\n\n");
    biosPrintf("   where:  file_name:     File name to store/load CMOS data\n");
    biosPrintf("                          Do not use / or - as first character of file_name!\n");
    biosPrintf("         [/Capture or   : Captures CMOS and stores it in file_name\n");
    biosPrintf("          /Update]      : Updates the CMOS with data from file_name\n");
    biosPrintf("         [/Quiet]       : No messages displayed\n");
    biosPrintf("         [/Noreboot]    : Do Not Reboot after update\n");
    biosPrintf("         [/Pap XXXX]    : XX is the keyboard scan code in hex\n");
    biosPrintf("                        : for the administrative password (up to 7 scan codes)\n");
    biosPrintf("         [/Man]         : Ignore BIOS level checking\n");
    biosPrintf("         [/Ski]         : Skip updating required CMOS values\n\n");
    biosPrintf("Example1: %s CONFIG1.DAT /CAPTURE \n", g.tag);
    biosPrintf("   The above indicates the %s machine CMOS will be\n", kMachineKind);
    biosPrintf("   read and stored in the file CONFIG1.DAT.\n");
    biosPrintf("Example2: %s CONFIG1.DAT /CAPTURE /PAP 2D1E2106 \n", g.tag);
    biosPrintf("   Same as Example1 with a password of WEN3\n\n");
    biosPrintf("\n\nPRESS ANY KEY TO CONTINUE\n\n");
    fflush(stdout);
    osWaitKey();

    biosPrintf(" RETURN CODES:                            \n");
    biosPrintf("        0 - operation successfull\n");
    biosPrintf("        1 - invalid command line parameter\n");
    biosPrintf("        2 - not a %s machine\n", kMachineKind);
    biosPrintf("        3 - wrong level of BIOS on machine\n");
    biosPrintf("            (only applicable for UPDATE )\n");
    biosPrintf("        4 - Could not LOAD/STORE file_name\n");
    biosPrintf("        5 - Checksum of file did not compare. \n");
    biosPrintf("            ( The file has been modified. )\n");
    biosPrintf("        6 - Update data file was not created by this program.\n");
    biosPrintf("        7 - Secure information could not be read\n");
    biosPrintf("        8 - Secure information could not be written\n");
    biosPrintf("        9 - Password missing or incorrect\n");
}

void banner()
{
    say("%s  Version %d.0 \n", kName, kVersion);
}

// One pass over the options (second argument on) for one flag.
bool anyOption(const char *option, size_t length, bool dashToo)
{
    for (int i = 2; i < g.argc; i++)
        if (optionIs(g.argv[i], option, length, dashToo))
            return true;
    return false;
}

void passwordGate()
{
    uint32_t j = isPAPinst();
    diag("j is %8.8lx after isPAPinst\n", (unsigned long)j);
    if (j & 1u)
        return;

    for (int i = 2; i < g.argc; i++) {
        if (!isPapOption(g.argv[i]))
            continue;
        // A /pap without a value is a missing password.
        if (i + 1 >= g.argc)
            break;
        kestaDecodeHex(g.argv[i + 1], g.password, (int)sizeof g.password);
        HashPAP(g.password);
        uint32_t answer = ChkPAP(g.password);
        diag("ChkPAP return = %8.8lx \n", (unsigned long)(answer & 0xFFFFu));
        // A check the BIOS never answered proves nothing: refuse it.
        if ((answer & 4u) || answer == SMI_NO_ANSWER) {
            say("Incorrect or missing password.");
            end(KESTA_PASSWORD);
        }
        if (g.verbose) {
            // The hashed record is as good as the password: shape only.
            for (size_t k = 0; k < sizeof g.password; k++)
                biosPrintf("** ");
            biosPrintf("\n");
        }
        return;
    }
    say("Password required\n");
    end(KESTA_PASSWORD);
}

void openDataFile()
{
    const char *name = g.argv[1];
    g.dataFile = fopen(name, g.update ? "rb" : "wb");
    if (g.dataFile)
        return;
    if (g.update)
        say("\nCould not open File :  %s  for reading. \n", name);
    else
        say("\nCould not open File :  %s for writing.\n", name);
    end(KESTA_FILE_FAILED);
}

void capture()
{
    diag("capture was true");
    diag("captureCMOS()\n");
    // A failed read leaves the image byte as it was; the capture goes on.
    for (uint16_t loc = kFirstWritten; loc < CMOS_SIZE; loc++)
        SysServRdCmosByte(loc, &g.image[loc]);
    uint32_t result = Request_PAP(g.image, g.password);
    diag("Request_PAP returned: %8.8lx\n", (unsigned long)result);
    completeRecord();
    fwrite(g.record, 1, sizeof g.record, g.dataFile);
    dumpImage("cmosutil right after - request_pap");
}

void update()
{
    diag("update cmos was true\n");
    size_t n = fread(g.record, 1, sizeof g.record, g.dataFile);
    diag("Read %d bytes from stream: %8.8x to address %p \n", (int)n,
         (unsigned int)(uintptr_t)g.dataFile, (void *)g.record);
    checkRecord(n);
    recordToImage();
    dumpImage("cmosimagetoCfg_Chg ****************");
    updateCmos();
}

int run()
{
    snprintf(g.tag, sizeof g.tag, "%s", kestaProgramTag());

    g.quiet = anyOption("/q", 2, true);
    g.verbose = anyOption("/verbose", 2, true);
    if (g.verbose)
        g.quiet = false;
    biosSetVerbose(g.verbose ? 1 : 0);
    biosSetProgram(BIOS_PROGRAM_KESTA);

    if (g.argc < 3) {
        usagePages();
        end(KESTA_BAD_COMMAND_LINE);
    }
    if (g.argv[1][0] == '/' || g.argv[1][0] == '-') {
        banner();
        say("First parameter MUST be a file_name.\n");
        end(KESTA_BAD_COMMAND_LINE);
    }
    diag("argc is %x\n", (unsigned)g.argc);
    listArguments();

    OsHandle h = GetBIOSHANDLE();
    if (h == OS_INVALID_HANDLE) {
        say("Unable to get BIOS driver handle \n");
        say("ErrorCode ==> %8.8lx \n", (unsigned long)biosLastError());
        end(KESTA_PASSWORD);
    }
    diag("CMOS driver handle:  %8.8lx\n", (unsigned long)(uintptr_t)h);

    if (!getBIOSVPD(reinterpret_cast<char *>(g.biosId))) {
        say("Unable to obtain BIOS VPD \n");
        end(KESTA_NO_BIOS_ID);
    }

    passwordGate();

    g.capture = anyOption("/c", 2, true);
    if (anyOption("/u", 2, true)) {
        g.update = true;
        g.capture = false;
    }
    g.noRestart = anyOption("/nor", 2, true);
    g.ski = anyOption("/ski", 2, true);
    g.man = anyOption("/man", 2, true);

    banner();

    if (toupper((unsigned char)g.biosId[0]) != toupper((unsigned char)kBuildId[0]) ||
        toupper((unsigned char)g.biosId[1]) != toupper((unsigned char)kBuildId[1])) {
        say("\nThis program only supports machines with BIOS build %s.\n", kBuildId);
        end(KESTA_NOT_THIS_MACHINE);
    }

    prepareRecord();

    if (!g.capture && !g.update) {
        say("\nMissing parameter: /CAPTURE or /UPDATE.\n");
        end(KESTA_BAD_COMMAND_LINE);
    }

    openDataFile();
    if (g.update)
        update();
    else
        capture();

    fclose(g.dataFile);
    g.dataFile = nullptr;
    CloseBIOSHANDLE();
    say("CMOS processing successfully completed...\n\n");

    if (g.update && !g.noRestart) {
        diag("Rebooting...\n");
        offerRestart();
    }
    return KESTA_OK;
}

} // namespace

void say(const char *format, ...)
{
    if (g.quiet)
        return;
    va_list ap;
    va_start(ap, format);
    biosVPrintf(format, ap);
    va_end(ap);
}

void diag(const char *format, ...)
{
    if (!g.verbose)
        return;
    va_list ap;
    va_start(ap, format);
    biosVPrintf(format, ap);
    va_end(ap);
}

void end(int code)
{
    if (g.dataFile) {
        fclose(g.dataFile);
        g.dataFile = nullptr;
    }
    if (biosHandle() != OS_INVALID_HANDLE)
        CloseBIOSHANDLE();
    throw RunEnded{code};
}

bool optionIs(const char *arg, const char *option, size_t length, bool dashToo)
{
    if (dashToo && arg[0] == '-')
        return optionIs(arg + 1, option + 1, length - 1, false);
    for (size_t i = 0; i < length; i++) {
        if (tolower((unsigned char)arg[i]) != tolower((unsigned char)option[i]))
            return false;
        if (arg[i] == '\0')
            return true;
    }
    return true;
}

bool isPapOption(const char *arg)
{
    return optionIs(arg, "/pap", 4, false);
}

bool isNewPapOption(const char *arg)
{
    return optionIs(arg, "/newpap", 7, false);
}

bool isSecretArgument(int index)
{
    return index >= 3 && (isPapOption(g.argv[index - 1]) || isNewPapOption(g.argv[index - 1]));
}

void listArguments()
{
    for (int i = 0; i < g.argc; i++)
        diag("argv[%x] %s\n", (unsigned)i, isSecretArgument(i) ? "********" : g.argv[i]);
}

void dumpImage(const char *caption)
{
    if (!g.verbose)
        return;
    biosPrintf("%s\n", caption);
    biosPrintf("Morvik: printCMOS; address %p", (void *)g.image);
    for (size_t i = 0; i < kDumpSize; i++) {
        if (i % 16 == 0)
            biosPrintf("\n%2x - ", (unsigned)i);
        if (i % 16 == 8)
            biosPrintf(": ");
        // Bytes 184-195 carry the new password on its way to the BIOS.
        if (i >= kNewPasswordOffset && i < kNewPasswordOffset + kPasswordSize)
            biosPrintf("** ");
        else
            biosPrintf("%2.2X ", g.image[i]);
    }
    biosPrintf("\n");
    fflush(stdout);
    osWaitKey();
}

} // namespace kesta

using kesta::g;

int kestaMain(int argc, char **argv)
{
    g = kesta::State();
    g.argc = argc;
    g.argv = argv;
    int code;
    try {
        code = kesta::run();
    } catch (const kesta::RunEnded &e) {
        code = e.code;
    }
    fflush(stdout);
    return code;
}

const char *kestaProgramTag(void)
{
    return "MORVIK" KESTA_BUILD_ID;
}

int kestaDecodeHex(const char *text, uint8_t *out, int outSize)
{
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return (int)(unsigned char)c - 0x37;
    };
    int limit = outSize < (int)kesta::kPasswordSize ? outSize : (int)kesta::kPasswordSize;
    size_t len = strlen(text);
    if (len > kesta::kPasswordTextSize)
        len = kesta::kPasswordTextSize;
    int n = 0;
    for (size_t i = 0; i < len && n < limit; i += 2, n++) {
        int high = nibble(text[i]);
        int low = i + 1 < len ? nibble(text[i + 1]) : 0;
        out[n] = (uint8_t)(high * 16 + low);
    }
    return n;
}
