// Failed internal checks: a fixed report to standard output and the log, then go on.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "zw/core/debug.h"
#include "zw/core/memory.h"

using namespace zw;
using DebugTest = zwtest::CoreTest;

TEST_F(DebugTest, EachFailureReportsOnceAndExecutionGoesOn) {
    zwtest::StdoutCapture out;
    int passes = 0;
    for (int i = 0; i < 3; ++i) {
        zw_ASSERT(i < 1);
        ++passes;
    }
    std::string text = out.take();
    EXPECT_EQ(passes, 3);
    const std::string report = std::string(__FILE__) + ":";
    // raw report on standard output, then the log line with its prefix
    size_t count = 0;
    for (size_t pos = 0; (pos = text.find(": ASSERT: i < 1\n", pos)) != std::string::npos; ++pos) ++count;
    EXPECT_EQ(count, 4u);  // two failures, each printed and logged
    EXPECT_NE(text.find(report), std::string::npos);
    EXPECT_NE(text.find("Error:  0] " + report), std::string::npos);
}

TEST_F(DebugTest, ReportsAreConstantRecords) {
    // No allocation is needed to report: the number of live blocks stays the same.
    const u32 blocks = context_instance().memory.num_blocks;
    zwtest::StdoutCapture out;
    zw_ASSERT(blocks == 0xFFFFFFFF);
    out.take();
    EXPECT_EQ(context_instance().memory.num_blocks, blocks);
}
