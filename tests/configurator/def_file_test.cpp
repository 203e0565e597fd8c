// Definition files: how lines become items, the message table, the
// listings and the two lookups.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>

#include "def_file.h"
#include "machine_run.h"
#include "tv_support.h"

#include "sample_builds.h"

// Writes small definition files, parses them with read_def_file and checks the resulting items and
// messages, then runs the listings and lookups over those same items. Calls that may end the
// program go through captureRun, which reports their output and a code: -1 when the call came
// back, 1 when it ended the run with a message. A Definition accumulates, so a second read into
// the same one adds to the first, and several tests depend on that order. The sample files get the
// same treatment, checked against the build data and against each other.
static std::vector<std::pair<std::string, std::string>> itemsOf(const ItemList &list)
{
    std::vector<std::pair<std::string, std::string>> v;
    for (size_t i = 0; i < list.size(); i++)
        v.push_back({ list.text(i), list.value(i) });
    return v;
}

static RunResult readDef(Definition &def, const char *id, const std::string &text)
{
    writeDef(id, text);
    return captureRun([&] { endOnRefusal(read_def_file(def, id, false)); });
}

TEST(Numbers, TwoPrefixCharactersAreSkippedWhateverTheyAre)
{
    // Digits are read as hexadecimal from the third character up to the first that is not one, so
    // "0x12g4" gives 0x12. A text of two characters or fewer has no digits left and gives 0, which
    // is why "1" is 0 and not 1. The last case has nine digits, more than 32 bits can hold.
    const struct { const char *text; uint32_t value; } cases[] = {
        { "0x1F", 0x1F }, { "ab1F", 0x1F },     { "##1f", 0x1F },  { "0x", 0 },
        { "0x1", 1 },     { "1", 0 },           { "", 0 },         { "0xZ", 0 },
        { "0x12g4", 0x12 }, { "0x0FF0", 0x0FF0 }, { "0xFFFFFFFFF", 0xFFFFFFFFu },
    };
    for (const auto &c : cases)
        EXPECT_EQ(readNumber(c.text), c.value) << c.text;
}

TEST(DefFile, LinesBecomeItemsAsTheGrammarSays)
{
    ScratchFolder here(testName());
    Definition def;
    // The 90 letters do not fit one read of 79 characters. The first 79 become an item without
    // '=', which takes the previous value 0x05; the remaining 11 are read with "=0x1" and get
    // their own value.
    std::string longLine = std::string(90, 'x') + "=0x1\n";
    RunResult r = readDef(def, "T1",
                          "selection=cmosA\n"
                          "on\n"                     // 3 characters with the line end: skipped
                          "ab=\n"                    // no value: the previous one
                          "mask =0x01\n"             // blank before '=' stays in the text
                          "location=cmos remark\n"   // first word only
                          "byte=0x10,the port\n"     // a comma ends the word
                          "=====\n"                  // leading '=' passed over
                          "no equals here\r\n"       // whole text, line end included
                          "==lead=0x05\n" +
                              longLine +             // goes on as a further line
                              "====");               // nothing but '=': skipped
    ASSERT_EQ(r.code, -1) << r.out;
    // An item without a value repeats the one before it, so 0x10 runs on from "byte" through the
    // two lines after it until "lead" brings 0x05. The "=====" line still yields an item, because
    // its line end is left as the text.
    std::vector<std::pair<std::string, std::string>> want = {
        { "selection", "cmosA" },
        { "ab", "cmosA" },
        { "mask ", "0x01" },
        { "location", "cmos" },
        { "byte", "0x10" },
        { "\n", "0x10" },
        { "no equals here\n", "0x10" },
        { "lead", "0x05" },
        { std::string(79, 'x'), "0x05" },
        { std::string(11, 'x'), "0x1" },
    };
    EXPECT_EQ(itemsOf(def.items), want);
    EXPECT_STREQ(def.fileName, "vornelT1.def");
}

TEST(DefFile, MissingFileEndsTheRun)
{
    ScratchFolder here(testName());
    Definition def;
    RunResult r = captureRun([&] { endOnRefusal(read_def_file(def, "", false)); });
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.rfind("Definition file vornel.def failed to open. ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
}

TEST(MessageTable, FilledFromErrormessageAndRefilledInListOrder)
{
    ScratchFolder here(testName());
    Definition def;
    // The selection name matches in any case. Numbers are the table index in hexadecimal: 0x29 is
    // entry 41, 0x0C is 12 and 0x27 is 39. 0x64 and 0xFFFFFFFF lie outside the table and must not
    // stop the read.
    ASSERT_EQ(readDef(def, "M1", "selection=cmosA\n"
                            "mask=0x01\n"
                            "selection=ErrorMessage\n"
                            "This selection is not defined in =0x29\n"
                            "First file only=0x0C\n"
                            "Replaced later=0x27\n"
                            "Beyond the table=0x64\n"
                            "Far beyond=0xFFFFFFFF\n")
                  .code,
              -1);
    EXPECT_STREQ(def.messages[41], "This selection is not defined in ");
    EXPECT_STREQ(def.messages[12], "First file only");
    EXPECT_STREQ(def.messages[39], "Replaced later");
    // The second file replaces entry 39 and leaves entry 12 from the first. Index 0 is a valid
    // entry too.
    ASSERT_EQ(readDef(def, "M2", "selection=errormessage\n"
                            "Second file wins=0x27\n"
                            "Only in the second=0x00\n")
                  .code,
              -1);
    EXPECT_STREQ(def.messages[39], "Second file wins");
    EXPECT_STREQ(def.messages[12], "First file only");
    EXPECT_STREQ(def.messages[0], "Only in the second");
}

TEST(Listings, DisplaySelectionsShowsEveryFileInListOrder)
{
    ScratchFolder here(testName());
    Definition def;
    readDef(def, "L1", "selection=cmosA\nattribute=on\nmask=0x01\nattribute=off\n");
    readDef(def, "L2", "selection=cmosB\nattribute=fast\n");
    RunResult r = captureRun([&] { displaySelections(def.items, false); });
    EXPECT_EQ(r.out, "The Selections are:\n\ncmosA\n     on\n     off\n\ncmosB\n     fast\n");

    // A fresh Definition drops the items of both files; without it the list would not be empty.
    def = Definition();
    r = captureRun([&] { displaySelections(def.items, false); });
    EXPECT_EQ(r.out, "List is empty\n");
}

TEST(Listings, ShowOptions)
{
    ScratchFolder here(testName());
    Definition def;
    readDef(def, "S1", "selection=cmosA\nattribute=on\nattribute=off\nselection=cmosB\nmask=0x01\n");
    readDef(def, "S2", "selection=CMOSA\nattribute=auto\n");
    const struct { const char *token; const char *out; } cases[] = {
        { "/cmosa",
          "\n   Options for:\n     cmosa are:\n      on\n      off\n      auto\n" },
        { "/cmosB",
          "\n   Options for:\n     cmosB are:\nNo attributes were found for the selection /cmosB\n" },
        { "/none",
          "\n   Options for:\n     none are:\nThe selection /none was not found.\n"
          "No attributes were found for the selection /none\n" },
    };
    for (const auto &c : cases) {
        RunResult r = captureRun([&] { tvPrintf("%s", optionsText(def.items, c.token).c_str()); });
        EXPECT_EQ(r.out, c.out) << c.token;
    }
}

TEST(Lookups, LaterItemsReplaceEarlierOnesAcrossSelectionsOfOneName)
{
    ScratchFolder here(testName());
    Definition def;
    readDef(def, "K1", "selection=cmosA\n"
                  "location=eeprom\nmask=0x01\nbyte=0x10\nmask=0x02\n"
                  "selection=cmosB\nbyte=0x99\n"
                  "selection=cmosa\nbyte=0x20\n"
                  "selection=errormessage\nis missing a place=0x19\n");
    SelectionPlace p;
    RunResult r = captureRun([&] { endOnRefusal(def, findSelection(def, "CMOSA", p)); });
    ASSERT_EQ(r.code, -1) << r.out;
    EXPECT_EQ(p.location, "eeprom");
    EXPECT_EQ(p.mask, 0x02u);
    EXPECT_EQ(p.offset, 0x20u);

    r = captureRun([&] { endOnRefusal(def, findSelection(def, "cmosB", p)); });
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "cmosB \nis missing a place\n");
}

TEST(Lookups, FindAttributeTakesTheLastItemOfTheBlockAndNeedsSettingMaskAndByte)
{
    ScratchFolder here(testName());
    Definition def;
    readDef(def, "A1", "selection=cmosA\n"
                  "attribute=on\nmask=0x01\non=0x01\nbyte=0x30\nmask=0x03\nON=0x02\ncbyte=0x5A\n"
                  "selection=cmosB\nattribute=on\non=0x01\n"
                  "selection=errormessage\nnot a setting=0x27\n");
    long a = def.items.firstSelectionNamed("cmosA");
    // Each lookup: the selection, the setting after the command (NULL: none)
    // and the command as shown.
    auto find = [&](long sel, const char *setting, const char *shown, AttributeValue &v) {
        return captureRun([&] { endOnRefusal(def, findAttribute(def, (size_t)sel, setting, shown, v)); });
    };
    AttributeValue v;
    RunResult r = find(a, "on", "/cmosA", v);
    ASSERT_EQ(r.code, -1) << r.out;
    EXPECT_EQ(v.value, 0x02u);
    EXPECT_EQ(v.mask, 0x03u);
    EXPECT_EQ(v.offset, 0x30u);
    EXPECT_EQ(v.companion, 0x5Au);
    EXPECT_EQ(v.location, "");

    const struct { long sel; const char *setting, *shown; } failing[] = {
        { def.items.firstSelectionNamed("cmosB"), "on", "/cmosB" }, // no mask, no byte
        { a, "off", "/cmosA" },                                    // no such setting
        { a, nullptr, "/cmosA" },                                  // no setting token at all
    };
    for (const auto &f : failing) {
        r = find(f.sel, f.setting, f.shown, v);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.out.find("Options for:"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nnot a setting\n"), std::string::npos) << r.out;
    }
}

TEST(Lookups, SettingsAreReadAsReadNumberReadsThem)
{
    ScratchFolder here(testName());
    const std::string texts[] = {
        "0x1F", "ab1F", "##1f", "0x", "0x1", "1", "0xZ", "0x12g4", "0x1234567", "0x12345678", "0x1234567g",
        "0xFFFFFFFF", "0xFFFFFFFFF", "0x" + std::string(27, '0') + "1F",  // 31 characters: the longest taken
    };
    std::string text = "selection=cmosA\nlocation=cmos\nmask=0x01\nbyte=0x10\n";
    for (size_t i = 0; i < sizeof texts / sizeof texts[0]; i++)
        text += "s" + std::to_string(i) + "=" + texts[i] + "\n";
    Definition def;
    readDef(def, "N1", text);
    long a = def.items.firstSelectionNamed("cmosA");
    for (size_t i = 0; i < sizeof texts / sizeof texts[0]; i++) {
        std::string setting = "s" + std::to_string(i);
        AttributeValue v;
        RunResult r =
            captureRun([&] { endOnRefusal(def, findAttribute(def, (size_t)a, setting.c_str(), "/cmosA", v)); });
        ASSERT_EQ(r.code, -1) << texts[i] << r.out;
        EXPECT_EQ(v.value, readNumber(texts[i].c_str())) << texts[i];
    }
}

TEST(Lookups, TextsLongerThanTheLookupBuffersAreRefused)
{
    ScratchFolder here(testName());
    Definition def;
    std::string longNumber = "0x" + std::string(30, '0') + "1";  // 33 characters
    readDef(def, "B1", "selection=cmosA\nlocation=cmos\nmask=" + longNumber + "\nbyte=0x10\non=0x01\n"
                  "selection=cmosB\nlocation=cmosandmorethan15\nmask=0x01\nbyte=0x10\n");
    SelectionPlace p;
    RunResult r = captureRun([&] { endOnRefusal(def, findSelection(def, "cmosA", p)); });
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("longer than 31 characters"), std::string::npos) << r.out;
    r = captureRun([&] { endOnRefusal(def, findSelection(def, "cmosB", p)); });
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("longer than 15 characters"), std::string::npos) << r.out;
}

static void checkSample(const char *sample, const SampleBuild &build)
{
    ScratchFolder here(testName());
    Definition def;
    copyFile(std::string("../") + sample, std::string("vornel") + build.id + ".def");
    RunResult r = captureRun([&] { endOnRefusal(read_def_file(def, build.id, false)); });
    ASSERT_EQ(r.code, -1) << r.out;
    for (int n = 1; n <= kKestaCodeCount; n++)
        EXPECT_GE(strlen(def.messages[n]), 2u) << "kesta code " << n;
    for (Message n : kPostedMessages)
        EXPECT_GE(strlen(def.messages[n]), 2u) << "message " << n;
    // Every selection the program looks up by a name of its own is there.
    const char *named[] = { "cmosDiskettelessMode", "cmosfddtype", "cmosEquipment", "cmosUserPassword",
                            "cmosSuperPassword", "changeuserpassword", "newpop", "changeadminpassword",
                            "newpap", "PrimaryBootSequence", "AutomaticBootSequence", "ErrorBootSequence",
                            "MfgBootSequence", "alarmtimeminute", "alarmtimehour", "alarmdayofmonth" };
    for (const char *n : named)
        EXPECT_GE(def.items.firstSelectionNamed(n), 0) << n;
    // Remarks above the first selection must carry no value, or a command
    // could match one of them (the walk looks at item 0 whatever it is).
    for (size_t i = 0; i < def.items.size() && !def.items.isSelection(i); i++)
        EXPECT_STREQ(def.items.value(i), "") << def.items.text(i);
    SelectionPlace pap, pop;
    EXPECT_FALSE(findSelection(def, "cmosSuperPassword", pap));
    EXPECT_FALSE(findSelection(def, "cmosUserPassword", pop));
    // The passwords lie where the build's kesta masks them, whole.
    EXPECT_EQ(pap.offset, build.secrets[0][0]);
    EXPECT_EQ(pop.offset, build.secrets[1][0]);
    for (const SelectionPlace &p : { pap, pop }) {
        for (uint32_t loc = p.offset; loc < p.offset + 7; loc++) {
            bool masked = false;
            for (const auto &range : build.secrets)
                masked = masked || (range[1] != 0 && loc >= range[0] && loc <= range[1]);
            EXPECT_TRUE(masked) << std::hex << "0x" << loc << " is not among the build's password locations";
        }
    }
}

TEST(SampleDefinitionFile, HasATextForEveryNumberTheConfiguratorPosts)
{
    for (const SampleBuild &b : kSampleBuilds) {
        SCOPED_TRACE(b.sample);
        checkSample(b.sample, b);
    }
    // The extended sample is its build's sample with more options.
    SCOPED_TRACE("sample_vornel7Q-extended.def");
    // Depends on the first entry of kSampleBuilds being the build this sample extends.
    checkSample("sample_vornel7Q-extended.def", kSampleBuilds[0]);
}

TEST(SampleDefinitionFile, TheExtendedSampleIsTheSampleWithTheEepromOptions)
{
    ScratchFolder here(testName());
    Definition base, extended;
    copyFile("../sample_vornel7Q.def", "vornel7Q.def");
    ASSERT_FALSE(read_def_file(base, "7Q", false));
    copyFile("../sample_vornel7Q-extended.def", "vornel7E.def");
    ASSERT_FALSE(read_def_file(extended, "7E", false));
    // Selection by selection: every block the same, the EEPROM ones only in
    // the extended sample, and nothing in EEPROM in the plain one.
    auto blocks = [](const ItemList &list) {
        std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> b;
        for (size_t i = 0; i < list.size(); i++) {
            if (list.isSelection(i))
                b.push_back({ list.value(i), {} });
            else if (!b.empty())
                b.back().second.push_back({ list.text(i), list.value(i) });
        }
        return b;
    };
    auto plain = blocks(base.items), withEeprom = blocks(extended.items);
    decltype(plain) rest;
    std::vector<std::string> eepromOnly;
    for (const auto &b : withEeprom) {
        bool inEeprom = false;
        for (const auto &item : b.second)
            inEeprom = inEeprom || (sameText(item.first.c_str(), "location") && sameText(item.second.c_str(), "eeprom"));
        if (inEeprom)
            eepromOnly.push_back(b.first);
        else
            rest.push_back(b);
    }
    EXPECT_EQ(eepromOnly, (std::vector<std::string>{ "cmosWakeOnLan", "eepromChassisIntrusion" }));
    EXPECT_EQ(rest, plain);
}
