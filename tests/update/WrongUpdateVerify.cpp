// A signature-check library that loads like the real one but lacks its one function: what a
// stale or foreign library beside the program looks like to the loader.
extern "C" __attribute__((visibility("default"))) int rt_update_verify_version()
{
    return 0;
}
