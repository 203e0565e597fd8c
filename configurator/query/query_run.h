// tarvex-query: the companion that reads what tarvex writes.
#pragma once

// The whole run; returns the exit code: 0, 2 for drift under /check, 9
// without the BIOS service driver when the machine is to be read, 1 for
// every other failure.
int queryMain(int argc, char **argv);
