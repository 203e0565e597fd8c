// The sanitizers' settings of every fuzz target (ASAN_OPTIONS still wins).
//
// ASan keeps 256 MiB of freed memory from reuse by default, so the
// allocations of a run land on memory long out of the caches; with 64 MiB
// the tarvex-query targets run about a sixth faster. A use after free
// within one input, or within the last few hundred, is still caught.
extern "C" const char *__asan_default_options()
{
    return "quarantine_size_mb=64";
}
