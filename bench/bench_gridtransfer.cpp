// Photo transfer between two processes on loopback, beside two references on
// the same bytes, chunk size and number in flight:
//   A: bare ZeroMQ, a small request per chunk and the chunk as the reply, over
//      PUSH/PULL pairs (the holder is the node program's raw-serve exercise);
//   B: A, with the receiver also saving each photo with the core's safe save
//      and hashing it with FarmHash, as a finished transfer must.
// Figures are MB/s of photo bytes (bytes_per_second) and the processor time
// spent on one round of photos: user_s and sys_s of this process (the
// receiver, from getrusage) and holder_s of the serving process (user +
// system, from its /proc stat), each per iteration; faults and holder_faults
// are the minor page faults of the two per iteration.
// Each benchmark takes the photo size in MiB as its argument; the program
// runs 6, 24, 96 and 192 MiB, one size after the other (a holder's photos
// are made once per size), or the sizes given with --photo-mib=N[,N...].
// BM_CommandRoundTripShapedLink: a command through a collector to a
// holder's camera while two 27 MB photos cross a link shaped to 10 Mbit/s,
// beside the same command once the link is idle (busy_ms, idle_ms and their
// ratio, medians; worst_ms the slowest during the collection). It needs
// network namespaces and tc, and is skipped without them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "gridbed.h"
#include "rawserve.h"
#include "test_support.h"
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
constexpr uint64_t k_sizes_mib[] = {6, 24, 96, 192};
// A round moves at most this many bytes, so 192 MiB photos are 8 a round.
constexpr uint64_t k_round_bytes = 1536ull << 20;
// Waits for a round or a holder's photos for as long as this, in seconds.
constexpr double k_wait_s = 600;

int photos_for(uint64_t mib) {
    const uint64_t n = k_round_bytes / (mib << 20);
    return int(n < 1 ? 1 : n > uint64_t(k_photos) ? k_photos : n);
}

using clock_type = std::chrono::steady_clock;

// Processor time of this process (getrusage) and of a child (its /proc
// stat, as it is not waited for), in seconds, and the page faults of each.
struct cpu_t {
    double user = 0, sys = 0, holder = 0;
    double faults = 0, holder_faults = 0;
};

double timeval_s(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

// The child's processor time in seconds and its minor page faults.
std::pair<double, double> child_cpu(pid_t pid) {
    if (pid <= 0) return {0, 0};
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return {0, 0};
    // Fields after the name: state is field 3, minflt 10, utime and stime 14
    // and 15.
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    double ticks = 0, faults = 0;
    for (int k = 3; k <= 15 && in >> field; ++k) {
        if (k == 10) faults = std::stod(field);
        if (k >= 14) ticks += std::stod(field);
    }
    return {ticks / double(sysconf(_SC_CLK_TCK)), faults};
}

cpu_t cpu_now(pid_t holder) {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto [holder_s, holder_faults] = child_cpu(holder);
    return {timeval_s(u.ru_utime), timeval_s(u.ru_stime), holder_s, double(u.ru_minflt), holder_faults};
}

// Adds the time spent since `from` to `sum`.
void cpu_add(cpu_t& sum, const cpu_t& from, pid_t holder) {
    const cpu_t now = cpu_now(holder);
    sum.user += now.user - from.user;
    sum.sys += now.sys - from.sys;
    sum.holder += now.holder - from.holder;
    sum.faults += now.faults - from.faults;
    sum.holder_faults += now.holder_faults - from.holder_faults;
}

void cpu_report(benchmark::State& state, const cpu_t& sum) {
    const double n = state.iterations() > 0 ? double(state.iterations()) : 1.0;
    state.counters["user_s"] = sum.user / n;
    state.counters["sys_s"] = sum.sys / n;
    state.counters["cpu_s"] = (sum.user + sum.sys) / n;
    state.counters["holder_s"] = sum.holder / n;
    state.counters["faults"] = sum.faults / n;
    state.counters["holder_faults"] = sum.holder_faults / n;
}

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
    // A raw-serve holder loads every photo before it is ready: at 96 MiB and
    // more that takes minutes on a busy machine.
    while (clock_type::now() - start < std::chrono::duration<double>(k_wait_s)) {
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
                while (read(fd, buf, sizeof buf) > 0) {}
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

// A camera's JPEG padded after its end marker to `size` bytes (no 0xFF in
// the padding, so nothing there looks like a marker).
void write_photo(const std::string& path, u64 size) {
    zwtest::gridbed_write_jpeg(path);
    const u64 have = std::filesystem::file_size(path);
    std::ofstream f(path, std::ios::binary | std::ios::app);
    std::vector<char> pad(1 << 20);
    for (size_t i = 0; i < pad.size(); ++i) pad[i] = char((i * 131) >> 3 & 0x7F);
    for (u64 left = size > have ? size - have : 0; left > 0;) {
        const u64 step = std::min<u64>(left, pad.size());
        f.write(pad.data(), std::streamsize(step));
        left -= step;
    }
}

// A child holder of the multi-node bed whose cameras each took one photo of
// `bytes`; node 0 (this process) knows the photos and fetches none by itself.
struct holder_t {
    std::unique_ptr<zwtest::gridbed_t> bed;
    std::vector<gridnode_t*> nodes;
    std::vector<gridphoto_t*> photos;
    std::string source;  // the holder's download folder: the files it serves
};

bool holder_start(holder_t& h, int cameras, u64 bytes) {
    h.bed = std::make_unique<zwtest::gridbed_t>();
    if (!zwtest::gridbed_init(*h.bed)) return false;
    const std::string photos = h.bed->dir + "/camera";
    std::filesystem::create_directories(photos);
    write_photo(photos + "/photo.jpg", bytes);
    if (!zwtest::gridbed_start_cameras(*h.bed, 1, cameras, photos, h.nodes)) return false;
    h.source = h.bed->dir + "/download1";
    grid_t& grid = h.bed->grid;
    grid.options.network_transfer_size = s32(k_chunk);
    grid.options.network_max_transfers = k_in_flight;
    grid.options.network_transfer_mode = NETWORKTRANSFERMODE_None;
    gridtest::Msg shoot = gridtest::build(GRIDMSG_Shoot, MSGTYPE_Request, [](msgbuilder_t& b) {
        msgbuilder_add_str(b, CAMERAKEY_CameraSelection, string_scope_t("All"));
    });
    if (!zwtest::gridbed_send_request(*h.bed, shoot)) return false;
    auto held = [&] {
        h.photos.clear();
        for (gridphoto_t* p : grid_photos(grid))
            if (p->node == h.nodes[1] && p->info.location == PHOTOLOCATION_LocalDisk && string_not_empty(p->info.hash))
                h.photos.push_back(p);
        return h.photos.size();
    };
    return zwtest::gridbed_pump_until(
        *h.bed,
        [&](std::string& missing) {
            missing = "the holder's photos";
            return held() == size_t(cameras);
        },
        k_wait_s);
}

void holder_stop(holder_t& h) {
    if (!h.bed) return;
    for (size_t k = 1; k < h.bed->children.size(); ++k) zwtest::gridbed_stop(*h.bed, int(k));
    zwtest::gridbed_term(*h.bed);
    h.bed.reset();
}

holder_t g_jpeg;  // the photos of one size, for the references and the transfer
uint64_t g_jpeg_mib = 0;

holder_t& jpeg_holder(uint64_t mib) {
    if (g_jpeg.bed && g_jpeg_mib != mib) holder_stop(g_jpeg);
    if (!g_jpeg.bed) {
        g_jpeg_mib = mib;
        if (!holder_start(g_jpeg, photos_for(mib), mib << 20)) holder_stop(g_jpeg);
    }
    return g_jpeg;
}

struct place_t {
    std::string root;
    std::string source;           // the files served
    std::vector<uint64_t> sizes;  // by file number (sorted names)
    std::vector<std::string> names;
    place_t() {
        char tmpl[] = "/tmp/bench-gridtransfer-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        root = tmpl;
    }
    ~place_t() { std::filesystem::remove_all(root); }
    void scan(const std::string& dir) {
        source = dir;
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
    if (!child_start(
            r.holder, place().root + "/rawhome",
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
    holder_t& h = jpeg_holder(uint64_t(state.range(0)));
    if (!h.bed) {
        state.SkipWithError("the holder did not start");
        return;
    }
    place().scan(h.source);
    raw_t r;
    if (!raw_open(r)) {
        state.SkipWithError("the raw-serve holder did not start");
    } else {
        raw_fetch_all(r, save);  // warm: page cache and connections
        cpu_t cpu;
        for (auto _ : state) {
            const cpu_t from = cpu_now(r.holder.pid);
            const bool ok = raw_fetch_all(r, save);
            cpu_add(cpu, from, r.holder.pid);
            if (!ok) {
                state.SkipWithError("raw transfer failed");
                break;
            }
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(place().total()));
        cpu_report(state, cpu);
    }
    raw_close(r);
}

void BM_ReferenceA_RawZmq(benchmark::State& state) { run_raw(state, false); }

void BM_ReferenceB_RawZmqSaveHash(benchmark::State& state) { run_raw(state, true); }

// Node 0 fetches every photo of the holder once: from the Transfer of All to
// the last Complete. Between runs node 0's copies are deleted and the photos
// made fetchable again.
bool fetch_all(holder_t& h) {
    grid_t& grid = h.bed->grid;
    gridphotoselection_t all;
    photoselection_init(all);
    all.mode = PHOTOSELECTION_All;
    grid_task_transfer_photos(grid, all);
    photoselection_term(all);
    auto complete = [&] {
        for (gridphoto_t* p : h.photos)
            if (p->transfer.status != GRIDTRANSFERSTATUS_Complete) return false;
        return true;
    };
    return zwtest::gridbed_pump_until(
        *h.bed,
        [&](std::string& missing) {
            missing = "every transfer Complete";
            return complete();
        },
        k_wait_s);
}

void forget_copies(holder_t& h) {
    grid_t& grid = h.bed->grid;
    zwtest::gridbed_pump_for(*h.bed, 0.05);  // the queue empties on the tick after the last Complete
    for (gridphoto_t* p : h.photos) {
        if (filename_not_empty(p->info.file)) std::filesystem::remove(filename_cstr(p->info.file));
        p->is_saved = false;
        p->transfer.status = GRIDTRANSFERSTATUS_None;
    }
    array_clear(grid.transfer_queue);
}

void run_grid(benchmark::State& state, holder_t& h) {
    if (!h.bed) {
        state.SkipWithError("the holder did not start");
        return;
    }
    u64 bytes = 0;
    for (gridphoto_t* p : h.photos) bytes += p->info.filesize;
    if (!fetch_all(h)) state.SkipWithError("the warm-up transfer did not complete");
    const pid_t holder = h.bed->children.size() > 1 ? h.bed->children[1].pid : 0;
    cpu_t cpu;
    for (auto _ : state) {
        state.PauseTiming();
        forget_copies(h);
        state.ResumeTiming();
        const cpu_t from = cpu_now(holder);
        const bool ok = fetch_all(h);
        cpu_add(cpu, from, holder);
        if (!ok) {
            state.SkipWithError("a transfer did not complete");
            break;
        }
    }
    forget_copies(h);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    cpu_report(state, cpu);
}

void BM_GridTransfer(benchmark::State& state) {
    quiet_stdout_t quiet;
    run_grid(state, jpeg_holder(uint64_t(state.range(0))));
}

// Two 150 MiB photos, written into their temporaries chunk by chunk.
void BM_GridTransferToFile(benchmark::State& state) {
    quiet_stdout_t quiet;
    holder_t h;
    if (!holder_start(h, 2, 150ull << 20)) holder_stop(h);
    run_grid(state, h);
    holder_stop(h);
}
BENCHMARK(BM_GridTransferToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// The round trips, in ms, that the collector logged between two positions of its log.
std::vector<double> round_trips(const std::string& log, size_t from, size_t to) {
    std::vector<double> out;
    const std::string what = "command round trip: ";
    for (size_t at = log.find(what, from); at != std::string::npos && at < to; at = log.find(what, at + 1))
        out.push_back(std::strtod(log.c_str() + at + what.size(), nullptr));
    return out;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_CommandRoundTripShapedLink(benchmark::State& state) {
    netnspair_t net;
    std::string why;
    const char* const address[2] = {"10.214.0.1", "10.214.0.2"};
    if (netnspair_make(net, "zwbcmd", address, why) != netnsresult_t::Made) {
        netnspair_remove(net);
        state.SkipWithError(("no network namespaces: " + why).c_str());
        return;
    }
    for (int i = 0; i < 2; ++i)
        if (!run_shell("ip netns exec " + net.ns[i] + " tc qdisc add dev " + net.veth[i] +
                       " root tbf rate 10mbit burst 64kb latency 200ms")) {
            netnspair_remove(net);
            state.SkipWithError("the link cannot be shaped");
            return;
        }
    std::vector<double> busy, idle;
    for (auto _ : state) {
        quiet_stdout_t quiet;
        zwtest::gridbed_t bed;
        if (!zwtest::gridbed_init(bed)) {
            state.SkipWithError("no bed");
            break;
        }
        const std::string photos = bed.dir + "/photos1", d1 = bed.dir + "/download1", d2 = bed.dir + "/download2";
        std::filesystem::create_directories(photos);
        std::filesystem::create_directories(d1);
        std::filesystem::create_directories(d2);
        write_photo(photos + "/a.jpg", 27000000);
        write_photo(photos + "/b.jpg", 27000001);
        zwtest::gridbed_set_netns(bed, 1, net.ns[0], address[0]);
        zwtest::gridbed_set_netns(bed, 2, net.ns[1], address[1]);
        bool ok = zwtest::gridbed_start(bed, 1,
                                        {"--network-mode", "P2P", "--cameras", "2", "--photo-path", photos,
                                         "--download", d1, "--node-timeout", "20", "--shoot-once"}) &&
                  zwtest::gridbed_start(bed, 2,
                                        {"--network-mode", "P2P", "--download", d2, "--node-timeout", "20",
                                         "--transfer-mode", "All", "--peer", address[0], "--probe-rename", "100"});
        const std::string saved = "photo saved locally as: ";
        ok = ok && zwtest::gridbed_pump_until(
                       bed,
                       [&](std::string& missing) {
                           missing = "both photos at the collector";
                           return zwtest::gridbed_count_in_log(bed, 2, saved) >= 2;
                       },
                       k_wait_s);
        if (ok) zwtest::gridbed_pump_for(bed, 3.0);  // the idle link
        const std::string log = zwtest::gridbed_log(bed, 2);
        for (size_t k = 1; k < bed.children.size(); ++k)
            if (bed.children[k].pid > 0) zwtest::gridbed_stop(bed, int(k));
        zwtest::gridbed_term(bed);
        const size_t begun = log.find("initiated photo network transfer for: "), ended = log.rfind(saved);
        if (!ok || begun == std::string::npos || ended == std::string::npos) {
            state.SkipWithError("the photos were not collected");
            break;
        }
        for (double ms : round_trips(log, begun, ended)) busy.push_back(ms);
        for (double ms : round_trips(log, ended, log.size())) idle.push_back(ms);
    }
    netnspair_remove(net);
    state.counters["busy_ms"] = median(busy);
    state.counters["idle_ms"] = median(idle);
    state.counters["ratio"] = median(idle) > 0 ? median(busy) / median(idle) : 0;
    state.counters["worst_ms"] = busy.empty() ? 0 : *std::max_element(busy.begin(), busy.end());
}
BENCHMARK(BM_CommandRoundTripShapedLink)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The sizes of --photo-mib=N[,N...] (taken out of the arguments), or the
// default ones.
std::vector<uint64_t> photo_sizes(int& argc, char** argv) {
    std::vector<uint64_t> sizes;
    const std::string flag = "--photo-mib=";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.compare(0, flag.size(), flag) != 0) {
            argv[kept++] = argv[i];
            continue;
        }
        std::stringstream list(arg.substr(flag.size()));
        for (std::string item; std::getline(list, item, ',');)
            if (const uint64_t mib = std::strtoull(item.c_str(), nullptr, 10); mib > 0) sizes.push_back(mib);
    }
    argc = kept;
    if (sizes.empty()) sizes.assign(std::begin(k_sizes_mib), std::end(k_sizes_mib));
    return sizes;
}

}  // namespace

int main(int argc, char** argv) {
    context_init();
    // Size after size, so that one holder's photos serve the three figures
    // of its size.
    for (uint64_t mib : photo_sizes(argc, argv)) {
        for (auto [name, fn] : {std::pair{"BM_ReferenceA_RawZmq", &BM_ReferenceA_RawZmq},
                                std::pair{"BM_ReferenceB_RawZmqSaveHash", &BM_ReferenceB_RawZmqSaveHash},
                                std::pair{"BM_GridTransfer", &BM_GridTransfer}})
            benchmark::RegisterBenchmark(name, fn)
                ->Arg(int64_t(mib))
                ->ArgName("MiB")
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(2);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    {
        quiet_stdout_t quiet;
        holder_stop(g_jpeg);
    }
    benchmark::Shutdown();
    context_term();
    return 0;
}
