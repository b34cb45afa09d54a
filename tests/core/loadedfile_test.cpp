/*
 * Checks file_t, which loads or saves one file for its owner, and fileresource_t, a handle that
 * shares one copy of the contents with other handles. Tests write a file with a chosen
 * modification time, load it through a handle, and watch the contents, timestamp and version to
 * tell a new read from a reuse. A handle goes through init, then load, save or lock, then close or
 * release, and at last term. The fixture then searches the core's memory report for leaks, so a
 * missing term can fail the test.
 */
#include "zw/core/loadedfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "option_support.h"
#include "test_support.h"
#include "zw/core/buffer.h"
#include "zw/core/config.h"
#include "zw/core/file.h"
#include "zw/core/string.h"
#include "zw/core/thread.h"

using namespace zw;

namespace {

// Replaces path with a file holding text, modified at mtime. The new file is
// complete before it takes the name, so a reader never sees half of it.
void write_file(const std::string& path, const std::string& text, time_t mtime, long mtime_ns = 0) {
    // Same directory as path, so the rename at the end stays within one file system and replaces
    // the old file in a single step.
    const std::string temp = path + ".new";
    FILE* f = std::fopen(temp.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    const struct timespec times[2] = {{mtime, mtime_ns}, {mtime, mtime_ns}};
    // Set before the rename: a reader that finds the new bytes must find their time with them,
    // since the time decides whether a file is read again.
    ASSERT_EQ(::utimensat(AT_FDCWD, temp.c_str(), times, 0), 0);
    ASSERT_EQ(std::rename(temp.c_str(), path.c_str()), 0);
}

// An empty buffer may have a null pointer, which std::string must not be given; it becomes an
// empty text.
std::string text_of(const buffer_t& b) {
    return std::string(static_cast<const char*>(b.ptr) ? static_cast<const char*>(b.ptr) : "", b.num_bytes);
}

std::string contents(const fileresource_t& r) {
    if (!fileresource_is_valid(r)) return "<none>";
    return text_of(file_buffer(*fileresource_ptr(r)));
}

void set_cache_option(const char* text) { EXPECT_TRUE(zwtest::set_resource_cache_option(text)); }

constexpr time_t T0 = 1700000000;

class LoadedFile : public zwtest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        dir = zwtest::make_temp_dir("loadedfile");
    }
    // Every file, mapping and resource is gone when the core ends.
    void TearDown() override {
        zwtest::StdoutCapture out;
        CoreTest::TearDown();
        const std::string text = out.take();
        // Finding the report first gives the next check its meaning: without a report, no leak
        // would be found either.
        EXPECT_NE(text.find("memory usage:"), std::string::npos);
        EXPECT_EQ(text.find("memory leak"), std::string::npos) << text;
    }
    std::string path(const char* name) const { return dir + "/" + name; }
    std::string dir;
};

using FileResource = LoadedFile;

}  // namespace

TEST_F(LoadedFile, LoadsSmallFilesAndFailsOnMissingOnes) {
    const std::string p = path("small.bin");
    write_file(p, "hello", T0);
    file_t f;
    file_init(f);
    ASSERT_TRUE(file_load(f, string_scope_t(p.c_str())));
    EXPECT_EQ(text_of(file_buffer(f)), "hello");
    EXPECT_EQ(file_timestamp(f), u64(T0));
    EXPECT_EQ(f.mapping, nullptr);
    EXPECT_EQ(f.buffer.storage, BUFFERSTORAGE_DynamicAllocation);

    {
        zwtest::StdoutCapture out;
        EXPECT_FALSE(file_load(f, string_scope_t(path("missing.bin").c_str())));
        EXPECT_FALSE(file_load(f, zw_STR("")));
    }
    // f still held "hello" before the failed loads. They empty it and reset its timestamp to 0, so
    // old bytes cannot pass for the missing file's.
    EXPECT_EQ(file_buffer(f).num_bytes, 0u);
    EXPECT_EQ(file_timestamp(f), 0u);
    file_term(f);
}

// Sparse files: large on paper, small on disk and quick to read.
TEST_F(LoadedFile, FilesAbove100MiBAreMappedNotRead) {
    struct case_t {
        u64 size;
        bool mapped;
    };
    // The threshold itself is still read; one byte more is mapped. 101ull << 20 is 105906176
    // bytes, a case further from the edge.
    const case_t cases[] = {{FILE_MAP_THRESHOLD, false}, {FILE_MAP_THRESHOLD + 1, true}, {101ull << 20, true}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string p = path("big.bin");
        int fd = ::open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // Sets the length without writing data; the two small writes then touch just the ends, and
        // finding "tail" shows that the last bytes can be reached.
        ASSERT_EQ(::ftruncate(fd, off_t(c.size)), 0);
        ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
        ASSERT_EQ(::pwrite(fd, "tail", 4, off_t(c.size - 4)), 4);
        ::close(fd);

        file_t f;
        file_init(f);
        ASSERT_TRUE(file_load(f, string_scope_t(p.c_str())));
        const buffer_t& b = file_buffer(f);
        ASSERT_EQ(b.num_bytes, c.size);
        EXPECT_EQ(std::string(static_cast<const char*>(b.ptr), 4), "head");
        EXPECT_EQ(std::string(static_cast<const char*>(b.ptr) + c.size - 4, 4), "tail");
        EXPECT_EQ(f.mapping != nullptr, c.mapped);
        EXPECT_EQ(b.storage == BUFFERSTORAGE_ConstReference, c.mapped);
        EXPECT_GT(file_timestamp(f), 0u);
        file_clear(f);
        EXPECT_EQ(f.mapping, nullptr);
        EXPECT_EQ(file_buffer(f).num_bytes, 0u);
        file_term(f);
        ::unlink(p.c_str());
    }
}

TEST_F(LoadedFile, SaveKeepsTheBytesWithTheWrittenTimestamp) {
    const std::string p = path("saved.txt");
    buffer_t data;
    buffer_init(data);
    buffer_set(data, "saved bytes", 11);
    file_t f;
    file_init(f);
    ASSERT_TRUE(file_save(f, string_scope_t(p.c_str()), data, FILEFLAG_SafeSave));
    EXPECT_EQ(file_buffer(f).ptr, data.ptr);  // shared, not copied
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(file_timestamp(f), u64(st.st_mtime));
    EXPECT_EQ(text_of(file_buffer(f)), "saved bytes");

    file_t g;
    // A second file_t reads from disk, because f would show the shared buffer even if the bytes
    // had not arrived.
    file_init(g);
    ASSERT_TRUE(file_load(g, string_scope_t(p.c_str())));
    EXPECT_EQ(text_of(file_buffer(g)), "saved bytes");
    {
        zwtest::StdoutCapture out;
        EXPECT_FALSE(file_save(f, string_scope_t(path("no/such/dir/x.txt").c_str()), data, 0));
    }
    EXPECT_EQ(file_buffer(f).num_bytes, 0u);
    file_term(f);
    file_term(g);
    buffer_term(data);
}

TEST_F(FileResource, HandlesShareOneCopyReadAgainOnlyWhenTheTimestampChanges) {
    const std::string p = path("shared.txt");
    string_scope_t sp(p.c_str());
    write_file(p, "first", T0);
    fileresource_t a, b;
    fileresource_init(a);
    fileresource_init(b);
    ASSERT_TRUE(fileresource_load(a, sp));
    EXPECT_EQ(contents(a), "first");
    EXPECT_EQ(fileresource_timestamp(a), u64(T0));
    EXPECT_STREQ(string_cstr(fileresource_name(a)), p.c_str());
    const version_t v1 = fileresource_version(a);
    EXPECT_TRUE(version_is_valid(v1));
    EXPECT_EQ(v1.revision, 1u);

    // Rewritten within the same second: the timestamp does not tell, so
    // neither a second handle nor a reload reads the file again.
    write_file(p, "other", T0);
    // "other" is as long as "first" and both times have zero nanoseconds, so neither size nor time
    // gives the change away.
    ASSERT_TRUE(fileresource_load(b, sp));
    EXPECT_EQ(fileresource_ptr(b), fileresource_ptr(a));
    EXPECT_TRUE(version_eq(fileresource_version(b), v1));
    EXPECT_EQ(contents(b), "first");
    fileresource_close(a);
    fileresource_close(b);

    // A new modification time: read again, same id, next revision.
    write_file(p, "second", T0 + 10);
    // Both handles are closed, yet the id is unchanged and the revision goes from 1 to 2: the
    // entry was kept with neither handle on it.
    ASSERT_TRUE(fileresource_load(a, sp));
    EXPECT_EQ(contents(a), "second");
    EXPECT_EQ(fileresource_version(a).id, v1.id);
    EXPECT_EQ(fileresource_version(a).revision, 2u);
    EXPECT_EQ(fileresource_timestamp(a), u64(T0 + 10));
    fileresource_term(a);
    fileresource_term(b);
}

TEST_F(FileResource, MissingFilesGiveNoData) {
    const std::string p = path("gone.txt");
    string_scope_t sp(p.c_str());
    fileresource_t r;
    fileresource_init(r);
    zwtest::StdoutCapture out;

    // Never there: false, and the File slot stays empty.
    EXPECT_FALSE(fileresource_load(r, string_scope_t(path("never.txt").c_str())));
    EXPECT_FALSE(fileresource_is_valid(r));
    // The failed load still opened the resource by name; what is missing is the file in its slot,
    // so acquire has nothing to hold.
    EXPECT_TRUE(resource_is_valid(fileresource_resource(r)));
    EXPECT_FALSE(fileresource_acquire(r));
    EXPECT_FALSE(fileresource_load(r, zw_STR("")));

    write_file(p, "here", T0);
    ASSERT_TRUE(fileresource_load(r, sp));
    fileresource_close(r);
    ::unlink(p.c_str());
    // The earlier contents must not be served once the file is gone: data, timestamp and version
    // are dropped, and pin answers 0 for nothing pinned.
    EXPECT_FALSE(fileresource_load(r, sp));
    EXPECT_FALSE(fileresource_is_valid(r));
    EXPECT_EQ(fileresource_timestamp(r), 0u);
    EXPECT_FALSE(version_is_valid(fileresource_version(r)));
    EXPECT_EQ(fileresource_pin(r), 0u);
    fileresource_term(r);
}

TEST_F(FileResource, SavedBytesBecomeTheContentsWithoutReadingBack) {
    const std::string p = path("out.txt");
    string_scope_t sp(p.c_str());
    buffer_t data;
    buffer_init(data);
    buffer_set(data, "photo", 5);
    fileresource_t r;
    fileresource_init(r);
    ASSERT_TRUE(fileresource_save(r, sp, FILEFLAG_SafeSave, data));
    EXPECT_EQ(contents(r), "photo");
    const version_t v1 = fileresource_version(r);
    EXPECT_EQ(v1.revision, 1u);
    const u64 saved_at = fileresource_timestamp(r);

    // The file changes behind our back but keeps its time to the nanosecond
    // and its size: a load reads nothing.
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    write_file(p, "PHOTO", st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    ASSERT_TRUE(fileresource_load(r, sp));
    EXPECT_EQ(contents(r), "photo");
    EXPECT_TRUE(version_eq(fileresource_version(r), v1));

    // Rewritten within the same second (same whole seconds), or with another
    // size at the same time: read again.
    const long other_ns = st.st_mtim.tv_nsec == 7 ? 8 : 7;
    write_file(p, "Photo", time_t(saved_at), other_ns);
    ASSERT_TRUE(fileresource_load(r, sp));
    EXPECT_EQ(contents(r), "Photo");
    // The handle's timestamp counts whole seconds and so stays equal, although the nanoseconds
    // caused a new read.
    EXPECT_EQ(fileresource_timestamp(r), saved_at);
    EXPECT_EQ(fileresource_version(r).revision, 2u);
    // Same time to the nanosecond as the write before, but six bytes instead of five, so the size
    // alone gives it away.
    write_file(p, "Photo!", time_t(saved_at), other_ns);
    ASSERT_TRUE(fileresource_load(r, sp));
    EXPECT_EQ(contents(r), "Photo!");
    EXPECT_EQ(fileresource_version(r).revision, 3u);

    // Saving over existing data counts the revision up.
    buffer_set(data, "again", 5);
    ASSERT_TRUE(fileresource_save(r, sp, FILEFLAG_SafeSave, data));
    EXPECT_EQ(contents(r), "again");
    EXPECT_EQ(fileresource_version(r).id, v1.id);
    EXPECT_EQ(fileresource_version(r).revision, 4u);

    {
        zwtest::StdoutCapture out;
        EXPECT_FALSE(fileresource_save(r, string_scope_t(path("no/dir/out.txt").c_str()), 0, data));
    }
    EXPECT_FALSE(fileresource_is_valid(r));
    fileresource_term(r);
    buffer_term(data);
}

namespace {

// Carries the pin id into the thread and the outcome back. The test reads ok and text after
// thread_join, so no lock is needed.
struct unpinner_t {
    u64 id = 0;
    bool ok = false;
    std::string text;
};

// Takes over the pin on another thread: unpin turns it into a hold by r, so the contents can be
// read next, and term then gives up that last hold.
void unpin_elsewhere(void* arg) {
    auto* u = static_cast<unpinner_t*>(arg);
    fileresource_t r;
    fileresource_init(r);
    u->ok = fileresource_unpin(r, u->id);
    u->text = contents(r);
    fileresource_term(r);
}

}  // namespace

TEST_F(FileResource, PinnedContentsOutliveEveryHandle) {
    set_cache_option("0");  // nothing but the pin keeps the contents
    const std::string p = path("pinned.txt");
    write_file(p, "pinned", T0);
    fileresource_t r, copy;
    fileresource_init(r);
    fileresource_init(copy);
    ASSERT_TRUE(fileresource_load(r, string_scope_t(p.c_str())));
    fileresource_copy(copy, r);
    EXPECT_EQ(fileresource_ptr(copy), fileresource_ptr(r));
    unpinner_t u;
    u.id = fileresource_pin(r);
    EXPECT_NE(u.id, 0u);
    // The upper 32 bits of the id are a mask of pinned slots, here the File bit alone.
    EXPECT_EQ(u.id >> 32, 1u << RESOURCESLOT_File);
    fileresource_term(r);
    fileresource_term(copy);

    thread_t th;
    thread_init(th);
    thread_start(th, zw_STR("unpinner"), unpin_elsewhere, &u);
    thread_join(th, 0, TIMEUNIT_Infinite);
    EXPECT_TRUE(u.ok);
    EXPECT_EQ(u.text, "pinned");
    // With the cache at 0 and the last hold gone, the entry leaves the registry.
    EXPECT_EQ(resource_registry_size(), 0u);
}

TEST_F(FileResource, LockAndUnlockByHand) {
    fileresource_t r;
    fileresource_init(r);
    ASSERT_TRUE(resource_open(fileresource_resource(r), zw_STR("by-hand")));
    file_t* file = nullptr;
    u64 timestamp = 1;
    version_t version{5, 5};
    ASSERT_TRUE(fileresource_lock(r, file, timestamp, version));
    ASSERT_NE(file, nullptr);  // made for the empty slot
    EXPECT_EQ(timestamp, 0u);
    EXPECT_FALSE(version_is_valid(version));
    // Filled in place under the lock; unlock then stores the time and version and leaves r holding
    // the result for reading.
    buffer_set(file->buffer, "xyz", 3);
    version_new(version);
    ASSERT_TRUE(fileresource_unlock(r, file, 42, version));
    EXPECT_TRUE(fileresource_is_valid(r));  // held for reading now
    EXPECT_EQ(contents(r), "xyz");
    EXPECT_EQ(fileresource_timestamp(r), 42u);

    {
        zwtest::StdoutCapture out;
        EXPECT_FALSE(fileresource_acquire(r));  // already holding: reported, nothing taken
        EXPECT_FALSE(fileresource_lock(r, file, timestamp, version));
        const std::string text = out.take();
        EXPECT_NE(text.find("ASSERT: r.ptr == nullptr\n"), std::string::npos) << text;
    }
    // One release is enough, as the lock that follows succeeds: the refused calls added no hold.
    fileresource_release(r);

    // Unlocking with no file drops the contents.
    ASSERT_TRUE(fileresource_lock(r, file, timestamp, version));
    EXPECT_EQ(timestamp, 42u);
    version_t none;
    version_init(none);
    EXPECT_FALSE(fileresource_unlock(r, nullptr, 0, none));
    EXPECT_FALSE(fileresource_is_valid(r));
    EXPECT_FALSE(fileresource_acquire(r));
    fileresource_term(r);
}

namespace {

// Shared by the four loader threads: path is set before they start and just read, the counters are
// atomic.
struct loader_t {
    std::string path;
    std::atomic<int> ok{0};
    std::atomic<int> bad{0};
};

void load_many(void* arg) {
    auto* l = static_cast<loader_t*>(arg);
    string_scope_t sp(l->path.c_str());
    for (int i = 0; i < 50; ++i) {
        fileresource_t r;
        fileresource_init(r);
        if (fileresource_load(r, sp)) {
            const std::string text = contents(r);
            if (text == "v1" || text == "v2")
                l->ok.fetch_add(1);
            else
                l->bad.fetch_add(1);
        }
        fileresource_term(r);
    }
}

}  // namespace

TEST_F(FileResource, ThreadsLoadingAChangingFileSeeWholeContents) {
    loader_t l;
    l.path = path("busy.txt");
    write_file(l.path, "v1", T0);
    thread_t threads[4];
    for (auto& t : threads) {
        thread_init(t);
        thread_start(t, zw_STR("loader"), load_many, &l);
    }
    write_file(l.path, "v2", T0 + 5);
    for (auto& t : threads) thread_join(t, 0, TIMEUNIT_Infinite);
    EXPECT_EQ(l.bad.load(), 0);
    // Without this the test would pass if all 200 loads failed, since failures are not counted as
    // bad.
    EXPECT_GT(l.ok.load(), 0);

    fileresource_t r;
    fileresource_init(r);
    // T0 + 5 differs from T0, so this load must end at "v2" even if the loaders finished before
    // the swap.
    ASSERT_TRUE(fileresource_load(r, string_scope_t(l.path.c_str())));
    EXPECT_EQ(contents(r), "v2");
    fileresource_term(r);
}
