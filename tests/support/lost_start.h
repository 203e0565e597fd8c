// Wine loses a process start now and then: CreateProcess fails with 1359
// (ERROR_INTERNAL_ERROR) although nothing is wrong with the program. A test
// that meets it, after its own retry, ends at once with an exit code of its
// own; run_test.sh runs such a test once more, and no other failure again.
#pragma once

#include <stdio.h>
#include <stdlib.h>

enum { LOST_START_EXIT_CODE = 75, LOST_START_ERROR = 1359 };

// Call with the last error of a launch that failed for good.
inline void exitOnLostStart(unsigned long error)
{
    if (error == LOST_START_ERROR) {
        fprintf(stderr, "lost process start (%lu): this test is run once more\n", error);
        fflush(stderr);
        _Exit(LOST_START_EXIT_CODE);
    }
}
