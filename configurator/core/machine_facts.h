// What the documents of both programs say of the machine they ran on and
// of their run: the machine's identity from SMBIOS and the computer's name.
#pragma once

#include <stdint.h>

#include <string>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

// Each member "" when the machine does not give it.
struct MachineFacts {
    std::string buildId, biosVersion;
    std::string manufacturer, productName, serialNumber, uuid;
};

// Read through the open driver: the BIOS version (its first two
// characters the build id) and the System Information structure.
MachineFacts readMachineFacts();
// The machine object of the documents: only the members it has.
Json machineFactsJson(const MachineFacts &facts);

// The UUID as Windows shows it: the first three fields read little-endian,
// upper-case hexadecimal. "" for all 00 or all FF, which say "none".
std::string uuidText(const uint8_t uuid[16]);
// A serial number that names no machine: blank, only zeros, or one of the
// texts boards ship with unfilled ("To Be Filled By O.E.M.", ...).
bool placeholderSerial(const std::string &serial);

// The computer's name, "" when it cannot be had.
std::string computerName();
