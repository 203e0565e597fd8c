#include "tv_support.h"
#include "lost_start.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <stdexcept>

#include "biosservice.h"
#include "cmos_data_file.h"
#include "program_run.h"
#include "run.h"

static void appendField(Bytes &b, const char *text, size_t n)
{
    b.insert(b.end(), text, text + n);
}

// Skips the 8-character "LEAD1-->" and the 4 length digits that follow the base record, giving the
// first EEPROM byte.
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
    // A negative length yields the bare base record; zero still writes both blocks, the first with
    // no data bytes.
    if (s.eepromLength < 0)
        return b;
    char text[16];
    appendField(b, "LEAD1-->", 8);
    // Both forms fill four characters: length 16 gives "  10" with blankLengths, otherwise "0010".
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
    // Index 14 is written below, so a shorter block keeps only its dots.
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
        // For a request whose three words are zero, state is 1, so the answers are 0xA5A5A5A4,
        // 0x80 and 1.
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
    // The pointers refer into the strings of all, so all must be complete before this loop and
    // stay unchanged until tarvexMain returns.
    for (auto &a : all)
        argv.push_back(&a[0]);
    argv.push_back(NULL);
    OutputCapture out;
    RunResult r = { -1, "" };
    r.code = tarvexMain((int)all.size(), argv.data());
    r.out = out.text();
    return r;
}

// The code stays -1 when body returns without throwing TarvexExit; other exceptions pass through
// to the caller.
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
    // The program is taken from the parent of folder, so folder must sit directly beneath the
    // directory holding it.
    copyFile(folder + "/../" + kStandIn, folder + "/" + kStandIn, true);
}

void planStandInKesta(int captureCode, int updateCode, const std::string &captureFile)
{
    writeText("kesta_plan.txt", std::to_string(captureCode) + " " + std::to_string(updateCode) + " " +
                                    (captureFile.empty() ? "-" : captureFile) + "\n");
}

std::vector<std::string> standInCalls(void)
{
    return splitLines(unixLines(readText("kesta_calls.txt")));
}

// ---------------------------------------------------------------- processes

RunResult runProgramIn(const std::string &folder, const std::string &program,
                       const std::vector<std::string> &args)
{
    std::string outPath = folder + "/out.txt";
    RunResult r = { runProgram(folder, program, args, outPath), "" };
    r.out = unixLines(readText(outPath));
    return r;
}
