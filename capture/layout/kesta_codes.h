// kesta's return codes, the one table both programs read: kesta ends with
// them, tarvex turns them into its numbered messages.
#pragma once

// The usage page lists all but 10 and 12; 5 and 8 are listed but never
// returned.
enum KestaCode {
    KESTA_OK = 0,
    KESTA_BAD_COMMAND_LINE = 1,
    KESTA_NOT_THIS_MACHINE = 2,
    KESTA_WRONG_BIOS_LEVEL = 3,
    KESTA_FILE_FAILED = 4,
    KESTA_NOT_OUR_FILE = 6,
    KESTA_SECURE_READ_FAILED = 7,
    KESTA_PASSWORD = 9,
    KESTA_NO_BIOS_ID = 10,
    KESTA_UPDATE_FAILED = 12,
    // Another run held the machine for the whole wait; nothing was touched.
    KESTA_MACHINE_BUSY = 13,
    // A failed update could not set CMOS back: it is not as it was.
    KESTA_PARTLY_WRITTEN = 14,
    // The update file's new-password area (CMOS B8-C3) is not empty and no
    // /newpap was given: the BIOS would install a password nobody asked
    // for. Nothing was written.
    KESTA_STRAY_NEW_PASSWORD = 15
};

// What tarvex says for the codes of kesta's own that an older definition
// file has no message for. NULL for every other code.
inline const char *kestaCodeText(long long code)
{
    switch (code) {
    case KESTA_MACHINE_BUSY:
        return "Another run holds the machine: its CMOS is read or written by another program now.";
    case KESTA_PARTLY_WRITTEN:
        return "The update failed and CMOS was left partly written: it is not as it was. If password "
               "settings are among the locations, neither the old nor the new administrator password may "
               "open the BIOS; the way back is the board's CMOS-clear procedure.";
    case KESTA_STRAY_NEW_PASSWORD:
        return "The data file asks the BIOS for a new administrator password (its CMOS B8-C3 are not empty) "
               "that no command gave: nothing was written.";
    default:
        return nullptr;
    }
}
