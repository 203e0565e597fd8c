// The run's document (docs/tarvex-run.schema.json): what tarvex was given,
// what became of it and what it printed, written for /report and /log.
#pragma once

#include <string>
#include <vector>

#include "change_set.h"
#include "machine_facts.h"

// How a run ended, as the document names it.
enum class Outcome { Changed, Unchanged, Refused, Password, Busy, RebootFirst, PartlyWritten, NoDriver, Failed };
const char *outcomeName(Outcome o);
// What kesta's exit code `code` (not 0) makes of a run.
Outcome outcomeOfKesta(long long code);

// The lines a run prints, caught on their way to the output: every line
// after the banner, blank lines left out.
class MessageLog {
public:
    void take(const char *text, size_t length);
    void start() { on_ = true; }
    std::vector<std::string> lines() const;

private:
    bool on_ = false;
    std::vector<std::string> lines_;
    std::string partial_;
};

struct RunFacts {
    bool haveMachine = false;  // the driver was opened
    MachineFacts machine;
    bool fileMode = false;
    std::string controlName, controlSha256;  // a control file's
    std::string commandLine;                  // masked
    std::string dataFile;                     // file mode
    std::string forBuild;                     // the commands' /forBuild
    Outcome outcome = Outcome::Failed;
    int exitCode = 1;
    long long kestaCode = -1;  // -1: no kesta ran
    bool restartNeeded = false;
    const ChangeSet *changes = nullptr;  // listed for a changed run only
    std::vector<std::string> messages;
};

Json runDocument(const RunFacts &facts);

// The document into `reportFile` (replaced whole) and appended to
// `logFile` as one line, each where given. Returns false after saying on
// standard error what could not be written.
bool writeRunDocuments(const Json &doc, const char *reportFile, const char *logFile);
