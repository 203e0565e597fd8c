// busgate_bench [ROUNDS]: calls per second of I2C_Block_Read and
// I2C_SendCommandThenRead (one byte) through busgate.dll, against a bare
// DeviceIoControl loop sending the same requests to \\.\ZEBI2C, with the
// library's trace lines on. Run inside the Wine test bed, from the folder
// that holds busgate.dll:
//   tests/wine/testbed.sh run BUILD -- bash -c 'cd BUILD/smbus && $WINELOADER busgate_bench.exe'
#include "busgate_loader.h"
#include "devfixture.h"
#include "smbus_wire.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static double now()
{
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

template <typename F> static double perSecond(int rounds, F call)
{
    double t0 = now();
    for (int i = 0; i < rounds; ++i)
        if (!call()) {
            fprintf(stderr, "request %d failed (%lu)\n", i, GetLastError());
            exit(1);
        }
    return rounds / (now() - t0);
}

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 5000;
    removeTestDevices();
    if (addTestDevice("bench", { "PCI\\VEN_8086&DEV_24D3" }) != 0)
        return 1;
    BusgateApi api;
    if (!api.load("busgate.dll") || !api.I2C_Open()) {
        fprintf(stderr, "cannot open busgate (%lu)\n", GetLastError());
        return 1;
    }
    HANDLE dev = CreateFileA(SMB_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (dev == INVALID_HANDLE_VALUE)
        return 1;

    uint8_t buf[32];
    uint32_t len = 0;
    double libBlock = perSecond(rounds, [&] { return api.I2C_Block_Read(0xAE, 0x20, buf, &len) == 0; });
    double libCmd = perSecond(rounds, [&] { return api.I2C_SendCommandThenRead(0xAE, 0x20, buf, 1) == 0; });

    SmbBlockRequest block;
    memset(&block, 0, sizeof block);
    block.Header.Address = 0xAE;
    block.Header.Command = 0x20;
    block.Header.Length = 32;
    uint8_t shortRec[SMB_SHORT_RECORD_SIZE] = { 0xAE, 0x20, 0, 0, 1, 0, 0, 0 };
    DWORD got = 0;
    double bareBlock = perSecond(rounds, [&] {
        return DeviceIoControl(dev, SMB_IOCTL_BLOCK_READ, &block, sizeof block, buf, 32, &got, NULL) != 0;
    });
    double bareCmd = perSecond(rounds, [&] {
        return DeviceIoControl(dev, SMB_IOCTL_COMMAND_READ, shortRec, sizeof shortRec, buf, 1, &got, NULL) != 0;
    });
    // The floor for any library that writes its two trace lines and yields.
    double floorBlock = perSecond(rounds, [&] {
        OutputDebugStringA("SMB_DLL ===>>> I2C_Block_Read");
        BOOL ok = DeviceIoControl(dev, SMB_IOCTL_BLOCK_READ, &block, sizeof block, buf, 32, &got, NULL);
        Sleep(0);
        OutputDebugStringA("SMB_DLL <<<=== I2C_Block_Read returning success (0)");
        return ok != 0;
    });
    CloseHandle(dev);

    printf("rounds per test: %d\n", rounds);
    printf("I2C_Block_Read          %9.0f calls/s   bare DeviceIoControl %9.0f/s   bare/library %.2fx\n",
           libBlock, bareBlock, bareBlock / libBlock);
    printf("bare DeviceIoControl + 2 trace lines + yield %9.0f/s   bare/that %.2fx\n", floorBlock,
           bareBlock / floorBlock);
    printf("I2C_SendCommandThenRead %9.0f calls/s   bare DeviceIoControl %9.0f/s   bare/library %.2fx\n",
           libCmd, bareCmd, bareCmd / libCmd);
    api.I2C_Close();
    api.unload();
    removeTestDevices();
    return 0;
}
