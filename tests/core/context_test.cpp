#include <gtest/gtest.h>

#include <thread>

#include "test_support.h"
#include "zw/core/context.h"
#include "zw/core/log.h"

using namespace zw;

TEST(Context, NestedInitOnOneThreadOnlyCounts) {
    context_init();
    context_init();
    EXPECT_EQ(get_context().ref_count.load(), 2u);
    context_term();
    EXPECT_EQ(context_instance().ref_count.load(), 1u);
    EXPECT_NE(get_tls(), nullptr);
    context_term();
    EXPECT_EQ(context_instance().ref_count.load(), 0u);
}
