// The fleet as the documents show it: one entry per machine with its
// newest run document, its newest inventory document and its newest
// inventory document with a /check, and what could not be read.
//
// A machine is known by its SMBIOS UUID, else its serial number, else its
// host name; a placeholder value (all zeros, "To Be Filled By O.E.M.", ...)
// falls through to the next. A schemaVersion 1 inventory document carries
// none of them: its file is its machine. Documents about a data file (a
// file-only run, tarvex-query /file) describe no machine and are counted
// apart.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "documents.h"

namespace report {

// Where a document came from; `order` is the reading order, which breaks
// ties between documents of one time.
struct Origin {
    std::string file;
    uint32_t line = 0; // JSON Lines: the line; 0: the whole file
    uint64_t order = 0;
};

struct Unread {
    std::string file;
    uint32_t line = 0;
    std::string reason;
};

enum class KeyKind : uint8_t { Uuid, Serial, Host, File };
const char *keyKindName(KeyKind k);

struct Machine {
    KeyKind keyKind = KeyKind::Host;
    std::string key; // the UUID, serial number, host name (upper case) or file

    bool hasRun = false;
    RunDocument run;
    Origin runFrom;
    bool hasInventory = false;
    InventoryDocument inventory;
    Origin inventoryFrom;
    bool hasCheck = false;
    InventoryDocument check;
    Origin checkFrom;
};

enum class Compliance : uint8_t { Compliant, Drifting, NotJudged };

// What the newest documents of a machine say.
struct MachineView {
    std::string hostName, build, biosVersion;
    MachineFacts facts;           // from the newest document that has them
    Compliance compliance = Compliance::NotJudged;
    Tristate passwordInstalled = Tristate::Unknown;
    bool failed = false;          // the newest run's outcome is neither changed nor unchanged
    bool settingsNotRead = false; // the newest inventory read no settings (a password)
    bool unknownBuild = false;    // no definition file for the machine's build
};
MachineView viewOf(const Machine &m);

class Fleet {
public:
    void addRun(RunDocument &&d, const Origin &from);
    void addInventory(InventoryDocument &&d, const Origin &from);
    void addUnread(Unread u) { unread_.push_back(std::move(u)); }
    // A host-name-only machine joins the one machine of a UUID or serial
    // number that has the same host name, then the machines are sorted.
    void finish();

    const std::vector<Machine> &machines() const { return machines_; }
    const std::vector<Unread> &unread() const { return unread_; }
    uint64_t runDocuments() const { return runs_; }
    uint64_t inventoryDocuments() const { return inventories_; }
    uint64_t dataFileDocuments() const { return dataFile_; }

private:
    Machine &machineFor(KeyKind kind, const std::string &key);
    std::vector<Machine> machines_;
    std::map<std::string, size_t> index_; // kind and key -> machines_
    std::vector<Unread> unread_;
    uint64_t runs_ = 0, inventories_ = 0, dataFile_ = 0;
};

// The key a document's identity gives, placeholders passed over; false
// when it has none (no UUID, serial number or host name).
bool identityKey(const MachineFacts *facts, const std::string &hostName, KeyKind *kind, std::string *key);

} // namespace report
