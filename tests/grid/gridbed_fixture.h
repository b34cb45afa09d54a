// Tests on the multi-node test bed: node 0 in the test process, its children
// started by each test and taken down after it.
#pragma once

#include <gtest/gtest.h>

#include "gridbed.h"
#include "test_support.h"

namespace zwtest {

class BedTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        ASSERT_TRUE(gridbed_init(bed));
    }
    void TearDown() override {
        gridbed_term(bed);
        CoreTest::TearDown();
    }
    gridbed_t bed;
};

}  // namespace zwtest
