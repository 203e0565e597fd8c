#include "documents.h"

#include <string.h>

namespace report {

namespace {

const char *const kOutcomes[] = { "changed",        "unchanged", "refused",   "password", "busy",
                                  "reboot-first",   "partly-written", "no-driver", "failed" };

// Takes members by the schema's rules; the first one that breaks them is
// the document's reason.
class Fields {
public:
    explicit Fields(std::string *why) : why_(why) {}
    bool ok() const { return !bad_; }

    void wrong(const std::string &path, const char *what)
    {
        if (!bad_)
            *why_ = "does not follow its schema: \"" + path + "\" " + what;
        bad_ = true;
    }

    json::Value object(json::Value in, const char *member, const std::string &path, bool required)
    {
        json::Value v = in[member];
        if (v.missing()) {
            if (required)
                wrong(path, "is missing");
        } else if (!v.is(json::Type::Object)) {
            wrong(path, "is not an object");
            return json::Value();
        }
        return v;
    }

    std::string text(json::Value in, const char *member, const std::string &path, bool required)
    {
        json::Value v = in[member];
        if (v.missing()) {
            if (required)
                wrong(path, "is missing");
            return std::string();
        }
        if (!v.is(json::Type::String)) {
            wrong(path, "is not a string");
            return std::string();
        }
        return v.text();
    }

    Tristate boolean(json::Value in, const char *member, const std::string &path, bool required)
    {
        json::Value v = in[member];
        if (v.missing()) {
            if (required)
                wrong(path, "is missing");
            return Tristate::Unknown;
        }
        if (!v.isBool()) {
            wrong(path, "is not true or false");
            return Tristate::Unknown;
        }
        return v.is(json::Type::True) ? Tristate::Yes : Tristate::No;
    }

    bool integer(json::Value in, const char *member, const std::string &path, bool required, int64_t *out)
    {
        json::Value v = in[member];
        if (v.missing()) {
            if (required)
                wrong(path, "is missing");
            return false;
        }
        if (!v.isInteger()) {
            wrong(path, "is not an integer");
            return false;
        }
        *out = v.integer();
        return true;
    }

    // A setting as the drift shows it: a word, a boot sequence's words
    // (joined by spaces), or null when no word matched.
    std::string setting(json::Value in, const char *member, const std::string &path, bool wordsAllowed)
    {
        json::Value v = in[member];
        if (v.missing()) {
            wrong(path, "is missing");
            return std::string();
        }
        if (v.is(json::Type::String))
            return v.text();
        if (wordsAllowed && v.is(json::Type::Null))
            return "(no word)";
        if (wordsAllowed && v.is(json::Type::Array)) {
            std::string joined;
            for (json::Value w = v.first(); !w.missing(); w = w.next()) {
                if (!w.is(json::Type::String)) {
                    wrong(path, "holds something other than words");
                    return std::string();
                }
                if (!joined.empty())
                    joined += ' ';
                joined += w.text();
            }
            return joined;
        }
        wrong(path, wordsAllowed ? "is not a word or a list of words" : "is not a string");
        return std::string();
    }

    void machine(json::Value in, bool *has, MachineFacts *m)
    {
        json::Value o = object(in, "machine", "machine", false);
        *has = !o.missing() && ok();
        if (!*has)
            return;
        m->buildId = text(o, "buildId", "machine.buildId", false);
        m->biosVersion = text(o, "biosVersion", "machine.biosVersion", false);
        m->manufacturer = text(o, "manufacturer", "machine.manufacturer", false);
        m->productName = text(o, "productName", "machine.productName", false);
        m->serialNumber = text(o, "serialNumber", "machine.serialNumber", false);
        m->uuid = text(o, "uuid", "machine.uuid", false);
    }

    void time(json::Value in, std::string *out)
    {
        *out = text(in, "time", "time", true);
        if (ok() && !isUtcTime(*out))
            wrong("time", "is not a UTC time of the form 2027-01-04T18:30:05Z");
    }

private:
    std::string *why_;
    bool bad_ = false;
};

bool isSha256Text(const std::string &s)
{
    if (s.size() != 64)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// tarvex's "Definition file NAME failed to open. WHY", WHY the system's
// text for the error (it may be empty).
bool isDefinitionMissing(const std::string &line)
{
    static const char kHead[] = "Definition file ", kTail[] = " failed to open.";
    if (line.compare(0, sizeof kHead - 1, kHead) != 0)
        return false;
    for (size_t at = line.find(kTail, sizeof kHead - 1); at != std::string::npos; at = line.find(kTail, at + 1)) {
        size_t end = at + sizeof kTail - 1;
        if (end == line.size() || line[end] == ' ')
            return true;
    }
    return false;
}

// A text from a document quoted in a reason: printable ASCII, short.
std::string quoted(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size() && i < 40; i++)
        out += (s[i] >= 0x20 && s[i] < 0x7F) ? s[i] : '?';
    if (s.size() > 40)
        out += "...";
    return out;
}

Kind readRun(json::Value root, RunDocument *d, std::string *why)
{
    Fields f(why);
    *d = RunDocument();
    f.text(f.object(root, "tool", "tool", true), "version", "tool.version", true);
    f.time(root, &d->time);
    d->hostName = f.text(root, "hostName", "hostName", true);
    f.machine(root, &d->hasMachine, &d->machine);

    json::Value run = f.object(root, "run", "run", true);
    std::string mode = f.text(run, "mode", "run.mode", true);
    if (f.ok() && mode != "machine" && mode != "file")
        f.wrong("run.mode", "is neither \"machine\" nor \"file\"");
    d->fileMode = mode == "file";
    json::Value control = f.object(run, "control", "run.control", false);
    if (!control.missing()) {
        d->controlName = f.text(control, "name", "run.control.name", true);
        d->controlSha256 = f.text(control, "sha256", "run.control.sha256", true);
        if (f.ok() && !isSha256Text(d->controlSha256))
            f.wrong("run.control.sha256", "is not 64 lower-case hexadecimal digits");
    }
    f.text(run, "commandLine", "run.commandLine", false);
    f.text(run, "dataFile", "run.dataFile", false);
    d->forBuild = f.text(run, "forBuild", "run.forBuild", false);

    std::string outcome = f.text(root, "outcome", "outcome", true);
    bool known = false;
    for (size_t i = 0; i < sizeof kOutcomes / sizeof kOutcomes[0]; i++)
        if (outcome == kOutcomes[i]) {
            d->outcome = (Outcome)i;
            known = true;
        }
    if (f.ok() && !known)
        f.wrong("outcome", "is not an outcome the schema names");
    f.integer(root, "exitCode", "exitCode", true, &d->exitCode);
    d->hasKestaCode = f.integer(root, "kestaCode", "kestaCode", false, &d->kestaCode);
    d->restartNeeded = f.boolean(root, "restartNeeded", "restartNeeded", false) == Tristate::Yes;

    json::Value changes = root["changes"];
    if (changes.missing())
        f.wrong("changes", "is missing");
    else if (!changes.is(json::Type::Array))
        f.wrong("changes", "is not a list");
    for (json::Value c = changes.first(); !c.missing() && f.ok(); c = c.next()) {
        if (!c.is(json::Type::Object))
            f.wrong("changes", "holds something other than objects");
        else
            f.text(c, "selection", "changes.selection", true);
    }
    d->changes = changes.size();

    json::Value messages = root["messages"];
    if (messages.missing())
        f.wrong("messages", "is missing");
    else if (!messages.is(json::Type::Array))
        f.wrong("messages", "is not a list");
    for (json::Value m = messages.first(); !m.missing() && f.ok(); m = m.next()) {
        if (!m.is(json::Type::String)) {
            f.wrong("messages", "holds something other than strings");
            break;
        }
        std::string line = m.text();
        if (isDefinitionMissing(line))
            d->definitionMissing = true;
        if (!line.empty())
            d->lastMessage = line;
    }
    return f.ok() ? Kind::Run : Kind::Rejected;
}

Kind readInventory(json::Value root, int version, InventoryDocument *d, std::string *why)
{
    Fields f(why);
    *d = InventoryDocument();
    d->schemaVersion = version;
    f.text(f.object(root, "tool", "tool", true), "version", "tool.version", true);
    if (version >= 2) {
        f.time(root, &d->time);
        d->hostName = f.text(root, "hostName", "hostName", true);
        f.machine(root, &d->hasMachine, &d->machine);
    }
    d->buildId = f.text(root, "buildId", "buildId", true);
    // Version 2 gives a machine of a build without a definition file no BIOS ID.
    d->biosId = f.text(root, "biosId", "biosId", version == 1);
    d->biosVersion = f.text(root, "biosVersion", "biosVersion", false);
    std::string source = f.text(root, "source", "source", true);
    if (f.ok() && source != "machine" && source != "file")
        f.wrong("source", "is neither \"machine\" nor \"file\"");
    d->fileSource = source == "file";
    if (d->fileSource)
        f.text(root, "dataFile", "dataFile", true);
    json::Value password = f.object(root, "administratorPassword", "administratorPassword", false);
    if (!password.missing())
        d->passwordInstalled = f.boolean(password, "installed", "administratorPassword.installed", true);
    d->checksumMatches = f.boolean(root, "cmosChecksumMatches", "cmosChecksumMatches", false);
    d->crcMatches = f.boolean(root, "nvramCrcMatches", "nvramCrcMatches", false);
    d->settingsRead = f.boolean(root, "settingsRead", "settingsRead", true) == Tristate::Yes;
    d->settingsNotRead = f.text(root, "settingsNotRead", "settingsNotRead", f.ok() && !d->settingsRead);
    // Required by version 2 when no settings were read; a document without
    // it is still read, and then told by its words.
    std::string because = f.text(root, "settingsNotReadBecause", "settingsNotReadBecause", false);
    if (because == "password")
        d->notReadBecause = NotReadBecause::Password;
    else if (because == "unknown-build")
        d->notReadBecause = NotReadBecause::UnknownBuild;
    else if (f.ok() && !because.empty())
        f.wrong("settingsNotReadBecause", "is not a reason the schema names");
    if (f.ok() && d->settingsRead && d->notReadBecause != NotReadBecause::NotGiven)
        f.wrong("settingsNotReadBecause", "is given for settings that were read");

    json::Value check = f.object(root, "check", "check", false);
    if (!check.missing() && f.ok()) {
        d->hasCheck = true;
        d->control = f.text(check, "control", "check.control", true);
        // Version 2 names the control file by its bytes too; an earlier
        // document without it is grouped by the file's name.
        d->controlSha256 = f.text(check, "controlSha256", "check.controlSha256", false);
        if (f.ok() && !d->controlSha256.empty() && !isSha256Text(d->controlSha256))
            f.wrong("check.controlSha256", "is not 64 lower-case hexadecimal digits");
        d->compliant = f.boolean(check, "compliant", "check.compliant", true) == Tristate::Yes;
        d->forBuild = f.text(check, "forBuild", "check.forBuild", false);
        json::Value drift = check["drift"];
        if (drift.missing())
            f.wrong("check.drift", "is missing");
        else if (!drift.is(json::Type::Array))
            f.wrong("check.drift", "is not a list");
        for (json::Value e = drift.first(); !e.missing() && f.ok(); e = e.next()) {
            if (!e.is(json::Type::Object)) {
                f.wrong("check.drift", "holds something other than objects");
                break;
            }
            Drift x;
            x.name = f.text(e, "name", "check.drift.name", true);
            x.current = f.setting(e, "current", "check.drift.current", version >= 2);
            x.wanted = f.setting(e, "wanted", "check.drift.wanted", version >= 2);
            d->drift.push_back(std::move(x));
        }
        if (f.ok() && d->compliant != d->drift.empty())
            f.wrong("check.compliant", "does not agree with check.drift");
    }
    return f.ok() ? Kind::Inventory : Kind::Rejected;
}

} // namespace

const char *outcomeName(Outcome o) { return kOutcomes[(int)o]; }

const char *notReadBecauseName(NotReadBecause b)
{
    switch (b) {
    case NotReadBecause::Password: return "password";
    case NotReadBecause::UnknownBuild: return "unknown-build";
    case NotReadBecause::NotGiven: break;
    }
    return "";
}

bool isUtcTime(const std::string &t)
{
    // 2027-01-04T18:30:05Z
    static const char kShape[] = "dddd-dd-ddTdd:dd:ddZ";
    if (t.size() != sizeof kShape - 1)
        return false;
    for (size_t i = 0; i < t.size(); i++) {
        if (kShape[i] == 'd' ? (t[i] < '0' || t[i] > '9') : t[i] != kShape[i])
            return false;
    }
    auto num = [&t](size_t at, size_t n) {
        int v = 0;
        for (size_t i = 0; i < n; i++)
            v = v * 10 + (t[at + i] - '0');
        return v;
    };
    int year = num(0, 4), month = num(5, 2), day = num(8, 2);
    static const int kDays[] = { 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1])
        return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap)
        return false;
    // A leap second (60) is a UTC time too.
    return num(11, 2) <= 23 && num(14, 2) <= 59 && num(17, 2) <= 60;
}

Kind readDocument(json::Value root, RunDocument *run, InventoryDocument *inventory, std::string *why)
{
    if (!root.is(json::Type::Object)) {
        *why = "not a document of the tools: not a JSON object";
        return Kind::Rejected;
    }
    json::Value version = root["schemaVersion"];
    json::Value tool = root["tool"]["name"];
    if (!tool.is(json::Type::String) || !version.isInteger()) {
        *why = "not a document of the tools: no tool name and schema version";
        return Kind::Rejected;
    }
    std::string name = tool.text();
    int64_t v = version.integer();
    if (name == "tarvex" && v == 1)
        return readRun(root, run, why);
    if (name == "tarvex-query" && (v == 1 || v == 2))
        return readInventory(root, (int)v, inventory, why);
    *why = "an unknown schema: tool \"" + quoted(name) + "\", schemaVersion " + std::to_string(v);
    return Kind::Rejected;
}

} // namespace report
