// The documents the tools write, as tarvex-report reads them: a tarvex
// run document (/report, /log; schemaVersion 1) and a tarvex-query /json
// inventory document (schemaVersion 1 and 2). Only the members their
// schemas name are taken, each checked for its type; members a schema does
// not name are passed over and never shown.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "json_reader.h"

namespace report {

// The run document's outcomes, in the schema's order.
enum class Outcome : uint8_t {
    Changed,
    Unchanged,
    Refused,
    Password,
    Busy,
    RebootFirst,
    PartlyWritten,
    NoDriver,
    Failed,
};
const char *outcomeName(Outcome o);
inline bool isFailure(Outcome o) { return o != Outcome::Changed && o != Outcome::Unchanged; }

// The "machine" object both documents share; every member optional.
struct MachineFacts {
    std::string buildId, biosVersion, manufacturer, productName, serialNumber, uuid;
};

struct RunDocument {
    std::string time; // "YYYY-MM-DDTHH:MM:SSZ"
    std::string hostName;
    bool hasMachine = false;
    MachineFacts machine;
    bool fileMode = false;
    std::string controlName, controlSha256, forBuild;
    Outcome outcome = Outcome::Failed;
    int64_t exitCode = 0;
    bool hasKestaCode = false;
    int64_t kestaCode = 0;
    bool restartNeeded = false;
    size_t changes = 0;
    std::string lastMessage;       // the last line the run printed, or empty
    bool definitionMissing = false; // a line "Definition file NAME failed to open. WHY"
};

struct Drift {
    std::string name, current, wanted; // a boot sequence's words joined by spaces
};

enum class Tristate : uint8_t { Unknown, No, Yes };

// settingsNotReadBecause; NotGiven in a document that has no such member
// (schemaVersion 1, or settings read).
enum class NotReadBecause : uint8_t { NotGiven, Password, UnknownBuild };
const char *notReadBecauseName(NotReadBecause b); // "" for NotGiven

struct InventoryDocument {
    int schemaVersion = 1;
    std::string time, hostName; // version 2 only
    bool hasMachine = false;
    MachineFacts machine;       // version 2 only
    std::string buildId, biosId, biosVersion;
    bool fileSource = false;
    Tristate passwordInstalled = Tristate::Unknown;
    Tristate checksumMatches = Tristate::Unknown, crcMatches = Tristate::Unknown;
    bool settingsRead = false;
    std::string settingsNotRead;
    NotReadBecause notReadBecause = NotReadBecause::NotGiven;
    bool hasCheck = false;
    std::string control, controlSha256, forBuild; // controlSha256: empty when not given
    bool compliant = false;
    std::vector<Drift> drift;
};

enum class Kind : uint8_t { Run, Inventory, Rejected };

// What one JSON value is: a run document (into *run), an inventory
// document (into *inventory), or neither, with the reason in *why.
Kind readDocument(json::Value root, RunDocument *run, InventoryDocument *inventory, std::string *why);

// "YYYY-MM-DDTHH:MM:SSZ" with a real date and time of day.
bool isUtcTime(const std::string &t);

} // namespace report
