/*
 * Passes the command line to kestaMain, whose result becomes the process exit code.
 */
#include "kesta.h"

int main(int argc, char **argv)
{
    return kestaMain(argc, argv);
}
