/*
 * Turns a Fleet into two texts, an HTML page and a CSV table, without changing it. htmlPage takes
 * one view per machine from viewOf, groups the machines in sorted maps by control file, build,
 * failure and reason, and appends section after section to one Html buffer. csvTable asks viewOf
 * again and writes one row per machine. Text from documents goes through htmlText or csvCell,
 * which share walkText, so unreadable bytes come out alike in both. reportMain calls both after
 * Fleet::finish and saves what they return.
 */
#include "page.h"

#include <stdio.h>

#include <algorithm>
#include <map>

namespace report {

namespace {

// Three bytes and a closing zero: callers pass the length 3 so that the zero is not copied.
const char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

// Calls out(text, size) for runs of s that may stand as they are and
// out(nullptr, c) for each ASCII byte the caller may want to replace;
// bytes that are not UTF-8 and control characters become U+FFFD.
template <typename Out> void walkText(const std::string &s, Out out)
{
    // Read as unsigned bytes: where char is signed, a test such as c >= 0x80 on plain char would
    // not hold for the bytes of UTF-8 sequences.
    const unsigned char *p = (const unsigned char *)s.data(), *end = p + s.size();
    while (p < end) {
        unsigned char c = *p;
        if (c >= 0x80) {
            int len = json::utf8Length(p, end);
            if (len <= 0) {
                // Only one byte is passed over, so reading picks up again at the next possible
                // character: "a", 0xFF, "b" becomes a, U+FFFD, b. Two stray bytes in a row give
                // two marks.
                out(kReplacement, 3);
                p++;
                continue;
            }
            // C1 controls (U+0080-U+009F) are as unwanted as C0 ones.
            if (len == 2 && c == 0xC2 && p[1] < 0xA0)
                out(kReplacement, 3);
            else
                out((const char *)p, (size_t)len);
            // Reached for C1 controls as well, so the two bytes of U+0085 become one mark, not
            // two.
            p += len;
        } else if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
            out(kReplacement, 3);
            p++;
        } else {
            // The character travels in the size argument. Callers recognise this form by the null
            // pointer and cast n back to char, so a new callback has to test p before it uses n as
            // a length.
            out(nullptr, c);
            p++;
        }
    }
}

std::string number(uint64_t n) { return std::to_string(n); }

std::string orNotKnown(const std::string &s) { return s.empty() ? "(not known)" : s; }

// These words appear both in the page and in the CSV column "compliance". The switch has no
// default, so a compiler that warns about unhandled enumerators can point here when one is added;
// the empty string is only for a value outside the enum.
const char *complianceName(Compliance c)
{
    switch (c) {
    case Compliance::Compliant: return "compliant";
    case Compliance::Drifting: return "drifting";
    case Compliance::NotJudged: return "not judged";
    }
    return "";
}

// csvTable replaces "not known" with an empty cell before it gets here; the page shows all three
// words.
const char *passwordName(Tristate t)
{
    switch (t) {
    case Tristate::Yes: return "installed";
    case Tristate::No: return "not installed";
    case Tristate::Unknown: return "not known";
    }
    return "";
}

// What the machine column shows: the host name, or the file of a
// document that names no machine.
std::string machineName(const Machine &m, const MachineView &v)
{
    if (!v.hostName.empty())
        return v.hostName;
    // The key is used whatever the machine's keyKind is, so this column shows whichever key
    // identified a machine without a host name.
    return m.key;
}

std::string originText(const Origin &o)
{
    if (o.line == 0)
        return o.file;
    return o.file + " line " + std::to_string(o.line);
}

// A buffer that the page is appended to in order. raw() adds markup as it stands and is for
// constants, numbers and text already escaped; text() and cell() escape, and document text has to
// go through one of them. Tags are not balanced here: the caller closes what it opens.
class Html {
public:
    void raw(const char *s) { out_ += s; }
    void raw(const std::string &s) { out_ += s; }
    void text(const std::string &s) { out_ += htmlText(s); }
    // Only s is escaped. cls goes into the attribute as it is, so it must be a class name written
    // in the code; null leaves the attribute out.
    void cell(const std::string &s, const char *cls = nullptr)
    {
        out_ += cls ? std::string("<td class=\"") + cls + "\">" : std::string("<td>");
        text(s);
        out_ += "</td>";
    }
    // Writes a whole right-aligned cell, while the free function number() only returns the digits.
    void number(uint64_t n) { out_ += "<td class=\"n\">" + std::to_string(n) + "</td>"; }
    // The names are not escaped, so they must be constants. An empty name still makes a column, as
    // the one above the bars in the drift table does.
    void head(std::initializer_list<const char *> names)
    {
        out_ += "<thead><tr>";
        for (const char *n : names)
            out_ += std::string("<th>") + n + "</th>";
        out_ += "</tr></thead>\n";
    }
    // Gives the buffer itself and not a copy, so that htmlPage can move the finished page out of
    // it.
    std::string &str() { return out_; }

private:
    std::string out_;
};

// The selectors have to match the ids and classes that htmlPage writes: n for numbers, w for long
// text that may wrap, k for keys and digests, and the words for compliance and failure. In print,
// print-color-adjust asks the browser to keep the bars and shading, and table-header-group repeats
// a table's head on each sheet it runs over.
const char kStyle[] =
    "body{font:14px/1.4 system-ui,sans-serif;color:#222;margin:1.5em auto;max-width:72em;padding:0 1em}"
    "h1{font-size:1.5em;margin:0 0 .2em}h2{font-size:1.2em;margin:1.6em 0 .4em;border-bottom:1px solid #bbb}"
    "h3{font-size:1em;margin:1em 0 .3em}p.made{color:#555;margin:0}"
    "table{border-collapse:collapse;margin:.3em 0 1em}th,td{border:1px solid #ccc;padding:.15em .5em;"
    "text-align:left;vertical-align:top}th{background:#f0f0f0}td.n{text-align:right}"
    "td.w{overflow-wrap:anywhere}td.k{font-size:.8em;min-width:9em}span.k{font-size:.8em;overflow-wrap:anywhere}"
    "#summary td{font-size:1.3em;font-weight:bold;text-align:right;min-width:4em}"
    ".compliant{color:#176b2c}.drifting{color:#a4281e}.failed{color:#a4281e}"
    "svg{display:block}"
    "*{-webkit-print-color-adjust:exact;print-color-adjust:exact}"
    "@media print{body{font-size:9pt;margin:0;max-width:none}h2{break-after:avoid}"
    "tr{break-inside:avoid}thead{display:table-header-group}}";

// A bar of `part` out of `whole`, drawn in SVG.
std::string bar(uint64_t part, uint64_t whole)
{
    // The width in pixels of a full bar. The division rounds up so that a small share stays
    // visible: 3 of 4 gives (480 + 3) / 4 = 120, and 1 of 1000 gives (160 + 999) / 1000 = 1 where
    // plain division would give 0. A whole of 0 draws the empty track and avoids dividing by zero.
    const unsigned width = 160;
    unsigned filled = whole ? (unsigned)((part * width + whole - 1) / whole) : 0;
    // Holds the fixed markup and the longest numbers with room to spare. Longer markup needs a
    // larger array, since snprintf would cut the text off and leave the SVG unclosed.
    char svg[320];
    snprintf(svg, sizeof svg,
             "<svg width=\"%u\" height=\"14\" viewBox=\"0 0 %u 14\" role=\"img\" aria-label=\"%llu of %llu\">"
             "<rect x=\"0\" y=\"2\" width=\"%u\" height=\"10\" fill=\"#e4e4e4\"/>"
             "<rect x=\"0\" y=\"2\" width=\"%u\" height=\"10\" fill=\"#c0392b\"/></svg>",
             width, width, (unsigned long long)part, (unsigned long long)whole, width, filled);
    return svg;
}

// "disable (3), none (1)": the values and how many machines hold each,
// most held first.
std::string valueCounts(const std::map<std::string, uint64_t> &counts)
{
    // The map hands over its entries sorted by value, and the stable sort keeps that order among
    // equal counts. Counts of enable 3, disable 3 and none 1 give "disable (3), enable (3), none
    // (1)" on each run.
    std::vector<std::pair<std::string, uint64_t>> v(counts.begin(), counts.end());
    std::stable_sort(v.begin(), v.end(), [](const std::pair<std::string, uint64_t> &a,
                                            const std::pair<std::string, uint64_t> &b) { return a.second > b.second; });
    std::string s;
    for (const auto &e : v) {
        if (!s.empty())
            s += ", ";
        s += e.first + " (" + std::to_string(e.second) + ")";
    }
    return s;
}

std::string someNames(const std::vector<std::string> &names)
{
    // Keeps a cell readable when many machines share a failure: 15 names give the first 12 and "
    // and 3 more", while exactly 12 are listed in full. The names stay in the order given, which
    // is the order of the fleet's machines.
    const size_t shown = 12;
    std::string s;
    for (size_t i = 0; i < names.size() && i < shown; i++) {
        if (i)
            s += ", ";
        s += names[i];
    }
    if (names.size() > shown)
        s += " and " + std::to_string(names.size() - shown) + " more";
    return s;
}

} // namespace

std::string htmlText(const std::string &s)
{
    std::string out;
    out.reserve(s.size());
    // Runs with a pointer are multi-byte characters or the replacement mark and need no escaping.
    // The five characters escaped below cover element text and attributes in either kind of
    // quotes. Tab and line ends arrive here too and pass through the default case.
    walkText(s, [&out](const char *p, size_t n) {
        if (p) {
            out.append(p, n);
            return;
        }
        switch ((char)n) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += (char)n; break;
        }
    });
    return out;
}

std::string csvCell(const std::string &s)
{
    std::string body;
    body.reserve(s.size() + 2);
    // Only the quote needs doubling. Commas and line ends may stand as they are because the field
    // is always quoted at the end.
    walkText(s, [&body](const char *p, size_t n) {
        if (p)
            body.append(p, n);
        else if ((char)n == '"')
            body += "\"\"";
        else
            body += (char)n;
    });
    // OWASP's advice against formula injection: such a field is text.
    if (!body.empty() && (body[0] == '=' || body[0] == '+' || body[0] == '-' || body[0] == '@' || body[0] == '\t' ||
                          body[0] == '\r'))
        body.insert(body.begin(), '\'');
    // The leading character was tested on the cleaned text, before these outer quotes were added.
    // A cell of -1 is written as "'-1" and one of a"b as "a""b". The test looks at the text alone,
    // so cells that hold numbers are treated the same way.
    return "\"" + body + "\"";
}

// Counts from the same viewOf results that the tables use, so the page's figures and the console's
// last line agree with the rows.
Summary summarize(const Fleet &fleet)
{
    Summary s;
    for (const Machine &m : fleet.machines()) {
        MachineView v = viewOf(m);
        // The comparisons below add 0 or 1. A machine has one compliance value, so it falls in at
        // most one of those three counts; failed, settingsNotRead and unknownBuild are separate
        // and may overlap with them and with each other.
        s.machines++;
        s.compliant += v.compliance == Compliance::Compliant;
        s.drifting += v.compliance == Compliance::Drifting;
        s.notJudged += v.compliance == Compliance::NotJudged;
        s.failed += v.failed;
        s.settingsNotRead += v.settingsNotRead;
        s.unknownBuild += v.unknownBuild;
    }
    // Counts entries in the unread list, not machines: a JSON Lines file with three bad lines adds
    // 3.
    s.notRead = fleet.unread().size();
    return s;
}

// Builds the whole page in memory, one section after the other. It reads the fleet several times,
// so the fleet must not change while it runs.
std::string htmlPage(const Fleet &fleet, const PageFacts &facts)
{
    // views[i] belongs to fleet.machines()[i]. Later sections walk both by index, so this list
    // must keep one entry per machine in the same order.
    std::vector<MachineView> views;
    views.reserve(fleet.machines().size());
    for (const Machine &m : fleet.machines())
        views.push_back(viewOf(m));
    Summary sum = summarize(fleet);

    Html h;
    h.raw("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
          // Nothing runs and nothing is fetched, whatever a document held.
          "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
          "<title>BIOS setup of the fleet</title>\n<style>");
    // The policy above admits inline style, which this block needs. Because of its default-src
    // 'none', a script, font or image file added to the page later would be blocked until the
    // policy is changed as well.
    h.raw(kStyle);
    h.raw("</style>\n</head>\n<body>\n<h1>BIOS setup of the fleet</h1>\n<p class=\"made\">Made ");
    h.text(facts.madeAt);
    h.raw(" by tarvex-report from " + number(facts.filesRead) + " files: " + number(fleet.runDocuments()) +
          " run documents, " + number(fleet.inventoryDocuments()) + " inventory documents");
    if (fleet.dataFileDocuments())
        h.raw(" (" + number(fleet.dataFileDocuments()) + " of them about a data file, not a machine: not counted)");
    h.raw(".</p>\n");

    // ------------------------------------------------------------ summary
    h.raw("<h2>Summary</h2>\n<table id=\"summary\">\n");
    // The ids become "sum-machines", "sum-compliant" and so on, names by which a cell can be
    // found. Ids and labels go out unescaped, so they must stay constants.
    struct Row {
        const char *id, *label;
        uint64_t n;
    } rows[] = {
        { "machines", "Machines", sum.machines },
        { "compliant", "Compliant (the newest check)", sum.compliant },
        { "drifting", "Drifting (the newest check)", sum.drifting },
        { "not-judged", "Not judged (no check)", sum.notJudged },
        { "failed", "Failed (the last run)", sum.failed },
        { "settings-not-read", "Settings not read (a password)", sum.settingsNotRead },
        { "unknown-build", "Unknown build (no definition file)", sum.unknownBuild },
        { "not-read", "Files or lines not read", sum.notRead },
    };
    for (const Row &r : rows)
        h.raw(std::string("<tr><th>") + r.label + "</th><td id=\"sum-" + r.id + "\">" + number(r.n) + "</td></tr>\n");
    h.raw("</table>\n");

    // ------------------------------------------------------------ drift
    // A control file is its bytes: one name may stand for two revisions,
    // and two names for one file. A check without a SHA-256 (an earlier
    // document) is known by its name.
    struct Setting {
        // How many drift entries name this setting within one group, with a count for each value
        // found and each value wanted.
        uint64_t machines = 0;
        std::map<std::string, uint64_t> held, wanted;
    };
    // The machines of one build that were checked against one control file, with the names that
    // file was seen under.
    struct Group {
        std::string build, sha256;
        std::vector<std::string> names;
        uint64_t checked = 0, drifting = 0;
        std::map<std::string, Setting> settings;
    };
    // The key is the build and the control file's identity. The group keeps its own copies of
    // build and digest because the key's second half has a prefix that is not for display.
    std::map<std::pair<std::string, std::string>, Group> byControl;
    for (const Machine &m : fleet.machines()) {
        if (!m.hasCheck)
            continue;
        // The prefixes keep a file known only by name apart from a digest of the same text. In one
        // build, base and copy with the same digest share a group that lists both names; base with
        // two digests makes two groups.
        const std::string &sha = m.check.controlSha256;
        Group &g = byControl[{ m.check.buildId, sha.empty() ? "name:" + m.check.control : "sha:" + sha }];
        g.build = m.check.buildId;
        g.sha256 = sha;
        // A linear search is enough here, since it runs over the names of one control file only,
        // and it keeps each name listed once.
        if (std::find(g.names.begin(), g.names.end(), m.check.control) == g.names.end())
            g.names.push_back(m.check.control);
        g.checked++;
        // Comes from the check's own compliant flag and not from the length of its drift list.
        g.drifting += !m.check.compliant;
        for (const Drift &d : m.check.drift) {
            Setting &s = g.settings[d.name];
            s.machines++;
            s.held[d.current]++;
            s.wanted[d.wanted]++;
        }
    }
    // These pointers aim into byControl, whose nodes stay in place, so the map must not lose
    // entries while groups is in use.
    std::vector<Group *> groups;
    for (auto &gi : byControl) {
        // Sorted first because the comparison below looks at the whole list of names; without
        // this, the order would depend on which machine came first.
        std::sort(gi.second.names.begin(), gi.second.names.end());
        groups.push_back(&gi.second);
    }
    // By build, then by the control file's names as shown.
    std::stable_sort(groups.begin(), groups.end(), [](const Group *a, const Group *b) {
        if (a->build != b->build)
            return a->build < b->build;
        return a->names < b->names;
    });
    h.raw("<h2 id=\"drift\">Drift per setting</h2>\n");
    if (groups.empty())
        h.raw("<p>No machine was checked against a control file.</p>\n");
    for (const Group *gp : groups) {
        const Group &g = *gp;
        std::string names;
        for (const std::string &n : g.names)
            names += (names.empty() ? "" : ", ") + n;
        h.raw("<h3>Build ");
        h.text(orNotKnown(g.build));
        h.raw(g.names.size() > 1 ? ", control files " : ", control file ");
        h.text(names);
        h.raw("</h3>\n<p>" + number(g.checked) + " machines checked, " + number(g.drifting) + " drifting.");
        if (!g.sha256.empty())
        {
            h.raw(" SHA-256 <span class=\"k\">");
            h.text(g.sha256);
            h.raw("</span>");
        }
        h.raw("</p>\n");
        // A group in which nothing drifted keeps its heading and its counts but gets no table.
        if (g.settings.empty())
            continue;
        // The settings arrive sorted by name. The stable sort then puts those with the most
        // machines first and leaves equal ones in name order.
        std::vector<std::pair<std::string, const Setting *>> order;
        for (const auto &s : g.settings)
            order.emplace_back(s.first, &s.second);
        std::stable_sort(order.begin(), order.end(),
                         [](const std::pair<std::string, const Setting *> &a,
                            const std::pair<std::string, const Setting *> &b) {
                             return a.second->machines > b.second->machines;
                         });
        h.raw("<table class=\"drift\">\n");
        h.head({ "Setting", "Machines", "", "Values held", "Wanted" });
        h.raw("<tbody>\n");
        for (const auto &s : order) {
            h.raw("<tr>");
            h.cell(s.first);
            // The share is of the machines checked in this group, not of the whole fleet: "3 of 4"
            // with a bar filled to 120 of 160 pixels.
            h.raw("<td class=\"n\">" + number(s.second->machines) + " of " + number(g.checked) + "</td><td>" +
                  bar(s.second->machines, g.checked) + "</td>");
            h.cell(valueCounts(s.second->held), "w");
            h.cell(valueCounts(s.second->wanted), "w");
            h.raw("</tr>\n");
        }
        h.raw("</tbody></table>\n");
    }

    // ------------------------------------------------------------ BIOS versions, passwords
    std::map<std::string, std::map<std::string, uint64_t>> versions;
    struct Passwords {
        uint64_t yes = 0, no = 0, unknown = 0;
    };
    std::map<std::string, Passwords> passwords;
    for (const MachineView &v : views) {
        versions[v.build][v.biosVersion]++;
        // The first use of a build creates its entry with all three counts at 0. Each view then
        // adds to one of them, so a row's counts sum to the machines of that build.
        Passwords &p = passwords[v.build];
        p.yes += v.passwordInstalled == Tristate::Yes;
        p.no += v.passwordInstalled == Tristate::No;
        p.unknown += v.passwordInstalled == Tristate::Unknown;
    }
    h.raw("<h2 id=\"versions\">BIOS versions per build</h2>\n<table>\n");
    h.head({ "Build", "BIOS version", "Machines" });
    h.raw("<tbody>\n");
    for (const auto &b : versions)
        for (const auto &ver : b.second) {
            h.raw("<tr>");
            h.cell(orNotKnown(b.first));
            h.cell(orNotKnown(ver.first));
            h.number(ver.second);
            h.raw("</tr>\n");
        }
    h.raw("</tbody></table>\n");

    h.raw("<h2 id=\"passwords\">Administrator password</h2>\n<table>\n");
    h.head({ "Build", "Installed", "Not installed", "Not known (no inventory)" });
    h.raw("<tbody>\n");
    for (const auto &p : passwords) {
        h.raw("<tr>");
        h.cell(orNotKnown(p.first));
        h.number(p.second.yes);
        h.number(p.second.no);
        h.number(p.second.unknown);
        h.raw("</tr>\n");
    }
    h.raw("</tbody></table>\n");

    // ------------------------------------------------------------ machines
    h.raw("<h2 id=\"machines\">Machines and their last run</h2>\n<table>\n");
    h.head({ "Machine", "Known by", "Build", "BIOS version", "Compliance", "Password", "Last run", "Run time",
             "Exit code", "Inventory time" });
    h.raw("<tbody>\n");
    for (size_t i = 0; i < views.size(); i++) {
        const Machine &m = fleet.machines()[i];
        const MachineView &v = views[i];
        h.raw("<tr>");
        h.cell(machineName(m, v));
        // For the kinds Host and File the kind's name stands alone; for the others the key follows
        // it after a space.
        h.cell(std::string(keyKindName(m.keyKind)) + (m.keyKind == KeyKind::Host || m.keyKind == KeyKind::File ? "" : " " + m.key), "k");
        h.cell(orNotKnown(v.build));
        h.cell(orNotKnown(v.biosVersion));
        // At most one note is added, and the order decides which: drift first, then an unknown
        // build, then settings not read. A check with 3 drift entries gives "drifting (3)"; a
        // machine not judged whose build is unknown gives "not judged (unknown build)".
        std::string c = complianceName(v.compliance);
        if (v.compliance == Compliance::Drifting)
            c += " (" + std::to_string(m.check.drift.size()) + ")";
        else if (v.unknownBuild)
            c += " (unknown build)";
        else if (v.settingsNotRead)
            c += " (settings not read: a password)";
        h.cell(c, v.compliance == Compliance::Compliant ? "compliant" : v.compliance == Compliance::Drifting ? "drifting" : nullptr);
        h.cell(passwordName(v.passwordInstalled));
        // Both branches have to write three cells, for last run, run time and exit code, or the
        // inventory time would slip under the wrong head.
        if (m.hasRun) {
            h.cell(outcomeName(m.run.outcome), v.failed ? "failed" : nullptr);
            h.cell(m.run.time);
            h.raw("<td class=\"n\">" + std::to_string(m.run.exitCode) + "</td>");
        } else {
            h.raw("<td>(no run)</td><td></td><td></td>");
        }
        // Tells an inventory that carries no time from a machine that has no inventory at all.
        h.cell(m.hasInventory ? (m.inventory.time.empty() ? "(not given)" : m.inventory.time) : "(no inventory)");
        h.raw("</tr>\n");
    }
    h.raw("</tbody></table>\n");

    // ------------------------------------------------------------ failures
    struct Failure {
        std::vector<std::string> names;
    };
    // Grouped by outcome and exact message, so messages that differ in one character make two
    // rows. The rows follow the outcome's numeric value, then the message.
    std::map<std::pair<int, std::string>, Failure> failures;
    for (size_t i = 0; i < views.size(); i++) {
        const Machine &m = fleet.machines()[i];
        if (!views[i].failed)
            continue;
        // The run is read without testing hasRun: a view marked failed is taken to belong to a
        // machine with a run.
        failures[{ (int)m.run.outcome, m.run.lastMessage }].names.push_back(machineName(m, views[i]));
    }
    h.raw("<h2 id=\"failures\">Failures by outcome and message</h2>\n");
    if (failures.empty()) {
        h.raw("<p>No machine's last run failed.</p>\n");
    } else {
        h.raw("<table>\n");
        h.head({ "Outcome", "Message (the run's last line)", "Machines", "Which" });
        h.raw("<tbody>\n");
        for (const auto &f : failures) {
            h.raw("<tr>");
            h.cell(outcomeName((Outcome)f.first.first));
            h.cell(f.first.second.empty() ? "(none)" : f.first.second, "w");
            h.number(f.second.names.size());
            h.cell(someNames(f.second.names), "w");
            h.raw("</tr>\n");
        }
        h.raw("</tbody></table>\n");
    }

    // ------------------------------------------------------------ settings not read
    std::map<std::pair<std::string, std::string>, Failure> notRead;
    for (size_t i = 0; i < views.size(); i++) {
        const Machine &m = fleet.machines()[i];
        // A machine without an inventory has no reason to show and is left out here; the machines
        // table marks it "(no inventory)".
        if (!m.hasInventory || m.inventory.settingsRead)
            continue;
        notRead[{ notReadBecauseName(m.inventory.notReadBecause), m.inventory.settingsNotRead }].names.push_back(
            machineName(m, views[i]));
    }
    h.raw("<h2 id=\"settings-not-read\">Settings not read, by reason</h2>\n");
    if (notRead.empty()) {
        h.raw("<p>Every machine's newest inventory read its settings.</p>\n");
    } else {
        h.raw("<table>\n");
        h.head({ "Reason", "In the inventory's words", "Machines", "Which" });
        h.raw("<tbody>\n");
        for (const auto &n : notRead) {
            h.raw("<tr>");
            h.cell(n.first.first.empty() ? "(not given)" : n.first.first);
            h.cell(n.first.second, "w");
            h.number(n.second.names.size());
            h.cell(someNames(n.second.names), "w");
            h.raw("</tr>\n");
        }
        h.raw("</tbody></table>\n");
    }

    // ------------------------------------------------------------ not read
    h.raw("<h2 id=\"not-read\">Files not read</h2>\n");
    // The list also holds empty files, folders that could not be listed and links that were not
    // followed, not only documents that failed to parse.
    if (fleet.unread().empty()) {
        h.raw("<p>Every file was read.</p>\n");
    } else {
        h.raw("<table>\n");
        h.head({ "File", "Line", "Why" });
        h.raw("<tbody>\n");
        for (const Unread &u : fleet.unread()) {
            h.raw("<tr>");
            h.cell(u.file, "w");
            h.raw(u.line ? "<td class=\"n\">" + std::to_string(u.line) + "</td>" : std::string("<td></td>"));
            h.cell(u.reason, "w");
            h.raw("</tr>\n");
        }
        h.raw("</tbody></table>\n");
    }
    h.raw("</body>\n</html>\n");
    // str() returns a reference, so without std::move the whole page would be copied. h is not
    // used after this.
    return std::move(h.str());
}

// One header row and one row per machine, in the fleet's order. An empty cell means that the
// machine has no such check, run or inventory, or that the value itself is empty.
std::string csvTable(const Fleet &fleet)
{
    // The names match the cells of the row() call below by position alone, 32 of each. A column
    // added, removed or moved here needs the same change there, since nothing compares the two.
    static const char *const kColumns[] = {
        "machine",        "known_by",        "key",           "host_name",       "manufacturer",
        "product_name",   "serial_number",   "uuid",          "build",           "bios_version",
        "compliance",     "control_file",    "control_sha256", "drift_count",   "drifting_settings",
        "administrator_password", "settings_read", "settings_not_read_because", "settings_not_read", "unknown_build",   "last_run_outcome", "last_run_time", "last_run_exit_code",
        "last_run_kesta_code", "last_run_control_file", "last_run_control_sha256", "last_run_changes",
        "last_run_message", "inventory_time", "run_document", "inventory_document", "check_document",
    };
    std::string out;
    // Each cell passes through csvCell, the header's names and the numbers too. Rows end in CR LF,
    // as RFC 4180 has it, the last one included.
    auto row = [&out](const std::vector<std::string> &cells) {
        for (size_t i = 0; i < cells.size(); i++) {
            if (i)
                out += ',';
            out += csvCell(cells[i]);
        }
        out += "\r\n";
    };
    row(std::vector<std::string>(std::begin(kColumns), std::end(kColumns)));
    for (const Machine &m : fleet.machines()) {
        MachineView v = viewOf(m);
        // Joined with "; " so that the list stays in one cell: two entries give "first; second".
        // It is empty both without a check and when nothing drifted; the drift_count cell tells
        // these apart, with nothing for the first and 0 for the second.
        std::string drifting;
        if (m.hasCheck)
            for (const Drift &d : m.check.drift)
                drifting += (drifting.empty() ? "" : "; ") + d.name;
        // Three states: empty without an inventory, otherwise yes or no.
        std::string settingsRead = !m.hasInventory ? "" : m.inventory.settingsRead ? "yes" : "no";
        row({ machineName(m, v),
              keyKindName(m.keyKind),
              m.key,
              v.hostName,
              v.facts.manufacturer,
              v.facts.productName,
              v.facts.serialNumber,
              v.facts.uuid,
              v.build,
              v.biosVersion,
              complianceName(v.compliance),
              m.hasCheck ? m.check.control : "",
              m.hasCheck ? m.check.controlSha256 : "",
              m.hasCheck ? std::to_string(m.check.drift.size()) : "",
              drifting,
              v.passwordInstalled == Tristate::Unknown ? "" : passwordName(v.passwordInstalled),
              settingsRead,
              m.hasInventory ? notReadBecauseName(m.inventory.notReadBecause) : "",
              m.hasInventory ? m.inventory.settingsNotRead : "",
              v.unknownBuild ? "yes" : "no",
              m.hasRun ? outcomeName(m.run.outcome) : "",
              m.hasRun ? m.run.time : "",
              m.hasRun ? std::to_string(m.run.exitCode) : "",
              m.hasRun && m.run.hasKestaCode ? std::to_string(m.run.kestaCode) : "",
              m.hasRun ? m.run.controlName : "",
              m.hasRun ? m.run.controlSha256 : "",
              m.hasRun ? std::to_string(m.run.changes) : "",
              m.hasRun ? m.run.lastMessage : "",
              m.hasInventory ? m.inventory.time : "",
              m.hasRun ? originText(m.runFrom) : "",
              m.hasInventory ? originText(m.inventoryFrom) : "",
              m.hasCheck ? originText(m.checkFrom) : "" });
    }
    return out;
}

} // namespace report
