// The CMOS requests of one changing tarvex run, made through the BIOS
// service library as kesta makes them: 240 reads (the capture), 240 reads
// (the update's copy for undoing a failed write) and 240 writes of the
// bytes just read, so the machine is left as it was. Prints the fastest of
// ROUNDS in milliseconds.
//   bench_cmos_requests ROUNDS
// Run it while nothing else uses the machine.
#include <stdio.h>
#include <stdlib.h>

#include <windows.h>

#include "biosservice.h"

namespace {

const uint16_t kFirstWritten = 0x10;

double now()
{
    static LARGE_INTEGER frequency;
    LARGE_INTEGER t;
    if (!frequency.QuadPart)
        QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart * 1e3 / (double)frequency.QuadPart;
}

bool requests()
{
    uint8_t image[CMOS_SIZE], before[CMOS_SIZE];
    for (uint16_t loc = kFirstWritten; loc < CMOS_SIZE; loc++)
        if (!SysServRdCmosByte(loc, &image[loc]))
            return false;
    for (uint16_t loc = kFirstWritten; loc < CMOS_SIZE; loc++)
        if (!SysServRdCmosByte(loc, &before[loc]))
            return false;
    for (uint16_t loc = kFirstWritten; loc < CMOS_SIZE; loc++)
        if (!SysServWtCmosByte(loc, &before[loc]))
            return false;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc == 2 ? atoi(argv[1]) : 0;
    if (rounds < 1) {
        fprintf(stderr, "usage: bench_cmos_requests ROUNDS\n");
        return 2;
    }
    if (GetBIOSHANDLE() == OS_INVALID_HANDLE) {
        fprintf(stderr, "bench_cmos_requests: no BIOS driver (error %lu)\n", (unsigned long)biosLastError());
        return 1;
    }
    double best = -1;
    for (int r = 0; r < rounds; r++) {
        double t0 = now();
        if (!requests()) {
            fprintf(stderr, "bench_cmos_requests: a CMOS request failed (error %lu)\n",
                    (unsigned long)biosLastError());
            CloseBIOSHANDLE();
            return 1;
        }
        double t = now() - t0;
        if (best < 0 || t < best)
            best = t;
    }
    CloseBIOSHANDLE();
    printf("%.3f\n", best);
    return 0;
}
