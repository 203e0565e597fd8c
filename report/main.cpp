/*
 * Hands the command line to reportMain and returns its exit code.
 */
#include "report_run.h"

int main(int argc, char **argv) { return reportMain(argc, argv); }
