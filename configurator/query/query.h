// tarvex-query's making of the readings: the listing (a control file that
// replays what the selections hold), the drift between the capture and
// what a control file would make of it, and the password commands a check
// passes over.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "change_set.h"
#include "commands.h"
#include "data_file.h"
#include "reading.h"

// The control-file lines of the listing, in definition-file order, each
// without its line end; on `unmatched` the "name: no setting matches 0x.."
// lines, and on `notCarried` the boot-sequence entries a replay would not
// set.
struct Listing {
    std::vector<std::string> lines;
    std::vector<std::string> unmatched;
    std::vector<std::string> notCarried;
    int tokens = 0;

    // Every line with its line end, as the listing is written.
    std::string text() const;
};
Listing makeListing(const SelectionSet &set, const std::vector<Reading> &now, const CmosBuffers &buf);

// One selection (or loose bits) that a control file would change.
struct Drift {
    std::string name;
    std::string current, wanted;
    bool sequence = false;  // a boot sequence: its words, blank-separated
};
// What differs between two states of the buffers, selection by selection,
// then the bits no selection stands for.
std::vector<Drift> compareStates(const SelectionSet &set, const CmosBuffers &now, const CmosBuffers &wanted);
// The drift of a check: nothing when the change set changes nothing, else
// the states before (`now`) and after it (`wanted`) compared.
std::vector<Drift> driftOf(const SelectionSet &set, const ChangeSet &changes, const CmosBuffers &now,
                           const CmosBuffers &wanted);

// The commands with every password command that `items` accepts taken
// out; `passedOver` counts the commands taken out. A password command the
// definition lacks stays, so that the evaluation refuses it as tarvex does.
CommandList withoutPasswordCommands(const ItemList &items, const CommandList &commands, int &passedOver);
