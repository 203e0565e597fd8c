// What the tarvex targets share: the definition file's name for a data
// file, and the promises of a run that must not touch the machine.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "fake_bios.h"

// vornel<id>.def for the build id the data file carries, as tarvex takes
// it; false when the file is refused first or its id is no name.
bool tarvexDefinitionName(const char *dataFile, char *name, size_t size);

// After a run without a device: no request reached the BIOS but the
// hashing of a new administrator password, a failed run left the data
// file as it was (`before`), and no temporary file is left.
void checkFileOnlyRun(int code, const FakeBios &machine, const char *dataFile, const std::string &before);
