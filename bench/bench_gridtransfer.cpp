// Photo transfer between two processes on loopback, beside two references on
// the same bytes, chunk size and number in flight:
//   A: bare ZeroMQ, a small request per chunk and the chunk as the reply, over
//      PUSH/PULL pairs (the holder is the node program's raw-serve exercise);
//   B: A, with the receiver also saving each photo with the core's safe save
//      and hashing it with FarmHash, as a finished transfer must.
// Figures are MB/s of photo bytes (bytes_per_second).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rawserve.h"
#include "zw/core/buffer.h"
#include "zw/core/context.h"
#include "zw/core/file.h"
#include "zw/core/string.h"

using namespace zw;
using namespace zwtest;

namespace {

constexpr uint32_t k_chunk = 52428800;  // networkTransferSize
constexpr int k_in_flight = 4;          // networkMaxTransfers
constexpr int k_photos = 16;
constexpr uint64_t k_photo_bytes = 24ull << 20;

using clock_type = std::chrono::steady_clock;

// Standard output, which every log line reaches, goes to /dev/null while the
// benchmark runs.
struct quiet_stdout_t {
    int saved;
    quiet_stdout_t() {
        std::fflush(stdout);
        saved = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~quiet_stdout_t() {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

// A node program started for the benchmark; its ready line names its endpoint.
struct child_t {
    pid_t pid = 0;
    int out_fd = -1;
    std::string endpoint;
    std::thread drain;
};

bool child_start(child_t& c, const std::string& home, std::vector<std::string> args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    std::filesystem::create_directories(home);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(fds[1], 1);
        int err = open((home + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (err >= 0) dup2(err, 2);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        std::string exe = ZW_GRIDNODE_PATH;
        std::vector<char*> raw{exe.data()};
        for (std::string& s : args) raw.push_back(s.data());
        raw.push_back(nullptr);
        execv(exe.c_str(), raw.data());
        _exit(127);
    }
    close(fds[1]);
    c.pid = pid;
    c.out_fd = fds[0];
    std::string line;
    auto start = clock_type::now();
    while (clock_type::now() - start < std::chrono::seconds(60)) {
        pollfd p{c.out_fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char ch;
        if (read(c.out_fd, &ch, 1) <= 0) return false;
        if (ch != '\n') {
            line += ch;
            continue;
        }
        if (line.rfind("ready ", 0) == 0) {
            c.endpoint = line.substr(6);
            // From here on its output (its log) is read and dropped.
            int fd = c.out_fd;
            c.drain = std::thread([fd] {
                char buf[4096];
                while (read(fd, buf, sizeof buf) > 0) {
                }
            });
            return true;
        }
        line.clear();
    }
    return false;
}

void child_stop(child_t& c) {
    if (c.pid <= 0) return;
    kill(c.pid, SIGTERM);
    waitpid(c.pid, nullptr, 0);
    if (c.drain.joinable()) c.drain.join();
    if (c.out_fd >= 0) close(c.out_fd);
    c.pid = 0;
    c.out_fd = -1;
}

struct place_t {
    std::string root;
    std::string source;                // the holder's files
    std::vector<uint64_t> sizes;       // by file number (sorted names)
    std::vector<std::string> names;
    place_t() {
        char tmpl[] = "/tmp/bench-gridtransfer-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        root = tmpl;
        source = root + "/source";
        std::filesystem::create_directories(source);
        // Distinct bytes per photo: a seeded pseudo-random fill.
        std::vector<uint64_t> words(k_photo_bytes / 8);
        for (int i = 0; i < k_photos; ++i) {
            std::mt19937_64 rng(uint64_t(i) + 1);
            for (uint64_t& w : words) w = rng();
            char name[64];
            std::snprintf(name, sizeof name, "/photo_%02d.jpg", i);
            std::ofstream(source + name, std::ios::binary)
                .write(reinterpret_cast<const char*>(words.data()), std::streamsize(k_photo_bytes));
        }
        scan();
    }
    ~place_t() { std::filesystem::remove_all(root); }
    void scan() {
        names.clear();
        sizes.clear();
        for (auto& e : std::filesystem::directory_iterator(source)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) sizes.push_back(std::filesystem::file_size(source + "/" + n));
    }
    uint64_t total() const {
        uint64_t t = 0;
        for (uint64_t s : sizes) t += s;
        return t;
    }
};

place_t& place() {
    static place_t p;
    return p;
}

// The receiving side of the bare transfer: a PULL for the chunks and a PUSH to
// the raw-serve child's PULL.
struct raw_t {
    void* ctx = nullptr;
    void* pull = nullptr;
    void* push = nullptr;
    child_t holder;
};

bool raw_open(raw_t& r) {
    r.ctx = zmq_ctx_new();
    r.pull = zmq_socket(r.ctx, ZMQ_PULL);
    r.push = zmq_socket(r.ctx, ZMQ_PUSH);
    int linger = 0;
    zmq_setsockopt(r.pull, ZMQ_LINGER, &linger, sizeof linger);
    zmq_setsockopt(r.push, ZMQ_LINGER, &linger, sizeof linger);
    if (zmq_bind(r.pull, "tcp://127.0.0.1:*") != 0) return false;
    char last[256] = {};
    size_t size = sizeof last;
    zmq_getsockopt(r.pull, ZMQ_LAST_ENDPOINT, last, &size);
    if (!child_start(r.holder, place().root + "/rawhome",
                     {"--address", "127.0.0.1", "--exercise", "raw-serve", "--photo-path", place().source, "--peer", last}))
        return false;
    return zmq_connect(r.push, r.holder.endpoint.c_str()) == 0;
}

void raw_close(raw_t& r) {
    child_stop(r.holder);
    zmq_close(r.pull);
    zmq_close(r.push);
    zmq_ctx_term(r.ctx);
}

// One photo being received.
struct slot_t {
    int file = -1;
    uint64_t offset = 0;
    buffer_t buffer;
};

// Fetches every file once with k_in_flight photos in flight; with `save`
// each finished photo is safely saved and hashed.
bool raw_fetch_all(raw_t& r, bool save) {
    place_t& p = place();
    const int n = int(p.sizes.size());
    std::vector<slot_t> slots(k_in_flight);
    for (slot_t& s : slots) buffer_init(s.buffer);
    int next = 0, done = 0;
    auto request = [&](int slot) {
        rawrequest_t req{uint32_t(slots[size_t(slot)].file), uint32_t(slots[size_t(slot)].offset), k_chunk,
                         uint32_t(slot)};
        return zmq_send(r.push, &req, sizeof req, 0) == int(sizeof req);
    };
    auto begin = [&](int slot) {
        slot_t& s = slots[size_t(slot)];
        s.file = next < n ? next++ : -1;
        s.offset = 0;
        buffer_clear(s.buffer);
        return s.file < 0 || request(slot);
    };
    bool ok = true;
    for (int i = 0; i < k_in_flight && ok; ++i) ok = begin(i);
    string_t path, hash;
    string_init(path);
    string_init(hash);
    while (ok && done < n) {
        rawreply_t head;
        if (zmq_recv(r.pull, &head, sizeof head, 0) != int(sizeof head)) {
            ok = false;
            break;
        }
        zmq_msg_t data;
        zmq_msg_init(&data);
        zmq_msg_recv(&data, r.pull, 0);
        slot_t& s = slots[head.tag];
        const uint64_t size = p.sizes[size_t(s.file)];
        const uint64_t got = zmq_msg_size(&data);
        if (head.offset != s.offset || got == 0) {
            ok = false;
        } else {
            s.offset += got;
            const bool whole = s.offset == size;
            if (save) {
                buffer_t one;  // a photo in one chunk is saved from the reply's bytes
                buffer_init(one);
                const buffer_t* bytes = &s.buffer;
                if (whole && head.offset == 0) {
                    buffer_set_reference(one, zmq_msg_data(&data), got);
                    bytes = &one;
                } else {
                    buffer_append_bytes(s.buffer, zmq_msg_data(&data), got);
                }
                if (whole) {
                    string_format(path, "%s/recv/%s", p.root.c_str(), p.names[size_t(s.file)].c_str());
                    ok = filesys_save(path, *bytes, FILEFLAG_SafeSave | FILEFLAG_CreateDir);
                    string_format(hash, "%08X", buffer_hash(*bytes));
                }
                buffer_term(one);
            }
            if (whole) {
                ++done;
                ok = ok && begin(int(head.tag));
            } else {
                ok = request(int(head.tag));
            }
        }
        zmq_msg_close(&data);
    }
    string_term(path);
    string_term(hash);
    for (slot_t& s : slots) buffer_term(s.buffer);
    return ok;
}

void run_raw(benchmark::State& state, bool save) {
    quiet_stdout_t quiet;
    context_init();
    raw_t r;
    if (!raw_open(r)) {
        state.SkipWithError("the raw-serve holder did not start");
    } else {
        raw_fetch_all(r, save);  // warm: page cache and connections
        for (auto _ : state)
            if (!raw_fetch_all(r, save)) {
                state.SkipWithError("raw transfer failed");
                break;
            }
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(place().total()));
    }
    raw_close(r);
    context_term();
}

void BM_ReferenceA_RawZmq(benchmark::State& state) { run_raw(state, false); }
BENCHMARK(BM_ReferenceA_RawZmq)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_ReferenceB_RawZmqSaveHash(benchmark::State& state) { run_raw(state, true); }
BENCHMARK(BM_ReferenceB_RawZmqSaveHash)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
