// The administrator password's file, /PAP @FILE (kesta: /pap @FILE), as
// tarvex and kesta read it.
//
// Input: one flags byte (bit 0: the machine's password is the one the file
// holds, else 2D1E2106; bit 1: kesta's diagnostics on; bit 2: the output
// compared below is kesta's, else tarvex's), then the file.
//
// The file as the admin guide describes it: its first line, a UTF-8 byte
// order mark, blanks and tabs around the codes and the line end allowed.
// Checked beyond the sanitizers:
// - tarvex (a file-only run) accepts the file exactly when it accepts the
//   codes typed (/PAP CODES), and the runs end alike;
// - kesta's capture on a machine with a password gets through with the
//   file exactly when it does with the codes typed, to the same data file;
//   a file that holds no codes is a wrong password (9);
// - nothing of the file reaches any output: every hex digit and letter of
//   the file changed for another (and the machine's password with them)
//   gives the same output, byte for byte (one program's a run: the flags
//   choose, so that an input costs three runs, not four).
// A UTF-16 file, and a first line longer than a line the reader keeps, are
// only held to the first half: what is accepted is what typing gives.
#include <ctype.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fake_bios.h"
#include "fuzz_support.h"
#include "kesta_fuzz.h"
#include "program_fuzz.h"

namespace {

const char kFile[] = "PW";
const char kOtherPassword[] = "2D1E2106";
constexpr size_t kLineKept = 255;

struct Reading {
    std::string codes;  // the text between the blanks; empty: none
    bool sure = true;   // false: only an acceptance is judged
};

bool isHexPairs(const std::string &t)
{
    if (t.empty() || t.size() % 2 || t.size() > 24)
        return false;
    for (char c : t)
        if (!isxdigit((unsigned char)c))
            return false;
    return true;
}

Reading readAsDocumented(const std::string &file)
{
    Reading r;
    std::string line;
    bool utf16 = file.size() >= 2 && ((uint8_t)file[0] == 0xFF || (uint8_t)file[0] == 0xFE) &&
                 (uint8_t)file[1] == ((uint8_t)file[0] ^ 0x01);
    if (utf16) {
        r.sure = false;
        bool little = (uint8_t)file[0] == 0xFF;
        for (size_t i = 2; i + 1 < file.size(); i += 2) {
            unsigned u = little ? (uint8_t)file[i] | (uint8_t)file[i + 1] << 8
                                : (uint8_t)file[i] << 8 | (uint8_t)file[i + 1];
            if (u == '\n')
                break;
            if (u == 0 || u >= 0x80)
                return r;
            line += (char)u;
        }
    } else {
        line = file.substr(0, file.find('\n'));
        if (line.size() >= kLineKept)
            r.sure = false;
        if (line.find('\0') != std::string::npos)
            return r;
        if (line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    size_t a = line.find_first_not_of(" \t"), b = line.find_last_not_of(" \t");
    if (a != std::string::npos)
        r.codes = line.substr(a, b - a + 1);
    return r;
}

// Another file of the same shape: each digit and letter moved on within
// its kind (1-9, a-f, A-F, g-z, G-Z; 0 stays, so that a 00 code stays one).
char moved(char c)
{
    struct Kind { char first, last; } kinds[] = { { '1', '9' }, { 'a', 'f' }, { 'A', 'F' }, { 'g', 'z' }, { 'G', 'Z' } };
    for (const Kind &k : kinds)
        if (c >= k.first && c <= k.last)
            return c == k.last ? k.first : (char)(c + 1);
    return c;
}

std::string movedText(std::string t)
{
    for (char &c : t)
        c = moved(c);
    return t;
}

// Diagnostics show buffer addresses, which differ from run to run.
std::string withoutAddresses(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t at = text.find("0x", i);
        if (at == std::string::npos)
            at = text.size();
        out.append(text, i, at - i);
        if (at == text.size())
            break;
        size_t n = 0;
        while (at + 2 + n < text.size() && isxdigit((unsigned char)text[at + 2 + n]))
            n++;
        if (n > 8 && n <= 16) {
            out += "0x?";
            i = at + 2 + n;
        } else {
            out += "0x";
            i = at + 2;
        }
    }
    return out;
}

bool installable(const std::string &codes)
{
    if (!isHexPairs(codes))
        return false;
    for (size_t i = 0; i < codes.size(); i += 2)
        if (codes[i] == '0' && codes[i + 1] == '0')
            return false;
    return true;
}

struct Outcome {
    ProgramRun tarvex;
    KestaOutcome kesta;
    std::vector<uint8_t> tarvexFile, kestaFile;
};

// tarvex on a data file alone with one /PAP value.
void runTarvexWith(Outcome &o, const std::string &papValue, const std::vector<uint8_t> &dataFile)
{
    fuzzWrite("T.DAT", dataFile.data(), dataFile.size());
    {
        NoDevice none;
        o.tarvex = runTarvex({ "/cmosDiskettelessMode", "enable", "/PAP", papValue, "/file", "T.DAT" });
    }
    o.tarvexFile = fuzzRead("T.DAT");
}

// kesta's capture with one /PAP value on a machine whose password is
// `machinePassword`.
void runKestaWith(Outcome &o, const std::string &papValue, const std::string &machinePassword, bool verbose)
{
    std::string machine = "password " + machinePassword + "\n";
    std::vector<std::string> args = { kKestaDataFile, "/c", "/pap", papValue };
    if (verbose)
        args.push_back("/v");
    o.kesta = runKestaChecked(args, machine.c_str());
    o.kestaFile = fuzzRead(kKestaDataFile);
    unlink(kKestaDataFile);
}

// Both runs; kesta's only after tarvex took the value when
// `kestaAfterRefusal` is false (its code is then left -1).
Outcome runBoth(const std::string &papValue, const std::string &machinePassword, bool verbose,
                const std::vector<uint8_t> &dataFile, bool kestaAfterRefusal = true)
{
    Outcome o;
    o.kesta.code = -1;
    runTarvexWith(o, papValue, dataFile);
    if (o.tarvex.code == 0 || kestaAfterRefusal)
        runKestaWith(o, papValue, machinePassword, verbose);
    return o;
}

// A typed run depends on nothing of the file but its codes: many files
// share one. A fixed set of places, each taken over in turn, so that a new
// one frees what it allocates (libFuzzer runs again, for a leak check,
// every input that leaves more allocations than it frees).
const Outcome &typedRun(const std::string &codes, const std::string &machinePassword, bool verbose,
                        const std::vector<uint8_t> &dataFile)
{
    struct Place {
        std::string key;
        Outcome outcome;
    };
    static std::vector<Place> places(256);
    static size_t next = 0;
    std::string key = codes + '\n' + machinePassword + (verbose ? "v" : "");
    for (const Place &p : places)
        if (!p.key.empty() && p.key == key)
            return p.outcome;
    Place &p = places[next];
    next = (next + 1) % places.size();
    p.key = key;
    // kesta reads typed text more leniently than tarvex: its typed run is
    // compared only for codes tarvex accepts.
    p.outcome = runBoth(codes, machinePassword, verbose, dataFile, false);
    return p.outcome;
}

// The sample definition file cut to what the run reads: the selection it
// sets and the messages. Its other selections would only be parsed again
// in every run.
std::string definitionFile()
{
    std::string sample = fuzzFixture(VORNEL_SOURCE_DIR "/configurator/definitions/vornel7Q.def");
    auto block = [&](const char *selection) {
        size_t at = sample.find(std::string("selection=") + selection + "\n");
        if (at == std::string::npos)
            fuzzFail("the sample definition file lacks a selection the target reads");
        size_t end = sample.find("\nselection=", at + 1);
        return sample.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    };
    std::string def = block("cmosDiskettelessMode") + block("errormessage");
    return def.back() == '\n' ? def : def + "\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::vector<uint8_t> capture = kestaCapture();
    static const std::string definition = definitionFile();
    if (size == 0)
        return 0;
    bool right = data[0] & 1, verbose = data[0] & 2, kestaOutput = data[0] & 4;
    std::string file(reinterpret_cast<const char *>(data + 1), size - 1);
    Reading reading = readAsDocumented(file);

    InScratch here;
    fuzzClearScratch({ "vornel.def", kFile, "T.DAT" });
    // A kesta capture has no build id: a file-only run reads vornel.def.
    fuzzWrite("vornel.def", definition);
    std::string machinePassword = right && installable(reading.codes) ? reading.codes : kOtherPassword;

    fuzzWrite(kFile, file);
    Outcome byFile = runBoth(std::string("@") + kFile, machinePassword, verbose, capture);

    // A typed value is one argument up to its first zero byte.
    if (!reading.codes.empty() && reading.codes.find('\0') == std::string::npos) {
        const Outcome &typed = typedRun(reading.codes, machinePassword, verbose, capture);
        bool tarvexTyped = typed.tarvex.code == 0, tarvexFile = byFile.tarvex.code == 0;
        if (tarvexFile && (!tarvexTyped || byFile.tarvexFile != typed.tarvexFile))
            fuzzFail("tarvex accepted a password file whose codes typed it refuses, or ended otherwise");
        if (reading.sure && tarvexTyped && !tarvexFile)
            fuzzFail("tarvex refused a password file whose codes typed it accepts");
        // kesta reads typed text more leniently; only codes tarvex accepts compare.
        if (tarvexTyped) {
            bool kestaFile = byFile.kesta.code == 0;
            if (kestaFile && (typed.kesta.code != 0 || byFile.kestaFile != typed.kestaFile))
                fuzzFail("kesta took a password file whose codes typed it does not take, or captured otherwise");
            if (reading.sure && byFile.kesta.code != typed.kesta.code)
                fuzzFail("kesta ended otherwise with the password file than with its codes typed");
        }
    } else if (reading.sure && (byFile.tarvex.code == 0 || byFile.kesta.code != 9)) {
        fuzzFail("a password file without codes was not refused as a wrong password");
    }

    // The same shape with other bytes, on a machine whose password moved
    // too, through the program the flags name.
    fuzzWrite(kFile, movedText(file));
    Outcome moved;
    if (!kestaOutput) {
        runTarvexWith(moved, std::string("@") + kFile, capture);
        if (moved.tarvex.err != byFile.tarvex.err || moved.tarvex.code != byFile.tarvex.code)
            fuzzFail("tarvex's output shows something of the password file");
    } else {
        runKestaWith(moved, std::string("@") + kFile, movedText(machinePassword), verbose);
        if (withoutAddresses(moved.kesta.output) != withoutAddresses(byFile.kesta.output) ||
            moved.kesta.code != byFile.kesta.code)
            fuzzFail("kesta's output shows something of the password file");
    }
    return 0;
}
