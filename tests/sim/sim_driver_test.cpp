// The simulated BIOS driver under the real service manager, as a service of
// its own name: the driver names its device after its service, so this
// instance (\\.\ViziRUd6aLife) runs beside the test bed's ViziRUd6a.
#include "bios_wire.h"
#include "control.h"
#include "bios/model.h"
#include "service.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const char kService[] = "ViziRUd6aLife";
const char kDevice[] = "\\\\.\\ViziRUd6aLife";

// The build tree as Wine sees it: Z: is the root.
std::string driverFile()
{
    std::string p = "Z:" SIM_DRIVER_FILE;
    for (char &c : p)
        if (c == '/')
            c = '\\';
    return p;
}

bool readCmos(HANDLE h, unsigned loc, uint8_t *value)
{
    CmosRequest rq = { static_cast<uint8_t>(loc < 0x80 ? 0x74 : 0x76), static_cast<uint8_t>(loc < 0x80 ? 0x75 : 0x77),
                       static_cast<uint8_t>(loc & 0x7F), 0, 1 };
    DWORD got = 0;
    return DeviceIoControl(h, BIOS_IOCTL_READ_CMOS, &rq, sizeof rq, value, 1, &got, NULL) && got == 1;
}

} // namespace

TEST(SimService, InstallStartUseStopDelete)
{
    // A leftover of an interrupted run would make every step below fail.
    simServiceStop(kService);
    simServiceDelete(kService);

    ASSERT_EQ(simServiceInstall(kService, driverFile().c_str()), 0u);
    EXPECT_EQ(simServiceInstall(kService, driverFile().c_str()), 1073u) << "ERROR_SERVICE_EXISTS";
    EXPECT_EQ(simServiceStop(kService), 1062u) << "ERROR_SERVICE_NOT_ACTIVE";
    ASSERT_EQ(simServiceStart(kService), 0u);
    EXPECT_EQ(simServiceStart(kService), 1056u) << "ERROR_SERVICE_ALREADY_RUNNING";

    HANDLE h = CreateFileA(kDevice, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    SimMachine def;
    simMachineDefault(&def);
    uint8_t v = 0;
    EXPECT_TRUE(readCmos(h, 0x10, &v));
    EXPECT_EQ(v, def.cmos[0x10]);
    EXPECT_TRUE(readCmos(h, 0x9F, &v));
    EXPECT_EQ(v, def.cmos[0x9F]);
    CmosRequest bad = { 0x74, 0x77, 0, 0, 1 };
    DWORD got = 0;
    EXPECT_FALSE(DeviceIoControl(h, BIOS_IOCTL_READ_CMOS, &bad, sizeof bad, &v, 1, &got, NULL));
    EXPECT_EQ(GetLastError(), 87u);

    EXPECT_EQ(simServiceStop(kService), 0u);
    EXPECT_FALSE(readCmos(h, 0x10, &v)) << "the driver is gone";
    CloseHandle(h);
    EXPECT_EQ(simServiceDelete(kService), 0u);
    EXPECT_EQ(simServiceStart(kService), 1060u) << "ERROR_SERVICE_DOES_NOT_EXIST";
    EXPECT_EQ(simServiceDelete(kService), 1060u);
}

// The test bed's own instance: the control path and a security request
// whose answer comes back in the driver's one system buffer.
TEST(SimDriver, ControlPathAndUpdateThroughTheDevice)
{
    ASSERT_EQ(simControlLoad("bios 7QWINE-0001\ncmos 60 AB\nfault refuse read-cmos 2\n"), 0);
    EXPECT_EQ(simControlLoad("cmos 60 AB\nnonsense\n"), 2);

    HANDLE h = CreateFileA(BIOS_DEVICE_PATH, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    uint8_t v = 0;
    EXPECT_TRUE(readCmos(h, 0x60, &v));
    EXPECT_EQ(v, 0xAB);
    EXPECT_FALSE(readCmos(h, 0x60, &v));
    EXPECT_EQ(GetLastError(), 31u) << "a refused request";

    uint8_t in[SMI_SECURITY_IN_SIZE] = {}, out[SMI_SECURITY_OUT_SIZE] = {};
    SmiBuffer r = {};
    r.EAX = SMI_FUNCTION_WORD(SMI_FN_UPDATE);
    r.EDX = SMI_COMMAND_PORT;
    r.OutputBufferFlag = 3;
    r.BufferSize = SECURITY_IMAGE_SIZE;
    std::memcpy(in, &r, sizeof r);
    uint8_t codes[12] = { 0x1E, 0x30 };
    uint8_t flipped[12];
    std::memcpy(flipped, codes, 12);
    simFlipNibbles(flipped, 12);
    std::memcpy(in + SMI_HEADER_SIZE + SIM_PAP_REQUEST, flipped, 7);
    uint32_t eax[2];
    for (int i = 0; i < 2; i++) {
        DWORD got = 0;
        ASSERT_TRUE(DeviceIoControl(h, BIOS_IOCTL_SMI, in, sizeof in, out, sizeof out, &got, NULL));
        EXPECT_EQ(got, SMI_SECURITY_IN_SIZE);
        std::memcpy(&eax[i], out, 4);
    }
    EXPECT_EQ(eax[0], 0u);
    EXPECT_EQ(eax[1] & 4u, 4u) << "one update per boot";
    uint8_t stored[7];
    simStoredForm(codes, 2, stored);
    // The second answer is the refused one: the image as sent.
    EXPECT_EQ(out[SMI_HEADER_SIZE + SIM_PAP_REQUEST], flipped[0]);
    CloseHandle(h);

    SimSnapshot s;
    ASSERT_EQ(simControlSnapshot(&s), 0);
    EXPECT_STREQ(s.biosVersion, "7QWINE-0001");
    EXPECT_EQ(s.updatesThisBoot, 1u);
    EXPECT_FALSE(s.passwordInstalled) << "the update does not write CMOS";
    ASSERT_EQ(simControlRestart(), 0);
    ASSERT_EQ(simControlSnapshot(&s), 0);
    EXPECT_EQ(s.updatesThisBoot, 0u);

    // First answer again, after the restart: the stored form comes back.
    h = CreateFileA(BIOS_DEVICE_PATH, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    DWORD got = 0;
    ASSERT_TRUE(DeviceIoControl(h, BIOS_IOCTL_SMI, in, sizeof in, out, sizeof out, &got, NULL));
    EXPECT_EQ(0, std::memcmp(out + SMI_HEADER_SIZE + SIM_PAP_LOCATION, stored, 7));
    EXPECT_EQ(out[SMI_HEADER_SIZE + SIM_PAP_REQUEST], 0);
    CloseHandle(h);
    ASSERT_EQ(simControlLoad(NULL), 0);
}
