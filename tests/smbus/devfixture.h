// Present devices with chosen hardware ids, added to and removed from the
// prefix through SetupAPI, so that chipset detection meets them under Wine.
#pragma once

#include <string>
#include <vector>

// Instance ids of fixture devices begin with this; removeTestDevices only
// ever removes those.
#define DEVFIXTURE_PREFIX "ROOT\\ZEBTEST\\"

// Adds a present device `ROOT\ZEBTEST\<tag>` with the given hardware ids
// (none: the device has no hardware-id property). 0 or a Windows error.
unsigned long addTestDevice(const std::string &tag, const std::vector<std::string> &hardwareIds);
// Removes every fixture device. 0 or the first Windows error.
unsigned long removeTestDevices(void);
