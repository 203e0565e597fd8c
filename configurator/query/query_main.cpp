#include "query_run.h"

int main(int argc, char **argv) { return queryMain(argc, argv); }
