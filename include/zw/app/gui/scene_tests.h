// The scene self-tests of `--test`.
#pragma once

namespace zw {

// Runs the self-tests whose names match filter (all when null), printing one
// line per test; true when one failed.
bool scene_run_tests(const char* filter);

}  // namespace zw
