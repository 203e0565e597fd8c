// The evaluation pass on edit buffers: plain fields, EEPROM fields, the
// diskette pair, passwords, boot sequences, alarms and the CRC word.
#include <gtest/gtest.h>
#include <string.h>

#include "biosservice.h"
#include "command_kinds.h"
#include "evaluate.h"
#include "machine_run.h"
#include "sample_builds.h"
#include "tv_support.h"

namespace {

// Stands in for the memory that the pass edits, so a test can set old bytes, run the pass and look
// at the result. The image is filled with one value chosen by the test, and a fill that differs
// from what the pass should store makes stray or absent writes visible.
struct Machine {
    uint8_t image[256];
    uint8_t boot[32];
    // The block reaches the pass only when hasEeprom is set as well. A filled vector with the flag
    // off still counts as a machine without an EEPROM block.
    std::vector<uint8_t> eeprom;
    bool hasEeprom = false;

    explicit Machine(uint8_t fill = 0)
    {
        memset(image, fill, sizeof image);
        // Every boot byte gets its own value, 0xB0 at index 0 up to 0xCF at index 31, so an
        // untouched entry can be told from a written or shifted one.
        for (int i = 0; i < 32; i++)
            boot[i] = (uint8_t)(0xB0 + i);
    }
    // Hands out pointers into this object, not copies, so the Machine must outlive the result.
    // Resizing or reassigning eeprom afterwards can leave the eeprom pointer dangling, which is
    // why evaluate() asks for fresh buffers on each call.
    CmosBuffers buffers()
    {
        CmosBuffers b = { image, sizeof image, boot, sizeof boot, hasEeprom ? eeprom.data() : NULL,
                          hasEeprom ? eeprom.size() : 0 };
        return b;
    }
};

// Keeps the two outcomes apart: result is the return value of evaluateSelections, run is what
// captureRun saw. A pass that returns has run.code -1 in these tests, even when result is 1 for a
// complaint; a pass that ends the run has run.code 1.
struct Pass {
    int result;
    RunResult run;
};

// The tokens parsed and evaluated as a run does: complaints printed, a
// refusal posted and the run ended.
Pass evaluate(const Definition &def, const std::vector<std::string> &tokens, Machine &m)
{
    Tokens t;
    for (const auto &text : tokens) {
        t.texts.push_back(text);
        t.lines.push_back(0);
    }
    Pass p = { -1, {} };
    CmosBuffers b = m.buffers();
    p.run = captureRun([&] {
        Evaluation ev = evaluateSelections(def, parseCommands(t), b, "DATA.DAT", kNothingIsChanged);
        for (const std::string &c : ev.complaints)
            tvPrintf("%s", c.c_str());
        endOnRefusal(def, ev.refusal);
        p.result = ev.result;
    });
    return p;
}

// Message texts with their numbers, in the same "text=value" form as settings. The tests look for
// these exact words, so a changed text here must be changed in the expected outputs too. "Not
// defined in " keeps its trailing blank because the file name is printed straight after it.
const char kMessages[] = "selection=errormessage\n"
                         "place missing=0x19\n"
                         "bad first device=0x22\n"
                         "bad device 2=0x23\n"
                         "bad device 5=0x2F\n"
                         "bad device 8=0x32\n"
                         "not a setting=0x27\n"
                         "Not defined in =0x29\n"
                         "cannot write there=0x2C\n"
                         "no such selection=0x2D\n";

void loadDef(Definition &def, const std::string &text)
{
    def = Definition();
    writeDef("E1", text + kMessages);
    RunResult r = captureRun([&] { endOnRefusal(read_def_file(def, "E1", false)); });
    ASSERT_EQ(r.code, -1) << r.out;
}

} // namespace

// The masked bits are cleared, then the value is ORed in whole. With mask 0x0C and "four", 0xFF
// becomes 0xF3 and then 0xF7. A mask wider than 8 bits works on two bytes, low byte first: 0x5A,
// 0xC3 is the word 0xC35A, clearing 0x0FF0 gives 0xC00A, and adding 0x0AB0 gives 0xCABA, stored as
// 0xBA, 0xCA.
TEST(PlainSelection, MergesTheValueUnderTheMask)
{
    ScratchFolder here(testName());
    Definition def;
    loadDef(def, "selection=cmosX\nlocation=cmos\nmask=0x0C\nbyte=0x40\nfour=0x04\nfourteen=0x14\n"
            "selection=cmosWide\nlocation=CMOS\nmask=0x0FF0\nbyte=0x40\nall=0x0AB0\n"
            "selection=cmosHigh\nlocation=cmos\nmask=0x01\nbyte=0xFF\nset=0x01\n"
            "selection=cmosWideEnd\nlocation=cmos\nmask=0x0FF0\nbyte=0xFF\nall=0x0AB0\n");
    const struct { const char *sel, *word; uint8_t old0, old1, new0, new1; } cases[] = {
        { "/cmosX", "four", 0xFF, 0x00, 0xF7, 0x00 },
        { "/cmosX", "fourteen", 0xFF, 0x00, 0xF7, 0x00 },  // bit 4 was set already
        { "/cmosX", "fourteen", 0x00, 0x00, 0x14, 0x00 },  // the value is not cut to the mask
        { "/cmosWide", "all", 0x5A, 0xC3, 0xBA, 0xCA },    // high nibble of 0x40, low of 0x41
    };
    for (const auto &c : cases) {
        Machine m;
        m.image[0x40] = c.old0;
        m.image[0x41] = c.old1;
        Pass p = evaluate(def, { c.sel, c.word }, m);
        EXPECT_EQ(p.result, 0) << p.run.out;
        EXPECT_EQ(m.image[0x40], c.new0) << c.sel << " " << c.word;
        EXPECT_EQ(m.image[0x41], c.new1) << c.sel << " " << c.word;
    }
    // An 8-bit mask needs one byte only, so offset 0xFF, the last of the image, is still a valid
    // place.
    Machine edge;
    EXPECT_EQ(evaluate(def, { "/cmosHigh", "set" }, edge).result, 0);
    EXPECT_EQ(edge.image[0xFF], 0x01);
}

TEST(PlainSelection, TokensAreTakenInPairs)
{
    ScratchFolder here(testName());
    Definition def;
    loadDef(def, "selection=cmosX\nlocation=cmos\nmask=0x01\nbyte=0x10\nenable=0x01\ndisable=0x00\n"
            "selection=cmosY\nlocation=cmos\nmask=0x02\nbyte=0x10\nenable=0x02\ndisable=0x00\n");
    Machine m(0x00);
    // Both selections share this byte. Enabling cmosX turns 0x02 into 0x03, then disabling cmosY
    // clears bit 1 and leaves 0x01, so the second pair must build on the first one's result.
    m.image[0x10] = 0x02;
    Pass p = evaluate(def, { "/cmosX", "enable", "/cmosY", "disable" }, m);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(m.image[0x10], 0x01);

    // A token without '/' is complained about and takes its successor along.
    Machine m3;
    p = evaluate(def, { "cmosX", "enable", "/cmosY", "enable", "stray" }, m3);
    EXPECT_EQ(p.run.code, -1);
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.run.out, "No '/' character found where expected.\nThe selection' cmosX ' can not be evaluated.\n"
                         "No '/' character found where expected.\nThe selection' stray ' can not be evaluated.\n");
    // The pair after the complaint is still carried out: result 1 reports the bad tokens but
    // doesn't undo or stop the good ones.
    EXPECT_EQ(m3.image[0x10], 0x02);
}

// An unknown location and an absent one end in the same message. An unknown name is refused before
// a setting word is needed, as "/verbose" shows by standing alone.
TEST(PlainSelection, FailuresPostTheirMessages)
{
    ScratchFolder here(testName());
    Definition def;
    loadDef(def, "selection=cmosNowhere\nlocation=flash\nmask=0x01\nbyte=0x10\non=0x01\n"
            "selection=cmosNoPlace\nmask=0x01\nbyte=0x10\non=0x01\n");
    const struct { std::vector<std::string> tokens; std::string out; } cases[] = {
        { { "/cmosNowhere", "on" }, "/cmosNowhere\n\ncannot write there\n" },
        { { "/cmosNoPlace", "on" }, "/cmosNoPlace\n\ncannot write there\n" },
        { { "/cmosUnknown", "on" }, "Not defined in vornelE1.def file: /cmosUnknown\n\nno such selection\n" },
        { { "/verbose" }, "Not defined in vornelE1.def file: /verbose\n\nno such selection\n" },
    };
    for (const auto &c : cases) {
        Machine m;
        Pass p = evaluate(def, c.tokens, m);
        EXPECT_EQ(p.run.code, 1);
        EXPECT_EQ(p.run.out, c.out);
    }
}

TEST(EvaluationWalk, ItemZeroAndTheFirstSelectionOfANameAreTaken)
{
    ScratchFolder here(testName());
    Definition def;
    // Item 0 is looked at whatever its text: here its value names cmosZero
    // and the items after it form its block.
    loadDef(def, "attribute=cmosZero\nlocation=cmos\nmask=0xFF\nbyte=0x01\nset=0x11\n"
            "selection=cmosTwice\nlocation=cmos\nmask=0xFF\nbyte=0x02\nset=0x22\n"
            "selection=cmosTwice\nlocation=cmos\nmask=0xFF\nbyte=0x03\nset=0x33\n");
    Machine m;
    // The second name is typed in capitals to show that selection names match without regard to
    // case. Its first block writes offset 0x02, and 0x03 must stay 0 because the later block of
    // that name isn't reached.
    Pass p = evaluate(def, { "/cmosZero", "set", "/CMOSTWICE", "set" }, m);
    EXPECT_EQ(p.result, 0) << p.run.out;
    EXPECT_EQ(m.image[0x01], 0x11);
    EXPECT_EQ(m.image[0x02], 0x22);
    EXPECT_EQ(m.image[0x03], 0x00);

    // /file and /PAP pairs are passed over, whatever comes after them.
    Machine m2;
    // The definition has no selection for these options, so without the skip the run would end
    // with "no such selection". The "-" prefix and lower case count as well.
    p = evaluate(def, { "/file", "DATA.DAT", "/PAP", "1234", "-pap", "x", "/cmosZero", "set" }, m2);
    EXPECT_EQ(p.result, 0) << p.run.out;
    EXPECT_EQ(m2.image[0x01], 0x11);
}

// An empty list gives result 1 and a list of one item gives 0, both without output. With one item
// even "nonsense", which has no '/', draws no complaint, so the tokens aren't examined at all.
TEST(EvaluationWalk, EmptyAndOneItemListsEvaluateNothing)
{
    ScratchFolder here(testName());
    Definition def;
    Machine m;
    Pass p = evaluate(def, { "/cmosX", "on" }, m);
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.run.out, "");
    // The item is added directly because loadDef would bring the message block along and the list
    // would no longer hold just one item.
    def.items.append("selection", "cmosX");
    p = evaluate(def, { "/cmosX", "on", "nonsense" }, m);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.run.out, "");
}

// With cbyte the merged value goes to two places, here EEPROM byte 2 and CMOS byte 0x5A; without
// it only the EEPROM block changes. Each byte goes from 0xFF through 0xF3 to 0xF7.
TEST(EepromSelection, WritesTheBlockAndTheCompanionByte)
{
    ScratchFolder here(testName());
    Definition def;
    loadDef(def, "selection=eeWithC\nlocation=eeprom\nmask=0x0C\nbyte=0x02\ncbyte=0x5A\non=0x04\n"
            "selection=eeAlone\nlocation=EEPROM\nmask=0x0C\nbyte=0x03\non=0x04\n"
            "selection=eeFar\nlocation=eeprom\nmask=0x0C\nbyte=0x08\non=0x04\n");
    Machine m(0xFF);
    m.hasEeprom = true;
    m.eeprom.assign(8, 0xFF);
    EXPECT_EQ(evaluate(def, { "/eeWithC", "on", "/eeAlone", "on" }, m).result, 0);
    EXPECT_EQ(m.eeprom[2], 0xF7);
    EXPECT_EQ(m.eeprom[3], 0xF7);
    EXPECT_EQ(m.image[0x5A], 0xF7);
    // The byte offsets of EEPROM selections must not be applied to the CMOS image as well, so
    // everything but the companion byte has to keep its fill.
    for (int i = 0; i < 256; i++) {
        if (i != 0x5A) {
            ASSERT_EQ(m.image[i], 0xFF) << i;
        }
    }
}

// The definition has no selection called "diskette": the command stands for cmosfddtype and
// cmosEquipment, and the same word is looked up in each block with its own value and mask. The
// pair after it must still be found, which /cmosX proves.
TEST(Diskette, OneWordSetsBothPlaces)
{
    ScratchFolder here(testName());
    Definition def;
    const std::string both = "selection=cmosfddtype\nlocation=cmos\nmask=0xF0\nbyte=0x10\n1.44M=0x40\n"
                             "selection=cmosEquipment\nlocation=cmos\nmask=0x01\nbyte=0x14\n1.44M=0x01\n"
                             "selection=cmosX\nlocation=cmos\nmask=0x80\nbyte=0x20\non=0x80\n";
    loadDef(def, both);
    Machine m;
    // The low nibble lies outside mask 0xF0 and must survive: 0x0F becomes 0x4F.
    m.image[0x10] = 0x0F;
    Pass p = evaluate(def, { "/diskette", "1.44M", "/cmosX", "on" }, m);
    EXPECT_EQ(p.result, 0) << p.run.out;
    EXPECT_EQ(m.image[0x10], 0x4F);
    EXPECT_EQ(m.image[0x14], 0x01);
    EXPECT_EQ(m.image[0x20], 0x80);
}

// Two hex digits make one stored byte, in either case of letters. The place is always seven bytes
// here, with zeros after a shorter password, so nothing of a longer old one remains.
TEST(Passwords, UserCodesAreStoredAsGiven)
{
    ScratchFolder here(testName());
    Definition def;
    loadDef(def, "selection=cmosUserPassword\nlocation=cmos\nmask=0xFF\nbyte=0xE8\n"
            "selection=newpop\nselection=changeuserpassword\n"
            "selection=cmosLatePassword\nlocation=cmos\nmask=0xFF\nbyte=0xFA\n");
    const struct { const char *codes; uint8_t want[7]; } cases[] = {
        { "2D142106", { 0x2D, 0x14, 0x21, 0x06, 0, 0, 0 } },
        { "2d1e", { 0x2D, 0x1E, 0, 0, 0, 0, 0 } },
        { "11223344556677", { 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77 } },
    };
    for (const auto &c : cases) {
        // The fill is not zero, so the zeros expected after a short password must have been
        // written. Offset 0xEF is the first byte after the seven from 0xE8 and has to keep the
        // fill.
        Machine m(0xEE);
        Pass p = evaluate(def, { "/newpop", c.codes }, m);
        EXPECT_EQ(p.result, 0) << p.run.out;
        EXPECT_EQ(0, memcmp(m.image + 0xE8, c.want, 7)) << c.codes;
        EXPECT_EQ(m.image[0xEF], 0xEE);
    }
}

TEST(Passwords, ValuesNoKeyboardCanTypeAreRefused)
{
    ScratchFolder here(testName());
    Definition def;
    FakeBios bios;
    setUpTarvexMachine(bios);
    loadDef(def, "selection=cmosUserPassword\nlocation=cmos\nmask=0xFF\nbyte=0xE8\n"
                 "selection=cmosSuperPassword\nlocation=cmos\nmask=0xFF\nbyte=0xE0\n"
                 "selection=newpop\nselection=newpap\n");
    // An odd last digit, letters that are no hex digits, a 00 code, and an
    // option name taken for the value.
    for (const char *command : { "/newpop", "/newpap" }) {
        for (const char *value : { "2D1", "WEN3", "2D00", "/pap", "-1E2D", "" }) {
            Machine m(0x55);
            Pass p = evaluate(def, { command, value }, m);
            EXPECT_EQ(p.run.code, 1) << command << " " << value;
            EXPECT_NE(p.run.out.find("is refused"), std::string::npos) << p.run.out;
            // An empty string is found at position 0 of any output, so this check would fail for
            // the empty value whatever was printed.
            if (value[0]) {
                EXPECT_EQ(p.run.out.find(value), std::string::npos) << "value shown: " << p.run.out;
            }
            // The range covers both password places, 0xE0 and 0xE8, so a refusal that had already
            // written to either, even just zeros, would show.
            for (int i = 0xE0; i < 0xF0; i++)
                EXPECT_EQ(m.image[i], 0x55) << command << " " << value;
        }
    }
}

TEST(Passwords, AdministratorPasswordIsHashedAndFlipped)
{
    ScratchFolder here(testName());
    Definition def;
    FakeBios bios;
    setUpTarvexMachine(bios);
    loadDef(def, "selection=cmosSuperPassword\nlocation=cmos\nmask=0xFF\nbyte=0xE0\n"
            "selection=newpap\nselection=changeadminpassword\n");
    // The rest of the 13 bytes is zero, as the initializer leaves it. Hash and flip both work in
    // place and in this order; of the outcome the first seven bytes are compared with the image.
    uint8_t expected[13] = { 0x2D, 0x14, 0x21, 0x06 };
    ASSERT_EQ(HashPAP(expected), 0u);
    flipNibbles(expected, 13);

    Machine m;
    Pass p = evaluate(def, { "/newpap", "2D142106" }, m);
    EXPECT_EQ(p.result, 0) << p.run.out;
    EXPECT_EQ(0, memcmp(m.image + 0xE0, expected, 7));
    const uint8_t plain[4] = { 0x2D, 0x14, 0x21, 0x06 };
    // The expected bytes come from the same HashPAP that the pass relies on, so this separate
    // check is needed to notice a hash and flip that leave the codes readable.
    EXPECT_NE(0, memcmp(m.image + 0xE0, plain, 4));
    EXPECT_EQ(m.image[0xE7], 0x00);

    // A failed hash stores nothing, and the codes are not shown.
    bios.refuseCode = BIOS_IOCTL_SMI;
    // The fill of 0x55 shows that neither the hash, nor the plain codes, nor zeros were stored
    // when the hash fails.
    Machine m3(0x55);
    p = evaluate(def, { "/newpap", "2D142106" }, m3);
    // The refusal is switched off once the pass is over, so it applies to that pass alone.
    bios.refuseCode = 0;
    EXPECT_EQ(p.run.code, 1);
    EXPECT_NE(p.run.out.find("could not hash"), std::string::npos) << p.run.out;
    EXPECT_EQ(p.run.out.find("2D142106"), std::string::npos) << p.run.out;
    for (int i = 0xE0; i < 0xE7; i++)
        EXPECT_EQ(m3.image[i], 0x55);
}

// The stored bytes count as password material only in CMOS: elsewhere the
// codes would land on bytes nothing keeps secret.
TEST(Passwords, APlaceOutsideCmosIsNotWritten)
{
    ScratchFolder here(testName());
    Definition def;
    loadDef(def, "selection=cmosUserPassword\nlocation=eeprom\nmask=0xFF\nbyte=0x40\nselection=newpop\n");
    Machine m(0xAA);
    Pass p = evaluate(def, { "/newpop", "2D1E" }, m);
    EXPECT_EQ(p.run.code, 1);
    EXPECT_EQ(p.run.out, "/newpop\n\ncannot write there\n");
    // Offset 0x40 is valid in the CMOS image too, so this catches a write that ignores the
    // location and uses only the offset.
    EXPECT_EQ(m.image[0x40], 0xAA);
}

// Unlike other commands, this one takes as many words as follow, up to eight or the next token
// with '/'. Each word gives one byte in the order typed, starting at the selection's offset in the
// boot block and not in the CMOS image.
TEST(BootSequence, DevicesReplaceTheirEntries)
{
    ScratchFolder here(testName());
    Definition def;
    loadDef(def, "selection=PrimaryBootSequence\nlocation=cmos\nModValue=0x01\nbyte=0x08\n"
            "fdd=0x01\ncd=0x02\nhdd=0x03\nnet=0x04\nusb1=0x05\nusb2=0x06\nusb3=0x07\nscsi=0x108\n"
            "selection=cmosX\nlocation=cmos\nmask=0xFF\nbyte=0x20\non=0x5A\n"
            "selection=ErrorBootSequence\nlocation=cmos\nbyte=0x10\nfdd=0x01\n"
            "selection=MfgBootSequence\nlocation=cmos\nModValue=0x01\nbyte=0x19\nfdd=0x01\n");
    Machine m;
    Pass p = evaluate(def, { "/PrimaryBootSequence", "hdd", "cd", "net", "/cmosX", "on" }, m);
    EXPECT_EQ(p.result, 0) << p.run.out;
    // Three devices fill offsets 8 to 10; the other five keep their old entries, 0xBB being 0xB0 +
    // 11.
    const uint8_t three[8] = { 0x03, 0x02, 0x04, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF };
    EXPECT_EQ(0, memcmp(m.boot + 8, three, 8));
    EXPECT_EQ(m.boot[7], 0xB7);
    EXPECT_EQ(m.boot[16], 0xC0);
    EXPECT_EQ(m.image[0x20], 0x5A);

    Machine m8;
    // Eight words fill the sequence, so "ninth" is read as a new command and draws the complaint
    // about the absent '/'. "scsi" is 0x108 in the definition, and only its low byte 0x08 is
    // stored.
    p = evaluate(def, { "/PrimaryBootSequence", "scsi", "usb3", "usb2", "usb1", "net", "hdd", "cd", "fdd", "ninth" }, m8);
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.run.out, "No '/' character found where expected.\nThe selection' ninth ' can not be evaluated.\n");
    const uint8_t eight[8] = { 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01 };
    EXPECT_EQ(0, memcmp(m8.boot + 8, eight, 8));

    const struct { std::vector<std::string> tokens; const char *message; } failing[] = {
        { { "/PrimaryBootSequence" }, "\nnot a setting\n" },
        { { "/PrimaryBootSequence", "/cmosX", "on" }, "\nnot a setting\n" },
        { { "/PrimaryBootSequence", "tape" }, "\nbad first device\n" },
        { { "/ErrorBootSequence", "fdd" }, "\nbad first device\n" },  // no ModValue
        { { "/PrimaryBootSequence", "fdd", "tape" }, "\nbad device 2\n" },
        { { "/PrimaryBootSequence", "fdd", "cd", "hdd", "net", "tape" }, "\nbad device 5\n" },
        { { "/PrimaryBootSequence", "fdd", "cd", "hdd", "net", "usb1", "usb2", "usb3", "tape" },
          "\nbad device 8\n" },
    };
    // The message depends on the position of the bad word, and the numbers don't run on evenly:
    // the first device has 0x22 and the second 0x23, but the fifth has 0x2F and the eighth 0x32.
    // No device at all, or another command in its place, gives "not a setting".
    for (const auto &f : failing) {
        Machine mf;
        p = evaluate(def, f.tokens, mf);
        EXPECT_EQ(p.run.code, 1);
        EXPECT_NE(p.run.out.find("Options for:"), std::string::npos) << p.run.out;
        EXPECT_NE(p.run.out.find(f.message), std::string::npos) << p.run.out;
    }
}

TEST(Alarm, PackedDecimalFields)
{
    ScratchFolder here(testName());
    Definition def;
    loadDef(def, "selection=alarmtimeminute\nlocation=cmos\nmask=0xFF\nbyte=0x9B\n"
            "selection=alarmtimehour\nlocation=cmos\nmask=0xFF\nbyte=0x9C\n"
            "selection=alarmdayofmonth\nlocation=cmos\nmask=0xFF\nbyte=0x9E\n");
    const struct { const char *cmd, *digits; uint8_t at; uint8_t want0, want1; } cases[] = {
        { "/alarmtimeminute", "30", 0x9B, 0x1F, 0xF6 },
        { "/alarmtimeminute", "59", 0x9B, 0x3F, 0xFB },
        { "/alarmtimehour", "7", 0x9C, 0x7F, 0xFC },
        { "/alarmtimehour", "23", 0x9C, 0x3F, 0xFE },
        { "/alarmdayofmonth", "31", 0x9E, 0x31, 0xFF },
    };
    for (const auto &c : cases) {
        Machine m(0xFF);
        Pass p = evaluate(def, { c.cmd, c.digits }, m);
        EXPECT_EQ(p.result, 0) << p.run.out;
        EXPECT_EQ(m.image[c.at], c.want0) << c.cmd << " " << c.digits;
        EXPECT_EQ(m.image[c.at + 1], c.want1) << c.cmd << " " << c.digits;
    }
    Machine zero(0x00);
    evaluate(def, { "/alarmtimehour", "7" }, zero);
    EXPECT_EQ(zero.image[0x9C], 0x70);
    EXPECT_EQ(zero.image[0x9D], 0x00);
}

// An alarm value is one or two decimal digits within its field's range on
// either build's layout (7Q's minute and hour share a byte; 8R's do not):
// anything else is refused with nothing written, and an accepted value
// writes inside its field's bits only.
TEST(Alarm, ValuesOutsideTheirRangeAreRefusedOnEveryBuild)
{
    ScratchFolder here(testName());
    const struct { const char *cmd, *digits; bool taken; } cases[] = {
        { "/alarmtimeminute", "80", false }, { "/alarmtimeminute", "99", false }, { "/alarmtimeminute", "40", true },
        { "/alarmtimeminute", "59", true },  { "/alarmtimeminute", "123", false }, { "/alarmtimeminute", "ab", false },
        { "/alarmtimeminute", "7x", false }, { "/alarmtimeminute", "9a", false },  { "/alarmtimeminute", "5", true },
        { "/alarmtimeminute", "05", true },  { "/alarmtimehour", "40", false },    { "/alarmtimehour", "23", true },
        { "/alarmtimehour", "00", true },    { "/alarmtimehour", "5", true },      { "/alarmdayofmonth", "32", false },
        { "/alarmdayofmonth", "31", true },  { "/alarmdayofmonth", "00", true },   { "/alarmdayofmonth", "99", false },
        { "/alarmdayofmonth", "-1", false }, { "/alarmdayofmonth", "+5", false },
    };
    std::vector<std::vector<std::string>> values;
    for (const auto &c : cases)
        values.push_back({ c.cmd, c.digits, c.taken ? "1" : "" });
    for (int v = 60; v <= 79; v++)
        values.push_back({ "/alarmtimeminute", std::to_string(v), "" });
    for (int v = 24; v <= 39; v++)
        values.push_back({ "/alarmtimehour", std::to_string(v), "" });
    for (const SampleBuild &build : kSampleBuilds) {
        Definition def;
        loadDef(def, readText(std::string("../") + build.sample));
        for (const auto &v : values) {
            SCOPED_TRACE(build.id + std::string(" ") + v[0] + " " + v[1]);
            SelectionPlace place;
            ASSERT_FALSE(findSelection(def, v[0].c_str() + 1, place));
            for (uint8_t fill : { 0x00, 0xFF }) {
                Machine m(fill);
                Pass p = evaluate(def, { v[0], v[1] }, m);
                if (v[2].empty()) {
                    EXPECT_EQ(p.run.code, 1);
                    EXPECT_EQ(p.run.out, "The value " + v[1] + " of " + v[0] +
                                             " is refused: it must be one or two decimal digits, 00 to " +
                                             (v[0] == "/alarmtimeminute" ? "59" : v[0] == "/alarmtimehour" ? "23" : "31") +
                                             "; nothing is changed.\n");
                    for (int i = 0; i < 256; i++)
                        ASSERT_EQ(m.image[i], fill) << i;
                    continue;
                }
                EXPECT_EQ(p.run.code, -1) << p.run.out;
                // The field's bits hold the packed digits; no other bit moved.
                const CommandKindRow &row = *commandKindNamed(v[0].c_str() + 1);
                unsigned n = (unsigned)std::stoi(v[1]);
                uint32_t packed = (n / 10) << 4 | (n % 10);
                uint32_t field = m.image[place.offset] >> row.alarm.shift;
                uint8_t lowBits = (uint8_t)(0xFFu << row.alarm.shift), highBits = 0;
                if (row.alarm.width == 2) {
                    field |= (uint32_t)(m.image[place.offset + 1] & row.alarm.highMask) << (8 - row.alarm.shift);
                    highBits = row.alarm.highMask;
                }
                EXPECT_EQ(field, packed);
                for (uint32_t i = 0; i < 256; i++) {
                    uint8_t bits = i == place.offset ? lowBits : i == place.offset + 1 ? highBits : 0;
                    EXPECT_EQ(m.image[i] & ~bits & 0xFF, fill & ~bits & 0xFF) << "byte " << i;
                }
            }
        }
    }
}

TEST(Alarm, OtherLocationsAreRefusedAndOffsetsChecked)
{
    ScratchFolder here(testName());
    Definition def;
    loadDef(def, "selection=alarmtimeminute\nlocation=rtc\nmask=0xFF\nbyte=0xFF\n"
            "selection=alarmtimehour\nlocation=cmos\nmask=0xFF\nbyte=0xFF\n");
    // A command that would change nothing is refused, not passed over.
    Machine m(0xAA);
    Pass p = evaluate(def, { "/alarmtimeminute", "30" }, m);
    EXPECT_EQ(p.run.code, 1);
    EXPECT_EQ(p.run.out, "/alarmtimeminute\n\ncannot write there\n");
    // Offset 0xFF exists in the image, so an unchanged byte shows that the refused location was
    // not treated as CMOS.
    EXPECT_EQ(m.image[0xFF], 0xAA);
}

TEST(Refusals, EachEndsTheRunWithItsCause)
{
    ScratchFolder here(testName());
    FakeBios bios;
    setUpTarvexMachine(bios);
    // shown: parts of the output; whole: the output entire; hidden: what it
    // must not show.
    const struct {
        const char *def;
        std::vector<std::string> tokens;
        std::vector<std::string> shown;
        const char *whole, *hidden;
        bool eeprom;
    } cases[] = {
        // A 16-bit field at the last byte would write past the image.
        { "selection=cmosWideEnd\nlocation=cmos\nmask=0x0FF0\nbyte=0xFF\nall=0x0AB0\n",
          { "/cmosWideEnd", "all" }, { "outside the 256-byte CMOS image" }, nullptr, nullptr, false },
        // The setting word of the first is missing: /cmosY is taken as it.
        { "selection=cmosX\nlocation=cmos\nmask=0x01\nbyte=0x10\nenable=0x01\ndisable=0x00\n"
          "selection=cmosY\nlocation=cmos\nmask=0x02\nbyte=0x10\nenable=0x02\ndisable=0x00\n",
          { "/cmosX", "/cmosY", "disable" }, { "     cmosX are:\n", "\nnot a setting\n" }, nullptr, nullptr, false },
        { "selection=eeFar\nlocation=eeprom\nmask=0x0C\nbyte=0x08\non=0x04\n",
          { "/eeFar", "on" }, { "outside the 8-byte EEPROM block" }, nullptr, nullptr, true },
        { "selection=eeAlone\nlocation=EEPROM\nmask=0x0C\nbyte=0x03\non=0x04\n",
          { "/eeAlone", "on" }, { "has no extended section" }, nullptr, nullptr, false },
        // Without cmosEquipment the first place is written, then the run ends.
        { "selection=cmosfddtype\nlocation=cmos\nmask=0xF0\nbyte=0x10\n1.44M=0x40\n",
          { "/DSK", "1.44M" }, {}, "Not defined in vornelE1.def file: /DSK\n\nno such selection\n", nullptr, false },
        { "selection=cmosUserPassword\nlocation=cmos\nmask=0xFF\nbyte=0xE8\nselection=newpop\n"
          "selection=changeuserpassword\n",
          { "/changeuserpassword", "112233445566778" }, { "more than 7 scan codes" }, nullptr, "112233", false },
        { "selection=cmosUserPassword\nlocation=cmos\nmask=0xFF\nbyte=0xE8\nselection=newpop\n",
          { "/newpop" }, {}, nullptr, nullptr, false },
        { "selection=cmosSuperPassword\nlocation=cmos\nmask=0xFF\nbyte=0xE0\n"
          "selection=newpap\nselection=changeadminpassword\n",
          { "/changeadminpassword", "1122334455667788990011223" }, { "more than 12 scan codes" }, nullptr, nullptr,
          false },
        // Password places need room and all three items.
        { "selection=cmosUserPassword\nlocation=cmos\nmask=0xFF\nbyte=0xFA\n"
          "selection=cmosSuperPassword\nlocation=cmos\nbyte=0xE0\nselection=newpop\nselection=newpap\n",
          { "/newpop", "11" }, { "outside the 256-byte CMOS image" }, nullptr, nullptr, false },
        { "selection=cmosUserPassword\nlocation=cmos\nmask=0xFF\nbyte=0xFA\n"
          "selection=cmosSuperPassword\nlocation=cmos\nbyte=0xE0\nselection=newpop\nselection=newpap\n",
          { "/newpap", "11" }, {}, "cmosSuperPassword \nplace missing\n  (/newpap)\n", nullptr, false },
        { "selection=MfgBootSequence\nlocation=cmos\nModValue=0x01\nbyte=0x19\nfdd=0x01\n",
          { "/MfgBootSequence", "fdd" }, { "outside the 32-byte boot-sequence block" }, nullptr, nullptr, false },
        { "selection=alarmtimehour\nlocation=cmos\nmask=0xFF\nbyte=0xFF\n",
          { "/alarmtimehour", "7" }, { "outside the 256-byte CMOS image" }, nullptr, nullptr, false },
    };
    for (const auto &c : cases) {
        Definition def;
        loadDef(def, c.def);
        Machine m(c.eeprom ? 0xFF : 0x00);
        m.hasEeprom = c.eeprom;
        m.eeprom.assign(8, 0xFF);
        Pass p = evaluate(def, c.tokens, m);
        EXPECT_EQ(p.run.code, 1) << c.tokens[0] << "\n" << p.run.out;
        for (const auto &part : c.shown)
            EXPECT_NE(p.run.out.find(part), std::string::npos) << c.tokens[0] << ": " << p.run.out;
        if (c.whole) {
            EXPECT_EQ(p.run.out, c.whole);
        }
        if (c.hidden) {
            EXPECT_EQ(p.run.out.find(c.hidden), std::string::npos) << "shown: " << p.run.out;
        }
    }
}

// 0x29B1 is the published check value of this CRC for the digits 1 to 9, so the function is tied
// to the standard before it is used as the measure for the image.
TEST(Crc, CcittFalseOverTheChecksummedRange)
{
    const uint8_t check[] = { '1', '2', '3', '4', '5', '6', '7', '8', '9' };
    EXPECT_EQ(crc16CcittFalse(check, sizeof check), 0x29B1);
    Machine m;
    for (int i = 0x80; i < 0x98; i++)
        m.image[i] = (uint8_t)i;
    // The direct neighbours of the range and its word, 0x7F and 0x9A, get values of their own so
    // that a range one byte too long would change the result.
    m.image[0x7F] = 0x11;
    m.image[0x9A] = 0x22;
    // The buffers point at m.image, so the later changes to the image are seen by the second
    // refresh without building them again.
    CmosBuffers b = m.buffers();
    refreshCmosCrc(b);
    // The range is the 24 bytes from 0x80 to 0x97. The word follows at 0x98, high byte first, and
    // is not part of its own sum, so refreshing again gives the same value.
    uint16_t crc = crc16CcittFalse(m.image + 0x80, 24);
    EXPECT_EQ(m.image[0x98], crc >> 8);
    EXPECT_EQ(m.image[0x99], crc & 0xFF);
    m.image[0x7F] = 0x99;  // outside the range: same word
    m.image[0x9A] = 0x99;
    refreshCmosCrc(b);
    EXPECT_EQ(m.image[0x98], crc >> 8);
    EXPECT_EQ(m.image[0x99], crc & 0xFF);
}

TEST(Secrets, PasswordTokensAreMaskedWhereverATokenIsShown)
{
    // Each row: a token list and how each of its tokens is shown.
    const struct { std::vector<const char *> tokens, shown; } cases[] = {
        { { "/PAP", "2D142106", "/newpap", "1E1E", "-pap", "77", "/cmosX", "on" },
          { "/PAP", "********", "/newpap", "********", "-pap", "********", "/cmosX", "on" } },
        // Glued on: the name as typed, the rest masked, and the token after
        // it too (kesta would take it as the password).
        { { "/PAP3A4B5C6D", "x", "/PAP=3A4B", "/pap:3A4B", "y" },
          { "/PAP********", "********", "/PAP********", "********", "********" } },
        { { "-NEWPAP1E1E", "z", "/changeAdminPassword=1E", "/newpop", "2D2D", "/CHANGEUSERPASSWORD:77" },
          { "-NEWPAP********", "********", "/changeAdminPassword********", "********", "********",
            "/CHANGEUSERPASSWORD********" } },
        // The password selections named directly carry a password as well.
        { { "/cmosUserPassword", "1E3021", "/cmosSuperPassword1E", "q" },
          { "/cmosUserPassword", "********", "/cmosSuperPassword********", "********" } },
        // Names that only share a beginning, and a slash-less name.
        { { "/pa", "1E", "pap", "2D", "/cmosQuickBoot", "enable", "xpap1E" },
          { "/pa", "1E", "pap", "********", "/cmosQuickBoot", "enable", "xpap1E" } },
        // A password written with blanks: nothing of it up to the next '/'
        // token, nor what a name glued to its value leaves after it.
        { { "/newpap", "1E", "30", "2E", "/cmosX", "on" }, { "/newpap", "********", "**", "**", "/cmosX", "on" } },
        { { "/PAP", "1E", "30", "-pap", "2E", "3F", "/x" }, { "/PAP", "********", "**", "-pap", "********", "**", "/x" } },
        { { "/newpop1E", "30", "2E", "newpap", "4F", "5A" }, { "/newpop********", "********", "**", "newpap", "********", "**" } },
        { { "/cmosX", "on", "off", "stray" }, { "/cmosX", "on", "off", "stray" } },
    };
    for (const auto &c : cases) {
        for (size_t i = 0; i < c.tokens.size(); i++)
            EXPECT_EQ(shownToken(c.tokens.data(), (int)i), c.shown[i]) << c.tokens[i];
        // The whole list at once, as a parse shows it.
        std::vector<std::string> all = shownTokens(c.tokens.data(), (int)c.tokens.size());
        EXPECT_EQ(all, std::vector<std::string>(c.shown.begin(), c.shown.end())) << c.tokens[0];
    }
}

TEST(Secrets, APasswordCommandWithoutItsSlashStillHidesItsValue)
{
    ScratchFolder here(testName());
    Definition def;
    loadDef(def, "selection=cmosX\nlocation=cmos\nmask=0x01\nbyte=0x10\non=0x01\n");
    // "stray" takes "newpap" along as its pair; the value then stands alone.
    for (const char *command : { "newpap", "changeuserpassword", "pap" }) {
        Machine m;
        // The walk now meets the value where a command should be, and the complaint about the
        // absent '/' quotes that token. Masking must therefore look at the preceding token in the
        // list, not at how the walk paired them.
        Pass p = evaluate(def, { "stray", command, "2D142106", "/cmosX", "on" }, m);
        EXPECT_EQ(p.result, 1);
        EXPECT_NE(p.run.out.find("The selection' ******** ' can not be evaluated."), std::string::npos) << p.run.out;
        EXPECT_EQ(p.run.out.find("2D142106"), std::string::npos) << p.run.out;
    }
}
