// Test entry: every test process runs with a temporary HOME of its own, so no
// test ever reads or writes the real user's folders.
#include "test_support.h"

int main(int argc, char** argv) { return zwtest::run_tests(argc, argv); }
