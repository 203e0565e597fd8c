// busgate_bench [CALLS] [BATCH]: calls per second of I2C_Block_Read and
// I2C_SendCommandThenRead (one byte) through busgate.dll, against a loop
// that sends the same request to \\.\ZEBI2C and writes the same two trace
// lines with the same yield, and against the bare DeviceIoControl. The
// ways are timed in batches of BATCH calls, interleaved in a shuffled
// order, so that the machine's drift falls on all of them alike. Run
// inside the Wine test bed, from the folder that holds busgate.dll:
//   tests/wine/testbed.sh run BUILD -- bash -c 'cd BUILD/smbus && $WINELOADER busgate_bench.exe'
#include "busgate_loader.h"
#include "devfixture.h"
#include "smbus_wire.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

static double now()
{
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

struct Way {
    const char *name;
    std::function<bool()> call;
    double seconds;
};

int main(int argc, char **argv)
{
    int calls = argc > 1 ? atoi(argv[1]) : 5000;
    int batch = argc > 2 ? atoi(argv[2]) : 100;
    if (calls < 1 || batch < 1)
        return 2;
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
    SmbBlockRequest block;
    memset(&block, 0, sizeof block);
    block.Header.Address = 0xAE;
    block.Header.Command = 0x20;
    block.Header.Length = 32;
    uint8_t shortRec[SMB_SHORT_RECORD_SIZE] = { 0xAE, 0x20, 0, 0, 1, 0, 0, 0 };
    DWORD got = 0;
    auto blockRead = [&] {
        return DeviceIoControl(dev, SMB_IOCTL_BLOCK_READ, &block, sizeof block, buf, 32, &got, NULL) != 0;
    };
    auto commandRead = [&] {
        return DeviceIoControl(dev, SMB_IOCTL_COMMAND_READ, shortRec, sizeof shortRec, buf, 1, &got,
                               NULL) != 0;
    };
    std::vector<Way> ways = {
        { "I2C_Block_Read", [&] { return api.I2C_Block_Read(0xAE, 0x20, buf, &len) == 0; }, 0 },
        { "loop, block read", [&] {
              OutputDebugStringA("SMB_DLL ===>>> I2C_Block_Read");
              bool ok = blockRead();
              Sleep(0);
              OutputDebugStringA("SMB_DLL <<<=== I2C_Block_Read returning success (0)");
              return ok;
          }, 0 },
        { "bare, block read", blockRead, 0 },
        { "I2C_SendCommandThenRead", [&] { return api.I2C_SendCommandThenRead(0xAE, 0x20, buf, 1) == 0; }, 0 },
        { "loop, command read", [&] {
              OutputDebugStringA("SMB_DLL ===>>> I2C_SendCommandThenRead");
              bool ok = commandRead();
              Sleep(0);
              OutputDebugStringA("SMB_DLL <<<=== I2C_SendCommandThenRead returning success (0)");
              return ok;
          }, 0 },
        { "bare, command read", commandRead, 0 },
    };
    std::vector<size_t> order(ways.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::mt19937 shuffle(12345);
    int done = 0;
    while (done < calls) {
        int n = std::min(batch, calls - done);
        std::shuffle(order.begin(), order.end(), shuffle);
        for (size_t w : order) {
            double t0 = now();
            for (int i = 0; i < n; ++i)
                if (!ways[w].call()) {
                    fprintf(stderr, "%s: request failed (%lu)\n", ways[w].name, GetLastError());
                    return 1;
                }
            ways[w].seconds += now() - t0;
        }
        done += n;
    }
    CloseHandle(dev);

    printf("calls per way: %d, in shuffled batches of %d\n", calls, batch);
    for (const Way &w : ways)
        printf("%-26s %9.0f calls/s\n", w.name, calls / w.seconds);
    printf("I2C_Block_Read / loop with the same trace lines:          %.2fx the time\n",
           ways[0].seconds / ways[1].seconds);
    printf("I2C_SendCommandThenRead / loop with the same trace lines: %.2fx the time\n",
           ways[3].seconds / ways[4].seconds);
    printf("I2C_Block_Read / bare DeviceIoControl:                    %.2fx the time\n",
           ways[0].seconds / ways[2].seconds);
    api.I2C_Close();
    api.unload();
    removeTestDevices();
    return 0;
}
