#include "machine_facts.h"

#include <stdio.h>
#include <string.h>

#include "biosservice.h"
#include "os.h"
#include "tv_common.h"

namespace {

// A text as a document carries it: printable ASCII (anything else '?'),
// the blanks around it dropped.
std::string plainText(const char *text)
{
    std::string s;
    for (const char *c = text; *c; c++)
        s += (*c >= 0x20 && *c < 0x7F) ? *c : '?';
    size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

} // namespace

std::string uuidText(const uint8_t u[16])
{
    bool zeros = true, ones = true;
    for (int i = 0; i < 16; i++) {
        zeros = zeros && u[i] == 0x00;
        ones = ones && u[i] == 0xFF;
    }
    if (zeros || ones)
        return "";
    char text[37];
    snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", u[3], u[2],
             u[1], u[0], u[5], u[4], u[7], u[6], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
    return text;
}

bool placeholderSerial(const std::string &serial)
{
    static const char *const placeholders[] = {
        "To Be Filled By O.E.M.", "To Be Filled By OEM", "Default string", "System Serial Number",
        "Chassis Serial Number",  "Serial Number",       "Not Specified",  "Not Applicable",
        "None",                   "N/A",                 "OEM",            "123456789",
        "0123456789",             "1234567890",          "Invalid",        "Unknown",
    };
    if (serial.find_first_not_of("0 ") == std::string::npos)
        return true;
    for (const char *p : placeholders)
        if (sameText(serial.c_str(), p))
            return true;
    return false;
}

MachineFacts readMachineFacts()
{
    MachineFacts f;
    char version[SMBIOS_BUFFER_SIZE];
    if (getBIOSVersion(version, sizeof version)) {
        f.biosVersion = plainText(version);
        f.buildId = f.biosVersion.substr(0, 2);
    }
    BiosSystemInfo info;
    if (getSystemInformation(&info)) {
        f.manufacturer = plainText(info.manufacturer);
        f.productName = plainText(info.productName);
        f.serialNumber = plainText(info.serialNumber);
        if (placeholderSerial(f.serialNumber))
            f.serialNumber.clear();
        if (info.haveUuid)
            f.uuid = uuidText(info.uuid);
    }
    return f;
}

Json machineFactsJson(const MachineFacts &f)
{
    Json m = Json::object();
    const std::pair<const char *, const std::string *> members[] = {
        { "buildId", &f.buildId },           { "biosVersion", &f.biosVersion },
        { "manufacturer", &f.manufacturer }, { "productName", &f.productName },
        { "serialNumber", &f.serialNumber }, { "uuid", &f.uuid },
    };
    for (const auto &member : members)
        if (!member.second->empty())
            m[member.first] = *member.second;
    return m;
}

std::string computerName()
{
    char name[256] = "";
    osComputerName(name, sizeof name);
    return plainText(name);
}
