// A second (third, ...) user of busgate.dll for the cross-process tests.
//   busgate_client DLL STEP...
// Steps run in order: open, close, start, stop (the exports; stop? also
// takes a service some other user removed already), read (one
// EEPROM byte at 0xAE), signal:NAME and wait:NAME (named events, for
// lock-step with the test), loop:N (N rounds of open, transfers, close),
// grab (take the library's named mutex, as an administrator's busgate
// would make it, and keep it), sleep:MS, threads:N (N threads doing open,
// transfers and close at once: a transfer may meet another thread's close,
// 6, but nothing else), and the squatter's: squat:KIND (make
// Global\Zantor_DLL_KIND_ZEBI2C first, an event owned by another user and
// open to all; KIND User* takes all 128 user slots), squatlock:held and
// squatlock:closed (make the mutex first so, and take it; or with a DACL
// that admits no one).
// Exit code 0 when every step succeeded, else 10 + the failing step's index.
#include "busgate_loader.h"

#include <sddl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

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

// Security attributes from text; the descriptor is kept for the process's life.
static SECURITY_ATTRIBUTES *security(const char *sddl)
{
    SECURITY_ATTRIBUTES *sa = new SECURITY_ATTRIBUTES();
    sa->nLength = sizeof *sa;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                              &sa->lpSecurityDescriptor, NULL))
        return NULL;
    return sa;
}

// Another (non-administrator) user's objects: its own SID as owner.
static const char Stranger[] = "O:S-1-5-21-1-2-3-1001D:(A;;GA;;;WD)";
static const char NoOne[] = "O:S-1-5-21-1-2-3-1001D:";

static bool squat(const std::string &kind)
{
    bool ok = true;
    if (kind == "User*") {
        for (int i = 0; i < 128 && ok; ++i)
            ok = CreateEventA(security(Stranger), TRUE, FALSE,
                              ("Global\\Zantor_DLL_User_ZEBI2C_" + std::to_string(i)).c_str()) != NULL;
    } else {
        std::string name = "Global\\Zantor_DLL_" + kind + "_ZEBI2C";
        HANDLE h = CreateEventA(security(Stranger), TRUE, FALSE, name.c_str());
        // A flag the stranger set: a stop owed, by its word.
        ok = h && GetLastError() != ERROR_ALREADY_EXISTS && SetEvent(h);
    }
    return ok;
}

static DWORD WINAPI threadRounds(void *param)
{
    BusgateApi &api = *static_cast<BusgateApi *>(param);
    DWORD bad = 0;
    for (int round = 0; round < 4; ++round) {
        if (api.I2C_Open() != 1) {
            fprintf(stderr, "thread round %d: open failed (%lu)\n", round, GetLastError());
            bad++;
        }
        for (int t = 0; t < 3; ++t) {
            uint8_t b = 0;
            uint32_t e = api.I2C_SendCommandThenRead(0xAE, 0x42, &b, 1);
            if ((e != 0 && e != 6) || (e == 0 && b != 0x42)) {
                fprintf(stderr, "thread round %d: read gave %lu, 0x%02X\n", round, (unsigned long)e, b);
                bad++;
            }
        }
        api.I2C_Close();
    }
    return bad;
}

static bool threads(BusgateApi &api, int n)
{
    HANDLE t[16];
    n = n < 1 ? 1 : n > 16 ? 16 : n;
    for (int i = 0; i < n; ++i)
        t[i] = CreateThread(NULL, 0, threadRounds, &api, 0, NULL);
    bool ok = WaitForMultipleObjects(n, t, TRUE, 120000) == WAIT_OBJECT_0;
    for (int i = 0; i < n; ++i) {
        DWORD bad = 1;
        GetExitCodeThread(t[i], &bad);
        ok = ok && bad == 0;
        CloseHandle(t[i]);
    }
    return ok;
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
        } else if (strcmp(s, "stop?") == 0) {
            ok = api.StopDriver() == 1 || GetLastError() == 1060;
        } else if (strcmp(s, "read") == 0) {
            uint8_t b = 0;
            ok = api.I2C_SendCommandThenRead(0xAE, 0x42, &b, 1) == 0 && b == 0x42;
        } else if (strncmp(s, "signal:", 7) == 0) {
            HANDLE h = event(s + 7);
            ok = h && SetEvent(h);
        } else if (strncmp(s, "wait:", 5) == 0) {
            HANDLE h = event(s + 5);
            ok = h && WaitForSingleObject(h, 60000) == WAIT_OBJECT_0;
        } else if (strcmp(s, "grab") == 0 || strcmp(s, "squatlock:held") == 0) {
            const char *sddl = s[0] == 'g' ? "O:BAD:(A;;0x001F0001;;;BA)(A;;0x001F0001;;;SY)" : Stranger;
            HANDLE m = CreateMutexA(security(sddl), FALSE, "Global\\Zantor_DLL_Mutex_ZEBI2C");
            DWORD w = m ? WaitForSingleObject(m, 60000) : WAIT_FAILED;
            ok = w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
        } else if (strcmp(s, "squatlock:closed") == 0) {
            ok = CreateMutexA(security(NoOne), FALSE, "Global\\Zantor_DLL_Mutex_ZEBI2C") != NULL;
        } else if (strncmp(s, "squat:", 6) == 0) {
            ok = squat(s + 6);
        } else if (strncmp(s, "sleep:", 6) == 0) {
            Sleep(static_cast<DWORD>(atoi(s + 6)));
        } else if (strncmp(s, "threads:", 8) == 0) {
            ok = threads(api, atoi(s + 8));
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
