// Arrays, hash tables and task trackers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "zw/core/inline/hashtable.h"
#include "zw/core/inline/task.h"

using namespace zw;
using ContainersTest = zwtest::CoreTest;

namespace zw {
struct named_t {
    string_t name;
    int value;
};
// Overload for named_t, kept in the namespace of its type so that argument-dependent lookup finds
// it from the container templates.
inline const string_t& array_key(const named_t& n) { return n.name; }
// The id is the key; value only tells elements with equal ids apart in the checks.
struct counted_t {
    u32 id;
    int value;
};
// Widens the id to u64, the type in which the tests pass numeric keys to array_find.
inline u64 array_key(const counted_t& c) { return c.id; }
}  // namespace zw

namespace {
std::vector<u32> values(const array_t<u32>& a) { return std::vector<u32>(begin(a), end(a)); }
}  // namespace

TEST_F(ContainersTest, ArraySortednessFollowsInserts) {
    array_t<u32> a;
    array_init(a);
    // Starts at 99 so that the check for 0 proves array_find writes the index even when it finds
    // nothing.
    u64 index = 99;
    EXPECT_FALSE(array_find(a, u64(5), index));
    EXPECT_EQ(index, 0u);
    array_append(a, 3u);
    EXPECT_TRUE(a.is_sorted);
    // A 1 after the 3 breaks the order, and the flag must drop. Appending 2 afterwards keeps the
    // elements in insertion order: 3, 1, 2.
    array_append(a, 1u);
    EXPECT_FALSE(a.is_sorted);
    array_append(a, 2u);
    EXPECT_EQ(values(a), (std::vector<u32>{3, 1, 2}));
    // Removes three elements from index 0. The emptied array counts as sorted again, which
    // array_find further down asserts.
    ASSERT_TRUE(array_remove(a, 0, 3));
    EXPECT_TRUE(a.is_sorted);

    for (u32 v : {1u, 3u}) array_insort(a, v);
    // On a miss the index is the place where the key would go: 2 belongs between 1 and 3, so it is
    // 1.
    EXPECT_FALSE(array_find(a, u64(2), index));
    EXPECT_EQ(index, 1u);
    // Removing zero elements succeeds and leaves the size at 2.
    EXPECT_TRUE(array_remove(a, 1, 0));
    EXPECT_EQ(array_size(a), 2u);
    array_term(a);
}

TEST_F(ContainersTest, InsortPutsEqualKeysInFront) {
    array_t<counted_t> a;
    array_init(a);
    array_insort(a, counted_t{5, 1});
    array_insort(a, counted_t{2, 2});
    array_insort(a, counted_t{5, 3});
    ASSERT_EQ(array_size(a), 3u);
    EXPECT_EQ(array_get(a, 0).id, 2u);
    EXPECT_EQ(array_get(a, 1).value, 3);  // the newer 5 goes before the older one
    EXPECT_EQ(array_get(a, 2).value, 1);
    EXPECT_TRUE(a.is_sorted);

    zwtest::StdoutCapture out;
    u64 index;
    // Index 7 lies beyond the three elements. The assertion is printed and the test runs on, so
    // both broken preconditions can be checked in one capture.
    array_get(a, 7);
    // The elements are still in order; clearing the flag by hand shows that array_find goes by the
    // flag and not by the contents.
    a.is_sorted = false;
    array_find(a, u64(2), index);
    std::string text = out.take();
    EXPECT_NE(text.find(": ASSERT: index < obj.size\n"), std::string::npos);
    EXPECT_NE(text.find(": ASSERT: obj.is_sorted\n"), std::string::npos);
    array_term(a);
}

TEST_F(ContainersTest, HashTableBucketsByFarmHashAndValue) {
    hashtable_t<named_t> ht;
    hashtable_init(ht);
    EXPECT_EQ(array_size(ht.buckets), 100u);

    // find two keys that collide mod 100 and insert them out of order
    std::vector<std::string> keys;
    std::string first = "key-0";
    // Tries key-1, key-2 and so on until one falls into the same bucket as key-0. The later key is
    // put first in the list, so the bucket has to reorder them.
    for (int i = 1; keys.empty(); ++i) {
        std::string k = "key-" + std::to_string(i);
        string_scope_t a(first.c_str()), b(k.c_str());
        if (string_hash(a) % 100 == string_hash(b) % 100) keys = {k, first};
    }
    std::vector<string_scope_t*> names;
    for (auto& k : keys) {
        // Held by pointer, so the strings stay where they are while the vector grows. They are
        // deleted only after hashtable_term, once the table no longer holds elements made from
        // them.
        names.push_back(new string_scope_t(k.c_str()));
        named_t* stored = nullptr;
        // The size of names serves as the value, so the first key gets 1 and the second gets 2.
        EXPECT_TRUE(hashtable_insert(ht, named_t{names.back()->s, int(names.size())}, stored));
        EXPECT_EQ(stored->value, int(names.size()));
    }
    const array_t<named_t>& bucket = array_get(ht.buckets, string_hash(names[0]->s) % 100);
    ASSERT_EQ(array_size(bucket), 2u);
    EXPECT_LT(string_compare(array_get(bucket, 0).name, array_get(bucket, 1).name), 0);
    EXPECT_TRUE(bucket.is_sorted);

    named_t* present = nullptr;
    // A duplicate key is refused and the out pointer leads to the element already stored: its
    // value is 1, not 99, and the size stays 2.
    EXPECT_FALSE(hashtable_insert(ht, named_t{names[0]->s, 99}, present));
    EXPECT_EQ(present->value, 1);
    EXPECT_EQ(hashtable_size(ht), 2u);

    named_t* found = nullptr;
    EXPECT_TRUE(hashtable_find(ht, names[1]->s, found));
    EXPECT_EQ(found->value, 2);
    named_t removed{};
    // The removed element is copied out, so its value can be read after it has left the table.
    EXPECT_TRUE(hashtable_remove(ht, names[1]->s, &removed));
    EXPECT_EQ(removed.value, 2);
    EXPECT_FALSE(hashtable_find(ht, names[1]->s, found));
    // A miss must reset the pointer, which still held the element found before the removal.
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(hashtable_size(ht), 1u);
    hashtable_term(ht);
    for (auto* n : names) delete n;

    hashtable_t<counted_t> ids;
    hashtable_init(ids);
    counted_t* c = nullptr;
    hashtable_insert(ids, counted_t{1234, 0}, c);
    // Here the key is a number and picks the bucket by itself: 1234 % 100 = 34.
    EXPECT_EQ(array_size(array_get(ids.buckets, 34)), 1u);
    hashtable_term(ids);
}

TEST_F(ContainersTest, TaskTrackerMappingsAndCompletion) {
    struct job_t {
        int replies;
    };
    tasktracker_t<job_t> tracker;
    tasktracker_init(tracker);
    task_t<job_t>* t1 = tasktracker_create(tracker);
    task_t<job_t>* t2 = tasktracker_create(tracker);
    task_t<job_t>* t3 = tasktracker_create(tracker);
    EXPECT_EQ(t1->mapping, 1u);
    EXPECT_EQ(t2->mapping, 2u);
    EXPECT_EQ(t3->mapping, 3u);
    EXPECT_EQ(task_obj(t1)->replies, 0);

    // three replies, one of them failed
    task_incr(t2);
    task_incr(t2);
    // A new task waits for one reply and the two task_incr calls raise that to three. task_decr
    // returns true only for the third. The failed reply in the middle decides the result, although
    // the last one succeeded.
    EXPECT_FALSE(task_decr(t2, false));
    EXPECT_FALSE(task_decr(t2, true));
    tasktracker_discard(tracker, t2);  // still pending: stays
    EXPECT_EQ(tasktracker_find(tracker, 2), t2);
    EXPECT_TRUE(task_decr(t2, false));
    EXPECT_FALSE(task_result(t2));
    tasktracker_discard(tracker, t2);
    EXPECT_EQ(tasktracker_lookup(tracker, 2), nullptr);

    EXPECT_TRUE(task_decr(t1, false));
    EXPECT_TRUE(task_result(t1));
    tasktracker_discard(tracker, t1);
    // Cancelling ends a task that got no reply; its result is then false, and it can be discarded.
    task_cancel(t3);
    EXPECT_FALSE(task_result(t3));
    tasktracker_discard(tracker, t3);

    // a wrapped counter hands out 1 again, never 0
    tracker.counter = 0xFFFFFFFFu;
    // Takes 0xFFFFFFFF itself. The next step of the 32-bit counter would give 0, which is skipped
    // for 1; that mapping is free again because t1 was discarded above.
    task_t<job_t>* last = tasktracker_create(tracker);
    task_t<job_t>* wrapped = tasktracker_create(tracker);
    EXPECT_EQ(last->mapping, 0xFFFFFFFFu);
    EXPECT_EQ(wrapped->mapping, 1u);
    for (auto* t : {last, wrapped}) {
        // Both tasks still wait for their first reply, and a discard would leave them in place
        // without the cancel.
        task_cancel(t);
        tasktracker_discard(tracker, t);
    }
    tasktracker_term(tracker);
}
