// The scene self-tests of `--test`: none yet.
#include "zw/app/gui/scene_tests.h"

#include <cstdio>

namespace zw {

bool scene_run_tests(const char*) {
    std::printf("no scene self-tests in this build\n");
    std::fflush(stdout);
    return false;
}

}  // namespace zw
