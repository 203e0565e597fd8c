// A second (third, ...) user of busgate.dll for the cross-process tests.
//   busgate_client DLL STEP...
// Steps run in order: open, close, start, stop (the exports), read (one
// EEPROM byte at 0xAE), signal:NAME and wait:NAME (named events, for
// lock-step with the test), loop:N (N rounds of open, transfers, close),
// grab (take the library's named mutex and keep it).
// Exit code 0 when every step succeeded, else 10 + the failing step's index.
#include "busgate_loader.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int loopRounds(BusgateApi &api, int rounds)
{
    for (int r = 0; r < rounds; ++r) {
        if (!api.I2C_Open()) {
            fprintf(stderr, "round %d: open failed (%lu)\n", r, GetLastError());
            return 0;
        }
        for (int t = 0; t < 4; ++t) {
            uint8_t b[2] = { 0, 0 };
            uint32_t e = api.I2C_SendCommandThenRead(0xAE, 0x10 + t, b, 2);
            uint8_t blk[32];
            uint32_t n = 0;
            uint32_t e2 = api.I2C_Block_Read(0xAE, 0x20, blk, &n);
            if (e || e2 || b[0] != 0x10 + t || n != 32 || blk[0] != 0x20) {
                fprintf(stderr, "round %d: transfer failed (%lu, %lu)\n", r, (unsigned long)e,
                        (unsigned long)e2);
                return 0;
            }
        }
        api.I2C_Close();
    }
    return 1;
}

static HANDLE event(const char *name)
{
    return CreateEventA(NULL, TRUE, FALSE, name);
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    BusgateApi api;
    if (!api.load(argv[1])) {
        fprintf(stderr, "cannot load %s (%lu)\n", argv[1], GetLastError());
        return 3;
    }
    int failed = 0;
    for (int i = 2; i < argc && !failed; ++i) {
        const char *s = argv[i];
        bool ok = true;
        if (strcmp(s, "open") == 0) {
            ok = api.I2C_Open() == 1;
        } else if (strcmp(s, "close") == 0) {
            ok = api.I2C_Close() == 1;
        } else if (strcmp(s, "start") == 0) {
            ok = api.StartDriver() == 1;
        } else if (strcmp(s, "stop") == 0) {
            ok = api.StopDriver() == 1;
        } else if (strcmp(s, "read") == 0) {
            uint8_t b = 0;
            ok = api.I2C_SendCommandThenRead(0xAE, 0x42, &b, 1) == 0 && b == 0x42;
        } else if (strncmp(s, "signal:", 7) == 0) {
            HANDLE h = event(s + 7);
            ok = h && SetEvent(h);
        } else if (strncmp(s, "wait:", 5) == 0) {
            HANDLE h = event(s + 5);
            ok = h && WaitForSingleObject(h, 60000) == WAIT_OBJECT_0;
        } else if (strcmp(s, "grab") == 0) {
            HANDLE m = CreateMutexA(NULL, FALSE, "Zantor_DLL_Mutex_ZEBI2C");
            DWORD w = m ? WaitForSingleObject(m, 60000) : WAIT_FAILED;
            ok = w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
        } else if (strncmp(s, "loop:", 5) == 0) {
            ok = loopRounds(api, atoi(s + 5)) == 1;
        } else {
            ok = false;
        }
        if (!ok) {
            fprintf(stderr, "step %d (%s) failed, last error %lu\n", i - 2, s, GetLastError());
            failed = 10 + (i - 2);
        }
    }
    api.unload();
    return failed;
}
