#include "tv_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <stdexcept>

#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "biosservice.h"
#include "cmos_data_file.h"
#include "run.h"

Bytes readBytes(const std::string &path)
{
    Bytes b;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return b;
    int c;
    while ((c = fgetc(f)) != EOF)
        b.push_back((uint8_t)c);
    fclose(f);
    return b;
}

void writeBytes(const std::string &path, const Bytes &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    if (!bytes.empty())
        fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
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

bool exists(const std::string &path)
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

std::string unixLines(const std::string &s)
{
    std::string r;
    for (size_t i = 0; i < s.size(); i++)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
            r += s[i];
    return r;
}

static void appendField(Bytes &b, const char *text, size_t n)
{
    b.insert(b.end(), text, text + n);
}

size_t eepromOffset(void) { return cmosfile::kBaseRecordSize + 8 + 4; }

Bytes makeDataFile(const DataFileShape &s)
{
    Bytes b(cmosfile::kBaseRecordSize, 0);
    for (size_t i = 0; i < cmosfile::kImageSize; i++)
        b[i] = s.fill;
    memcpy(&b[cmosfile::kBiosIdOffset], "7QKT24AUS", 9);
    b[cmosfile::kFixedByteOffset] = cmosfile::kFixedByteValue;
    memcpy(&b[cmosfile::kCreatorTagOffset], "MORVIK7Q", 8);
    for (size_t i = 0; i < cmosfile::kBootSeqSize; i++)
        b[cmosfile::kBootSeqOffset + i] = (uint8_t)(0xB0 + i);
    if (s.eepromLength < 0)
        return b;
    char text[16];
    appendField(b, "LEAD1-->", 8);
    snprintf(text, sizeof text, s.blankLengths ? "%4x" : "%4.4x", (unsigned)s.eepromLength);
    appendField(b, text, 4);
    for (int i = 0; i < s.eepromLength; i++)
        b.push_back((uint8_t)(0x40 + i));
    snprintf(text, sizeof text, "%8.8lx", (unsigned long)s.check1);
    appendField(b, text, 8);
    appendField(b, "<--TRL1.", 8);
    appendField(b, "LEAD2-->", 8);
    snprintf(text, sizeof text, s.blankLengths ? "%4x" : "%4.4x", (unsigned)s.block2Length);
    appendField(b, text, 4);
    Bytes block2((size_t)s.block2Length, (uint8_t)'.');
    if (s.block2Length >= 15) {
        block2[13] = (uint8_t)s.block2Id[0];
        block2[14] = (uint8_t)s.block2Id[1];
    }
    b.insert(b.end(), block2.begin(), block2.end());
    snprintf(text, sizeof text, "%8.8lx", (unsigned long)s.check2);
    appendField(b, text, 8);
    appendField(b, "<--TRL2.", 8);
    return b;
}

// ---------------------------------------------------------------- fake BIOS

static FakeMode g_fakeMode = FAKE_OK;

static OsHandle fakeOpen(const char *, uint32_t, uint32_t, uint32_t)
{
    return g_fakeMode == FAKE_NO_DEVICE ? OS_INVALID_HANDLE : (OsHandle)(intptr_t)0x4242;
}

static uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

static int fakeIoctl(OsHandle, uint32_t code, const void *in, uint32_t inLen, void *out, uint32_t outLen,
                     uint32_t *returned)
{
    uint8_t *o = (uint8_t *)out;
    const uint8_t *i = (const uint8_t *)in;
    *returned = 0;
    if (g_fakeMode == FAKE_REFUSE_ALL)
        return 0;
    if (code == BIOS_IOCTL_GET_SMBIOS) {
        static const char strings[] = "7QKT24AUS-1.07\0";
        if (outLen < 0x18 + sizeof strings)
            return 0;
        memset(o, 0, outLen);
        o[0] = 0;
        o[1] = 0x18;
        o[5] = 1;
        memcpy(o + 0x18, strings, sizeof strings);
        *returned = (uint32_t)(0x18 + sizeof strings);
        return 1;
    }
    if (code == BIOS_IOCTL_SMI) {
        if (g_fakeMode == FAKE_REFUSE_SMI || inLen < SMI_HEADER_SIZE || outLen < SMI_HEADER_SIZE)
            return 0;
        memcpy(o, i, SMI_HEADER_SIZE);
        // A chained hash: the state travels in ESI from answer to request.
        uint32_t state = le32(i + 16) * 31u + le32(i + 4) * 7u + le32(i + 8) * 13u + 1u;
        put32(o + 0, 0);
        put32(o + 4, state ^ 0xA5A5A5A5u);
        put32(o + 8, (state << 7) | (state >> 25));
        put32(o + 16, state);
        *returned = SMI_HEADER_SIZE;
        return 1;
    }
    return 0;
}

static void fakeClose(OsHandle) {}
static uint32_t fakeLastError(void) { return g_fakeMode == FAKE_NO_DEVICE ? 2 : 0; }
static const BiosChannelOps fakeOps = { fakeOpen, fakeIoctl, fakeClose, fakeLastError };

void useFakeBios(FakeMode mode)
{
    g_fakeMode = mode;
    biosSetChannel(&fakeOps);
}

static void appendOutput(void *context, const char *text, size_t length)
{
    static_cast<std::string *>(context)->append(text, length);
}

RunResult runTarvexHere(const std::vector<std::string> &args)
{
    std::vector<std::string> all;
    all.push_back("tarvex");
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all)
        argv.push_back(&a[0]);
    argv.push_back(NULL);
    RunResult r = { -1, "" };
    biosSetOutput(appendOutput, &r.out);
    r.code = tarvexMain((int)all.size(), argv.data());
    biosSetOutput(NULL, NULL);
    return r;
}

RunResult captureRun(const std::function<void()> &body)
{
    RunResult r = { -1, "" };
    biosSetOutput(appendOutput, &r.out);
    try {
        body();
    } catch (const TarvexExit &e) {
        r.code = e.code;
    }
    biosSetOutput(NULL, NULL);
    return r;
}

void writeDef(const char *id, const std::string &text)
{
    writeText(std::string("vornel") + id + ".def", text);
}

// ---------------------------------------------------------------- folders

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

static std::string g_testHome; // the folder the test binary started in

ScratchFolder::ScratchFolder(const std::string &name)
{
    previous_ = currentFolder();
    if (g_testHome.empty())
        g_testHome = previous_;
    path_ = g_testHome + "/scratch_" + name;
    makeFolder(path_);
    changeFolder(path_);
    // A folder left by an earlier run: start it empty of our files.
    static const char *const leftovers[] = { "kesta_calls.txt", "kesta_plan.txt", "kesta_seen.dat",
                                             "vornel7Q.dat", "vornel7Q.def", "vornel.def",
                                             "DATA.DAT", "CONFIG1.DAT", "vornel.dat", "out.txt" };
    for (const char *f : leftovers)
        remove(f);
}

ScratchFolder::~ScratchFolder()
{
    try {
        changeFolder(previous_);
    } catch (...) {
    }
}

static const char kStandIn[] = "kesta7Q.exe";

void installStandInKesta(const std::string &folder)
{
    copyFile(g_testHome + "/" + kStandIn, folder + "/" + kStandIn, true);
}

void planStandInKesta(int captureCode, int updateCode, const std::string &captureFile)
{
    writeText("kesta_plan.txt", std::to_string(captureCode) + " " + std::to_string(updateCode) + " " +
                                    (captureFile.empty() ? "-" : captureFile) + "\n");
}

std::vector<std::string> standInCalls(void)
{
    std::vector<std::string> calls;
    std::string all = unixLines(readText("kesta_calls.txt"));
    size_t at = 0;
    while (at < all.size()) {
        size_t nl = all.find('\n', at);
        if (nl == std::string::npos)
            nl = all.size();
        calls.push_back(all.substr(at, nl - at));
        at = nl + 1;
    }
    return calls;
}

// ---------------------------------------------------------------- processes

RunResult runProgramIn(const std::string &folder, const std::string &program,
                       const std::vector<std::string> &args)
{
    RunResult r = { -1, "" };
    std::string outPath = folder + "/out.txt";
#ifdef _WIN32
    std::string cmd = "\"" + program + "\"";
    for (const auto &a : args) {
        if (a.empty() || a.find_first_of(" \t\"") != std::string::npos)
            cmd += " \"" + a + "\"";
        else
            cmd += " " + a;
    }
    SECURITY_ATTRIBUTES sa = { sizeof sa, NULL, TRUE };
    for (int attempt = 0; attempt < 2; attempt++) {
        HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, NULL);
        if (out == INVALID_HANDLE_VALUE)
            throw std::runtime_error("cannot make " + outPath);
        STARTUPINFOA si;
        memset(&si, 0, sizeof si);
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = out;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION pi;
        std::vector<char> line(cmd.begin(), cmd.end());
        line.push_back(0);
        BOOL started = CreateProcessA(program.c_str(), line.data(), NULL, NULL, TRUE, 0, NULL,
                                      folder.c_str(), &si, &pi);
        CloseHandle(out);
        if (!started)
            continue; // one launch in many thousands fails under Wine
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        r.code = (int)code;
        break;
    }
#else
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0)
            _exit(127);
        int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            _exit(127);
        dup2(fd, 1);
        close(fd);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(NULL);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    r.out = unixLines(readText(outPath));
    return r;
}
