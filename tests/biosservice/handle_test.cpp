// The driver handle: how it is opened and what the two programs print.
#include <gtest/gtest.h>
#include <stdio.h>

#include "fake_bios.h"
#include "output_capture.h"

namespace {

// The request line must read the same for both programs, while the line showing the handle begins
// with each program's own word. The third case makes the open fail and expects the failed handle
// to be printed in the same place.
TEST(DriverHandle, OpensTheDeviceForWritingAndNamesItInEachProgramsWords)
{
    struct Case {
        BiosProgram program;
        bool fails;
        const char *second;
    } cases[] = {
        { BIOS_PROGRAM_TARVEX, false, " cmsrtns2 BIOSHandle==> 00001234\n" },
        { BIOS_PROGRAM_KESTA, false, "cmsrtns createfile BIOSHandle==> 00001234\n" },
        { BIOS_PROGRAM_KESTA, true, nullptr },
    };
    // The failed handle as %8.8lx shows it: 32 bits on Windows, more on a 64-bit host.
    char invalid[64];
    snprintf(invalid, sizeof invalid, "cmsrtns createfile BIOSHandle==> %8.8lx\n",
             (unsigned long)(uintptr_t)OS_INVALID_HANDLE);
    for (const Case &c : cases) {
        FakeBios bios;
        // The FakeBios constructor has already opened a handle, quietly and successfully; it is
        // dropped so that the open below is the one made with this case's settings.
        CloseBIOSHANDLE();
        bios.openFails = c.fails;
        biosSetProgram(c.program);
        biosSetVerbose(1);
        OutputCapture cap;
        OsHandle h = GetBIOSHANDLE();
        EXPECT_EQ(cap.text(), std::string("GetBIOSHANDLE==> Parms: \\\\.\\ViziRUd6a,  40000000, "
                                          "00000002, 00000003 \n") +
                                  (c.second ? c.second : invalid));
        EXPECT_EQ(bios.openPath, "\\\\.\\ViziRUd6a");
        EXPECT_EQ(bios.openAccess, 0x40000000u);
        EXPECT_EQ(bios.openShare, 2u);
        EXPECT_EQ(bios.openDisposition, 3u);
        EXPECT_EQ(h, biosHandle());
        EXPECT_EQ(h == OS_INVALID_HANDLE, c.fails);
        // Error 2 is what fakeOpen leaves behind when it is told to fail.
        if (c.fails) {
            EXPECT_EQ(biosLastError(), 2u);
        }
    }
}

TEST(DriverHandle, RequestsGoOutOnTheOpenedHandleAndCloseForgetsIt)
{
    FakeBios bios;
    OsHandle h = biosHandle();
    EXPECT_NE(h, OS_INVALID_HANDLE);
    uint8_t b = 0;
    SysServRdCmosByte(0x10, &b);
    CloseBIOSHANDLE();
    EXPECT_EQ(biosHandle(), OS_INVALID_HANDLE);
    // With the handle forgotten the request still goes out, carrying OS_INVALID_HANDLE; a read
    // must not reopen the device.
    SysServRdCmosByte(0x10, &b);
    ASSERT_EQ(bios.requests.size(), 2u);
    EXPECT_EQ(bios.requests[0].handle, h);
    EXPECT_EQ(bios.requests[1].handle, OS_INVALID_HANDLE);
    EXPECT_EQ(biosHandle(), OS_INVALID_HANDLE);
    CloseBIOSHANDLE(); // twice is harmless
    EXPECT_EQ(biosHandle(), OS_INVALID_HANDLE);
}

} // namespace
