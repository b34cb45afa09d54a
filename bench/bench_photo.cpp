// Saving a downloaded photo (a 24 MB JPEG of noise: a hidden temporary, its
// sync and the rename to the photo's name) against writing the same bytes to
// a new file with open/write/fsync/close; hashing the photo against copying
// it with memcpy. Goal for the save: at most 1.2 times the bare write.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "zw/camera/photo.h"
#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/image/bitmap.h"
#include "zw/image/jpegcodec.h"

using namespace zw;

namespace {

// Times two pairs on one shared noise JPEG: photo_save beside bare system calls, and
// photo_hash_buffer beside memcpy. photo_bytes builds the picture on its first call, ahead of the
// timed loop, and later calls return the same vector. Both saving benchmarks write into a folder_t
// under /tmp and unlink each file with the timer paused. Rates are bytes per second over the
// photo's size, so the two halves of a pair compare directly.
constexpr u64 PHOTO_BYTES = 24u << 20;

std::vector<u8> encode_noise(u32 width, u32 height) {
    bitmap_t bitmap;
    bitmap_init(bitmap);
    std::vector<u8> out;
    u32 stride = 0;
    u8* px = nullptr;
    // A failed allocation or lock leaves out empty, and bitmap_term still runs.
    if (bitmap_alloc(bitmap, width, height, PIXELFORMAT_RGB_888, ORIENTATION_None) &&
        bitmap_lock(bitmap, nullptr, stride, px)) {
        // The start must not be zero, because shifts and XORs of zero stay zero. Being fixed, it
        // gives the same pixels on every run.
        u32 x = 2463534242u;
        for (u64 i = 0; i < u64(stride) * height; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            px[i] = u8(x);
        }
        bitmap_unlock(bitmap);
        jpegcodec_t codec;
        jpegcodec_init(codec);
        buffer_t jpeg;
        buffer_init(jpeg);
        if (jpegcodec_encode(codec, bitmap, jpeg))
            out.assign(buffer_ptr(jpeg), buffer_ptr(jpeg) + buffer_num_bytes(jpeg));
        buffer_term(jpeg);
        jpegcodec_term(codec);
    }
    bitmap_term(bitmap);
    return out;
}

// A noise JPEG of about 24 MB, made once.
const std::vector<u8>& photo_bytes() {
    static const std::vector<u8> bytes = []() {
        const std::vector<u8> sample = encode_noise(512, 512);
        const double per_pixel = double(sample.size()) / (512.0 * 512.0);
        // Size grows with the pixel count, so the side is the square root of the pixels needed. At
        // 1.5 bytes a pixel, 25165824 / 1.5 = 16777216 pixels, a side of 4096.
        const u32 side = u32(std::ceil(std::sqrt(double(PHOTO_BYTES) / per_pixel)));
        return encode_noise(side, side);
    }();
    return bytes;
}

struct folder_t {
    std::string path;
    folder_t() {
        // mkdtemp overwrites the X's in place, so this has to be a writable array.
        char tmpl[] = "/tmp/zwbench-photo-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~folder_t() {
        std::error_code ec;
        // The error_code overload reports a failure through ec; an exception leaving a destructor
        // would end the program.
        std::filesystem::remove_all(path, ec);
    }
};

void BM_PhotoSave(benchmark::State& state) {
    const std::vector<u8>& bytes = photo_bytes();
    buffer_t buffer;
    buffer_init(buffer);
    buffer_set(buffer, bytes.data(), bytes.size());
    folder_t folder;
    string_scope_t dir(folder.path.c_str()), name, out_name;
    filename_scope_t out_file;
    u64 i = 0;
    for (auto _ : state) {
        string_format(name, "photo_%llu", static_cast<unsigned long long>(i++));
        if (!photo_save(dir, string_empty(), name, zw_STR(".jpg"), true, out_name, out_file, buffer))
            state.SkipWithError("save failed");
        state.PauseTiming();
        ::unlink(filename_cstr(out_file.f));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(bytes.size()));
    buffer_term(buffer);
}
// Real time counts the wait for the disk in fsync, which CPU time would miss.
BENCHMARK(BM_PhotoSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenWriteFsyncClose(benchmark::State& state) {
    const std::vector<u8>& bytes = photo_bytes();
    folder_t folder;
    u64 i = 0;
    for (auto _ : state) {
        const std::string path = folder.path + "/photo_" + std::to_string(i++) + ".jpg";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        u64 done = 0;
        // write may take fewer bytes than asked, so each round goes on from done; an error or a
        // zero return ends the loop with done short.
        while (fd >= 0 && done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += u64(n);
        }
        // The tests run left to right, so fsync is called only on an open file that holds every
        // byte, and its cost is timed.
        if (fd < 0 || done != bytes.size() || ::fsync(fd) != 0) state.SkipWithError("write failed");
        if (fd >= 0) ::close(fd);
        state.PauseTiming();
        ::unlink(path.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(bytes.size()));
}
BENCHMARK(BM_OpenWriteFsyncClose)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PhotoHashBuffer(benchmark::State& state) {
    const std::vector<u8>& bytes = photo_bytes();
    buffer_t buffer;
    buffer_init_reference(buffer, bytes.data(), bytes.size());
    string_scope_t hash;
    for (auto _ : state) {
        photo_hash_buffer(hash, zw_STR("photo.jpg"), buffer);
        benchmark::DoNotOptimize(hash.c_str()[0]);
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(bytes.size()));
}
BENCHMARK(BM_PhotoHashBuffer)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
    const std::vector<u8>& bytes = photo_bytes();
    // The vector is zero-filled here, so its pages are already touched before the timed copies.
    std::vector<u8> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(bytes.size()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The save and hash log one line each; keep the report readable.
    return bench_main_in_core(argc, argv, [] { log_set_levels(LOGLEVEL_Info, LOGCATEGORY_Camera, false); });
}
