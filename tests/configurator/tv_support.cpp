#include "tv_support.h"
#include "lost_start.h"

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

void setUpTarvexMachine(FakeBios &bios)
{
    biosSetProgram(BIOS_PROGRAM_TARVEX);
    bios.setBiosVersion("7QKT24AUS-1.07");
    bios.smi = [](const std::vector<uint8_t> &in, uint8_t *out, uint32_t outLen) {
        if (in.size() < SMI_HEADER_SIZE || outLen < SMI_HEADER_SIZE)
            return;
        // A chained hash: the state travels in ESI from answer to request.
        uint32_t state = le32(in, 16) * 31u + le32(in, 4) * 7u + le32(in, 8) * 13u + 1u;
        putLe32(out + 4, state ^ 0xA5A5A5A5u);
        putLe32(out + 8, (state << 7) | (state >> 25));
        putLe32(out + 16, state);
    };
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
    OutputCapture out;
    RunResult r = { -1, "" };
    r.code = tarvexMain((int)all.size(), argv.data());
    r.out = out.text();
    return r;
}

RunResult captureRun(const std::function<void()> &body)
{
    OutputCapture out;
    RunResult r = { -1, "" };
    try {
        body();
    } catch (const TarvexExit &e) {
        r.code = e.code;
    }
    r.out = out.text();
    return r;
}

void writeDef(const char *id, const std::string &text)
{
    writeText(std::string("vornel") + id + ".def", text);
}

// ---------------------------------------------------------------- stand-in kesta

static const char kStandIn[] = "kesta7Q.exe";

void installStandInKesta(const std::string &folder)
{
    copyFile(folder + "/../" + kStandIn, folder + "/" + kStandIn, true);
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
        if (!started) {
            // One launch in many thousands fails under Wine.
            if (attempt == 1)
                exitOnLostStart(GetLastError());
            continue;
        }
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
