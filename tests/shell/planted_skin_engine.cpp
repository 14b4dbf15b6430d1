// A foreign library left where the skin engine goes: loading it sets an environment
// variable, which the tests look for.

#include <cstdlib>

__attribute__((constructor)) static void announceLoading() { ::setenv("TUNEBASKET_PLANTED_ENGINE_LOADED", "1", 1); }

extern "C" int SkinH_AttachEx(const char*, const char*) { return 42; }
