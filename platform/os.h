// The few operating-system services the programs need beyond standard C:
// one key from the console, starting a program and waiting for it, and
// replacing a file in one step.
#pragma once

#include <stdint.h>

// One key press without echo. Returns -1 at once when there is no console
// to read from (input redirected or no console at all), so that a key wait
// never blocks or spins an unattended run.
int osWaitKey(void);

// Starts `program` from the current directory (no search path) with argv
// (argv[0] is the program name, argv[argc] is ignored) and the inherited
// environment, and waits for it. Returns 0 and the exit code, or -1 when it
// could not be started.
int osRunProgram(const char *program, const char *const *argv, int argc, uint32_t *exitCode);

// Replaces `dest` by `tmp` (same folder) so that readers see either the old
// or the new file. Returns 0 on success; on failure both files are left.
int osReplaceFile(const char *tmp, const char *dest);
