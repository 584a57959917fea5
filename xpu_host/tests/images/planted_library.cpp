// A library planted under a kernel image's name where the runtime must never look for one.
#include <cstdio>

__attribute__((constructor)) static void announce() { std::puts("the planted library ran"); }
