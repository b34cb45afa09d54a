// Version stamps.
#include <gtest/gtest.h>

#include "test_support.h"
#include "zw/core/version.h"

using namespace zw;

TEST(Version, IdsCountFromOneEveryRunAndRevisionsCountChanges) {
    // The core takes ids of its own while it starts (the options it binds), the
    // same number every run: the first id handed out here is the same each run.
    u64 first_id = 0;
    for (int run = 0; run < 2; ++run) {
        context_init();
        version_t a, b;
        version_init(a);
        version_init(b);
        EXPECT_FALSE(version_is_valid(a));
        version_new(a);
        if (run == 0) first_id = a.id;
        EXPECT_GE(a.id, 1u);
        EXPECT_EQ(a.id, first_id);
        EXPECT_EQ(a.revision, 1u);
        version_new(b);
        EXPECT_EQ(b.id, a.id + 1);

        version_t seen;
        version_init(seen);
        EXPECT_TRUE(version_update(seen, a));
        EXPECT_FALSE(version_update(seen, a));
        version_increment(a);
        EXPECT_EQ(a.revision, 2u);
        EXPECT_TRUE(version_ne(seen, a));
        EXPECT_TRUE(version_update(seen, a));
        EXPECT_TRUE(version_eq(seen, a));

        version_reset(seen);
        EXPECT_FALSE(version_is_valid(seen));
        EXPECT_TRUE(version_ne(seen, a));
        context_term();
    }
}
