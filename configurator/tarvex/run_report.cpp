#include "run_report.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "command_kinds.h"
#include "kesta_codes.h"
#include "machine_lock.h"
#include "os.h"

const char *outcomeName(Outcome o)
{
    switch (o) {
    case Outcome::Changed: return "changed";
    case Outcome::Unchanged: return "unchanged";
    case Outcome::Refused: return "refused";
    case Outcome::Password: return "password";
    case Outcome::Busy: return "busy";
    case Outcome::RebootFirst: return "reboot-first";
    case Outcome::PartlyWritten: return "partly-written";
    case Outcome::NoDriver: return "no-driver";
    case Outcome::Failed: return "failed";
    }
    return "failed";
}

Outcome outcomeOfKesta(long long code)
{
    switch (code) {
    case KESTA_PASSWORD: return Outcome::Password;
    case KESTA_UPDATE_FAILED: return Outcome::RebootFirst;
    case KESTA_MACHINE_BUSY: return Outcome::Busy;
    case KESTA_PARTLY_WRITTEN: return Outcome::PartlyWritten;
    default: return Outcome::Failed;
    }
}

void MessageLog::take(const char *text, size_t length)
{
    if (!on_)
        return;
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        if (c == '\n') {
            if (!partial_.empty())
                lines_.push_back(partial_);
            partial_.clear();
        } else if (c != '\r') {
            partial_ += c;
        }
    }
}

std::vector<std::string> MessageLog::lines() const
{
    std::vector<std::string> all = lines_;
    // A message the run ended on without a line end ("Control file is too
    // large.") is a line too.
    if (!partial_.empty())
        all.push_back(partial_);
    return all;
}

namespace {

Json words(const std::vector<std::string> &w, bool list)
{
    if (list)
        return Json(w);
    return w.empty() ? Json() : Json(w[0]);
}

Json changesJson(const ChangeSet &set)
{
    Json list = Json::array();
    for (const Change &c : set.changes) {
        if (!c.changes)
            continue;
        const CommandKindRow *row = commandKindNamed(c.command.c_str());
        CommandKind kind = row ? row->kind : CK_PLAIN;
        // The diskette pair is one command over two selections: named as
        // the listing names it.
        std::string name = kind == CK_DISKETTE || c.selections.empty() ? c.command : c.selections[0];
        if (c.password) {
            list.push_back({ { "selection", name }, { "passwordSet", true } });
            continue;
        }
        bool sequence = kind == CK_BOOT;
        Json e = { { "selection", name } };
        if (c.readable) {
            e["before"] = words(c.before, sequence);
            e["after"] = words(c.after, sequence);
        } else {
            e["before"] = Json();
            e["after"] = words(c.given, sequence);
        }
        list.push_back(e);
    }
    return list;
}

// The replace a save makes: a temporary file beside it, moved over it.
bool replaceWith(const char *name, const std::string &text, std::string &why)
{
    std::string tmp = std::string(name) + ".tv~";
    OsHandle folder = OS_INVALID_HANDLE;
    int locked = osLockFolderOf(name, &folder);
    if (locked != OS_LOCK_HELD) {
        why = locked == OS_LOCK_BUSY ? "another run is saving in its folder" : osLastErrorText();
        return false;
    }
    FILE *f = nullptr;
    char problem[512] = "";
    bool ok = false;
    if (osCreateTemporary(tmp.c_str(), 1, &f, problem, sizeof problem) != OS_TEMPORARY_CREATED) {
        why = std::string("its temporary file ") + tmp + " could not be created: " + problem;
    } else {
        bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
        int err = errno;
        if (fclose(f) != 0 && written) {
            written = false;
            err = errno;
        }
        if (!written)
            why = strerror(err);
        else if (osReplaceFile(tmp.c_str(), name) != 0)
            why = "the previous file could not be replaced";
        else
            ok = true;
        if (!ok)
            remove(tmp.c_str());
    }
    osUnlockMachine(folder);
    return ok;
}

} // namespace

Json runDocument(const RunFacts &f)
{
    Json doc;
    doc["schemaVersion"] = 1;
    doc["tool"] = { { "name", "tarvex" }, { "version", TARVEX_VERSION } };
    doc["time"] = utcTimeText();
    doc["hostName"] = computerName();
    if (f.haveMachine)
        doc["machine"] = machineFactsJson(f.machine);
    Json run;
    run["mode"] = f.fileMode ? "file" : "machine";
    if (!f.controlName.empty()) {
        run["control"] = { { "name", f.controlName } };
        if (!f.controlSha256.empty())
            run["control"]["sha256"] = f.controlSha256;
    }
    run["commandLine"] = f.commandLine;
    if (f.fileMode && !f.dataFile.empty())
        run["dataFile"] = f.dataFile;
    if (!f.forBuild.empty())
        run["forBuild"] = f.forBuild;
    doc["run"] = run;
    doc["outcome"] = outcomeName(f.outcome);
    doc["exitCode"] = f.exitCode;
    if (f.kestaCode >= 0)
        doc["kestaCode"] = f.kestaCode;
    doc["restartNeeded"] = f.restartNeeded;
    doc["changes"] = f.outcome == Outcome::Changed && f.changes ? changesJson(*f.changes) : Json::array();
    doc["messages"] = f.messages;
    return doc;
}

bool writeRunDocuments(const Json &doc, const char *reportFile, const char *logFile)
{
    bool ok = true;
    if (reportFile) {
        std::string why;
        if (!replaceWith(reportFile, doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n", why)) {
            fprintf(stderr, "The run's report %s could not be written: %s.\n", reportFile, why.c_str());
            ok = false;
        }
    }
    if (logFile) {
        std::string line = doc.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
        char why[512] = "";
        if (osAppendOnce(logFile, line.data(), line.size(), why, sizeof why) != 0) {
            fprintf(stderr, "The run's log %s could not be appended to: %s.\n", logFile, why);
            ok = false;
        }
    }
    return ok;
}
