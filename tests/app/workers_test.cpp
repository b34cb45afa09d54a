// The image, barcode and backup threads, with real files.
#include <turbojpeg.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "app_support.h"
#include "zw/app/appnames.h"
#include "zw/camera/camera_ag.h"
#include "zw/camera/photo.h"
#include "zw/core/context.h"
#include "zw/core/msgdata.h"
#include "zw/image/imageresource.h"

namespace {

namespace fs = std::filesystem;

// Writes a w by h RGB test image as a JPEG of quality 90 and returns the path, so a call can stand
// where the file name is needed. The content is computed from the byte index alone, so two runs
// produce the same pixels.
std::string write_jpeg(const std::string& path, int w, int h) {
    std::vector<unsigned char> px(size_t(w) * h * 3);
    // The product wraps at 256 and the XOR term changes every 97 bytes, which keeps the pattern
    // from simply repeating. For i = 97 it is 679 ^ 1 = 678, stored as 166.
    for (size_t i = 0; i < px.size(); ++i) px[i] = (unsigned char)((i * 7) ^ (i / 97));
    tjhandle tj = tjInitCompress();
    // A null buffer with size 0 makes tjCompress2 allocate the output itself. That memory belongs
    // to TurboJPEG and has to go back through tjFree, after the bytes were copied into the string
    // for writing.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, px.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0);
    zwtest::write_file_string(path, std::string(reinterpret_cast<char*>(out), size));
    tjFree(out);
    tjDestroy(tj);
    return path;
}

// One answer from a worker, held as its own copy of the message bytes. msg() points into `bytes`,
// so the pointer lasts only until they are reassigned, and the readers below need a reply that has
// arrived: with `bytes` empty there is no message to read.
struct reply_t {
    bool received = false;
    bool ack = false;
    std::vector<unsigned char> bytes;
    const zw::msg_t* msg() const { return reinterpret_cast<const zw::msg_t*>(bytes.data()); }
    // Collects the field ids in message order by walking the root's entries: a null previous entry
    // asks for the first one, and each entry found leads to the next. A reply without fields gives
    // an empty vector.
    std::vector<zw::u16> fields() const {
        std::vector<zw::u16> ids;
        const zw::msgdata_t* root = zw::msg_data(msg());
        for (const zw::msgdata_t* n = zw::msgdata_next(root, nullptr); n; n = zw::msgdata_next(root, n))
            ids.push_back(zw::msgdata_field(n));
        return ids;
    }
    // The text is copied into a std::string before string_term, so the result does not depend on
    // the temporary string_t.
    std::string str(zw::u32 field) const {
        zw::string_t s;
        zw::string_init(s);
        zw::msgdata_get_str(zw::msg_data(msg()), nullptr, zw::u16(field), s);
        std::string out = zw::string_cstr(s);
        zw::string_term(s);
        return out;
    }
    // The start value of -1 lies outside the 0 to 1 range the barcode test accepts, so a location
    // that was never filled in fails there instead of passing as 0.
    float f32(zw::u32 field) const {
        float v = -1;
        zw::msgdata_get_f32(zw::msg_data(msg()), nullptr, zw::u16(field), v);
        return v;
    }
    zw::u64 u64(zw::u32 field) const {
        zw::u64 v = 0;
        zw::msgdata_get_u64(zw::msg_data(msg()), nullptr, zw::u16(field), v);
        return v;
    }
};

// Handler attached to the client node; userctx is the fixture's `reply`. It copies the whole
// message, msg_num_bytes long, so that a test can read fields after the handler has returned.
void capture_reply(zw::msgnode_t&, zw::msg_t* msg, void* userctx) {
    auto* reply = static_cast<reply_t*>(userctx);
    reply->received = true;
    reply->ack = !zw::msg_is_nack(msg);
    const auto* p = reinterpret_cast<const unsigned char*>(msg);
    reply->bytes.assign(p, p + zw::msg_num_bytes(msg));
}

// Fixture that plays the requesting side: its client node sends one request at a time to a
// worker's node, and capture_reply stores the answer in the single `reply` slot. Tests start just
// the worker they need through applogic, and the temporary `dir` holds their input files.
class Workers : public apptest::AppTest {
protected:
    // The base runs first because it prepares what the rest builds on. The client is attached with
    // the address of `reply`, so ask() clears that member in place and never swaps it for another
    // object.
    void SetUp() override {
        AppTest::SetUp();
        zw::appnames_register();
        zw::msgnode_init(client);
        zw::msgnode_attach(client, capture_reply, &reply);
        zw::msgbuilder_init(builder);
        dir = zwtest::make_temp_dir("workers");
    }
    // The workers are stopped and joined before the client node goes, so none of them is still
    // answering a node that is being torn down. Tests that already stopped the workers themselves
    // come through here again, so both calls have to bear being repeated. The base comes last, as
    // `ctx` is still used above.
    void TearDown() override {
        zw::applogic_stop_workers(ctx->logic);
        zw::applogic_join_workers(ctx->logic);
        zw::msgnode_detach(client);
        zw::msgnode_term(client);
        zw::msgbuilder_term(builder);
        AppTest::TearDown();
    }
    // Builds the request with fill, sends it to node and waits for the reply.
    reply_t ask(zw::msgnode_t& node, zw::u32 id, const std::function<void(zw::msgbuilder_t&)>& fill) {
        // Clears the previous answer; otherwise the wait below would end at once on the old
        // `received` flag.
        reply = reply_t{};
        // The message is made by the shared builder, so the lock is held from begin until the send
        // has returned.
        zw::msgbuilder_lock(builder);
        zw::msg_t* msg = nullptr;
        zw::msgbuilder_begin(builder, zw::u16(id), zw::MSGDATATYPE_Object);
        fill(builder);
        zw::msgbuilder_end(builder, &msg);
        EXPECT_TRUE(zw::msgnode_send_request(client, zw::msgnode_id(node), 1, msg));
        zw::msgbuilder_unlock(builder);
        // Dispatches until the reply is in, at most 600 times 50 ms, so about 30 seconds. A
        // timeout is recorded by the check below but does not stop the test: the caller then gets
        // ack false and no bytes.
        for (int i = 0; i < 600 && !reply.received; ++i) zw::msgchannel_dispatch(50, zw::TIMEUNIT_Milliseconds);
        EXPECT_TRUE(reply.received);
        // Returned by value, so a caller can keep this answer while the next ask() reuses the
        // slot.
        return reply;
    }
    static void str(zw::msgbuilder_t& b, zw::u32 field, const std::string& text) {
        zw::msgbuilder_add_str(b, zw::u16(field), zw::string_scope_t(text.c_str()));
    }
    std::string cache_dir() { return zw::directory_cstr(zw::context_data_dir()) + std::string("/cache"); }

    zw::msgnode_t client;
    zw::msgbuilder_t builder;
    reply_t reply;
    std::string dir;
};

// Sends the same image with the optional results asked for, then without them, and then three
// requests that each have one thing wrong.
TEST_F(Workers, DecodeImageAnswersWithTheAskedIds) {
    zwtest::StdoutCapture quiet;
    const std::string jpeg = write_jpeg(dir + "/photo.jpg", 640, 480);
    zw::msgnode_t& node = zw::applogic_start_image_thread(ctx->logic);
    reply_t r = ask(node, zw::IMAGEMSG_DecodeImage, [&](zw::msgbuilder_t& b) {
        str(b, zw::IMAGEMSGKEY_ImageFilename, jpeg);
        str(b, zw::IMAGEMSGKEY_ImageUUID, "PHOTO1");
        zw::msgbuilder_add_u32(b, zw::u16(zw::IMAGEMSGKEY_MaxTextureSize), 256);
        zw::msgbuilder_add_bool(b, zw::u16(zw::IMAGEMSGKEY_LoadTexture0), true);
        zw::msgbuilder_add_bool(b, zw::u16(zw::IMAGEMSGKEY_LoadTexture2), true);
        zw::msgbuilder_add_bool(b, zw::u16(zw::IMAGEMSGKEY_GenerateHistogram), true);
    });
    ASSERT_TRUE(r.ack);
    // The list is compared whole and in order, so a result nobody asked for fails the test just as
    // a missing one does.
    EXPECT_EQ(r.fields(), (std::vector<zw::u16>{3312, 3314, 3321}));
    // Having an id in the reply is not enough: each one must also be accepted by unpin, which
    // shows that the worker left a resource behind it.
    for (zw::u32 field : {zw::IMAGEMSGKEY_TextureID0, zw::IMAGEMSGKEY_TextureID2}) {
        zw::imageresource_t image;
        zw::imageresource_init(image);
        EXPECT_TRUE(zw::imageresource_unpin(image, r.u64(field)));
        zw::imageresource_term(image);
    }
    zw::histogramresource_t histogram;
    zw::histogramresource_init(histogram);
    EXPECT_TRUE(zw::histogramresource_unpin(histogram, r.u64(zw::IMAGEMSGKEY_HistogramID)));
    zw::histogramresource_term(histogram);

    // The same request without the three flags: leaving them out counts as not asking, so the
    // worker still acknowledges but sends no ids.
    r = ask(node, zw::IMAGEMSG_DecodeImage, [&](zw::msgbuilder_t& b) {
        str(b, zw::IMAGEMSGKEY_ImageFilename, jpeg);
        str(b, zw::IMAGEMSGKEY_ImageUUID, "PHOTO1");
        zw::msgbuilder_add_u32(b, zw::u16(zw::IMAGEMSGKEY_MaxTextureSize), 256);
    });
    EXPECT_TRUE(r.ack);
    EXPECT_TRUE(r.fields().empty());

    struct refused_case {
        const char* what;
        std::string file;
        std::string uuid;
        bool with_size;
    };
    // Each row spoils a single part and keeps the others valid, so the refusal can be put down to
    // that part. The missing file goes under a new key, PHOTO2, so that nothing kept from decoding
    // PHOTO1 could answer for it.
    for (const refused_case& c : std::vector<refused_case>{{"no MaxTextureSize", jpeg, "PHOTO1", false},
                                                           {"not an image", dir + "/missing.jpg", "PHOTO2", true},
                                                           {"unsafe key", jpeg, "../escape", true}}) {
        r = ask(node, zw::IMAGEMSG_DecodeImage, [&](zw::msgbuilder_t& b) {
            str(b, zw::IMAGEMSGKEY_ImageFilename, c.file);
            str(b, zw::IMAGEMSGKEY_ImageUUID, c.uuid);
            if (c.with_size) zw::msgbuilder_add_u32(b, zw::u16(zw::IMAGEMSGKEY_MaxTextureSize), 256);
        });
        EXPECT_FALSE(r.ack) << c.what;
    }
    // This is where the key would lead from a folder one level below the cache: cache/1/../escape
    // is cache/escape.
    EXPECT_FALSE(fs::exists(cache_dir() + "/escape"));
}

// Fills the cache with two plain files, one of them in a subfolder, and two symbolic links that
// lead out of it. The links may go, but what they point to must survive.
TEST_F(Workers, CacheCleaningStaysInsideTheCache) {
    const std::string outside = dir + "/outside.jpg";
    zwtest::write_file_string(outside, "keep");
    // The tests before this one in the program share its data folder: a
    // decode left its chain's files in the cache.
    fs::remove_all(cache_dir());
    fs::create_directories(cache_dir() + "/1");
    zwtest::write_file_string(cache_dir() + "/1/a_1.jpeg", "x");
    zwtest::write_file_string(cache_dir() + "/b.jpeg", "x");
    fs::create_symlink(outside, cache_dir() + "/link.jpeg");
    fs::create_directory_symlink(dir, cache_dir() + "/linkdir");
    zwtest::StdoutCapture capture;
    // No request is sent: starting the image thread is what sets off the cleaning, so the cache
    // has to be filled before this line.
    zw::applogic_start_image_thread(ctx->logic);
    std::string log;
    // The cleaning logs as it goes: waited for while the log grows.
    zwtest::wait_on_progress(
        [&](std::string& progress) {
            // Flushed first, so that lines still buffered by the logger are in the file when it is
            // read. The file's size serves as the sign of progress.
            zw::log_flush();
            log = zwtest::read_file_string(zw::filename_cstr(zw::context_log_path()));
            progress = std::to_string(log.size());
            return log.find("image cache cleared in") != std::string::npos;
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(25)); }, 30);
    // Joined before the folder is examined, so the checks do not race with the thread.
    zw::applogic_stop_workers(ctx->logic);
    zw::applogic_join_workers(ctx->logic);
    // The three are a_1.jpeg, b.jpeg and link.jpeg. Had the cleaning walked into linkdir, it would
    // have met outside.jpg as well and counted 4.
    EXPECT_NE(log.find("scheduling removal of 3 cached images"), std::string::npos) << log;
    EXPECT_NE(log.find("image cache cleared in"), std::string::npos);
    EXPECT_FALSE(fs::exists(cache_dir() + "/b.jpeg"));
    EXPECT_FALSE(fs::exists(cache_dir() + "/1/a_1.jpeg"));
    EXPECT_EQ(zwtest::read_file_string(outside), "keep");
}

// With no files in it, the cache folder itself is what disappears. The wait therefore looks for
// the folder and uses the log only to tell whether the thread is still getting on.
TEST_F(Workers, EmptyCacheFolderIsRemoved) {
    fs::create_directories(cache_dir());
    zwtest::StdoutCapture quiet;
    zw::applogic_start_image_thread(ctx->logic);
    zwtest::wait_on_progress(
        [&](std::string& progress) {
            zw::log_flush();
            progress = std::to_string(zwtest::read_file_string(zw::filename_cstr(zw::context_log_path())).size());
            return !fs::exists(cache_dir());
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }, 30);
    EXPECT_FALSE(fs::exists(cache_dir()));
}

// Shutdown must interrupt the cleaning rather than wait for it: stop follows directly on start,
// with 100 files still to remove.
TEST_F(Workers, ShutdownStopsTheCleaning) {
    fs::create_directories(cache_dir());
    for (int i = 0; i < 100; ++i) zwtest::write_file_string(cache_dir() + "/f" + std::to_string(i) + ".jpeg", "x");
    zwtest::StdoutCapture quiet;
    zw::applogic_start_image_thread(ctx->logic);
    // Taken after the thread was started, so the two seconds cover stopping and joining only.
    const auto start = std::chrono::steady_clock::now();
    zw::applogic_stop_workers(ctx->logic);
    zw::applogic_join_workers(ctx->logic);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    size_t left = 0;
    for (const auto& e : fs::directory_iterator(cache_dir())) left += e.is_regular_file() ? 1 : 0;
    // More than half must still be there, while a cleaning that ran to its end would leave 0. Had
    // the folder itself been removed, the iterator above would throw and fail the test as well.
    EXPECT_GT(left, 50u);
}

// Needs the qrencode command on the machine; without it the test fails at the first assertion. The
// generated noise image serves as a readable picture that holds no code.
TEST_F(Workers, ScanBarcode) {
    const std::string png = dir + "/qr.png";
    ASSERT_EQ(system(("qrencode -s 8 -m 4 -o '" + png + "' 'PELLORO-42'").c_str()), 0);
    const std::string jpeg = write_jpeg(dir + "/noise.jpg", 320, 240);
    zwtest::StdoutCapture quiet;
    zw::msgnode_t& node = zw::applogic_start_barcode_thread(ctx->logic);
    // All three fields are sent every time, even an empty format, so the scans differ only in
    // their values.
    auto scan = [&](const std::string& file, const char* format, bool restrict) {
        return ask(node, zw::BARCODEMSG_ScanBarcode, [&](zw::msgbuilder_t& b) {
            str(b, zw::BARCODEMSGKEY_BarcodeFilename, file);
            str(b, zw::BARCODEMSGKEY_BarcodeFormat, format);
            zw::msgbuilder_add_bool(b, zw::u16(zw::BARCODEMSGKEY_RestrictFormat), restrict);
        });
    };
    reply_t r = scan(png, "", false);
    ASSERT_TRUE(r.ack);
    EXPECT_EQ(r.str(zw::BARCODEMSGKEY_BarcodeInfo), "PELLORO-42");
    EXPECT_EQ(r.str(zw::BARCODEMSGKEY_BarcodeFormat), "QRCode");
    const float l = r.f32(zw::BARCODEMSGKEY_BarcodeLocationLeft), t = r.f32(zw::BARCODEMSGKEY_BarcodeLocationTop);
    const float rt = r.f32(zw::BARCODEMSGKEY_BarcodeLocationRight), b = r.f32(zw::BARCODEMSGKEY_BarcodeLocationBottom);
    // The corners are fractions of the image size, not pixels. The strict comparisons also demand
    // an area: left equal to right, or top equal to bottom, fails.
    EXPECT_TRUE(0 <= l && l < rt && rt <= 1 && 0 <= t && t < b && b <= 1) << l << " " << t << " " << rt << " " << b;

    EXPECT_TRUE(scan(png, "EAN-13", false).ack);  // the format sent is ignored
    EXPECT_FALSE(scan(png, "EAN-13", true).ack);  // and honoured when restricted
    EXPECT_FALSE(scan(jpeg, "", false).ack);      // no barcode
    EXPECT_FALSE(scan(dir + "/missing.png", "", false).ack);
}

// Covers a plain backup, a name already taken, names that lead out of the folder, a backup onto
// the photo itself and an empty folder. After each one the files on disk are checked or the
// request must be refused.
TEST_F(Workers, BackupStaysInsideItsFolder) {
    const std::string photos = zwtest::make_temp_dir("download");
    // Not created here: the first request has to make both this folder and day1 below it.
    const std::string backup = dir + "/backup";
    const std::string photo = write_jpeg(photos + "/PEP_1.jpg", 64, 48);
    const std::string original = zwtest::read_file_string(photo);
    zwtest::StdoutCapture capture;
    zw::msgnode_t& node = zw::applogic_start_backup_thread(ctx->logic);
    auto backup_as = [&](const std::string& name, const std::string& folder, bool overwrite) {
        return ask(node, zw::GRIDMSG_Backup, [&](zw::msgbuilder_t& b) {
            str(b, zw::CAMERAKEY_PhotoKey, "K1");
            str(b, zw::CAMERAKEY_PhotoFilename, photo);
            str(b, zw::CAMERAKEY_PhotoComputedName, name);
            str(b, zw::CAMERAKEY_BackupPath, folder);
            zw::msgbuilder_add_bool(b, zw::u16(zw::CAMERAKEY_OverwriteBackup), overwrite);
        });
    };
    reply_t r = backup_as("day1/PEP_1.jpg", backup, false);
    EXPECT_TRUE(r.ack);
    EXPECT_EQ(r.str(zw::CAMERAKEY_PhotoKey), "K1");
    EXPECT_EQ(r.str(zw::CAMERAKEY_PhotoSelection), "Single");
    EXPECT_EQ(zwtest::read_file_string(backup + "/day1/PEP_1.jpg"), original);

    // Different content from the photo's, so the read below shows whether the existing file was
    // replaced. The refusal still carries the photo key, which lets the sender tell which photo it
    // concerns.
    zwtest::write_file_string(backup + "/taken.jpg", "mine");
    r = backup_as("taken.jpg", backup, false);
    EXPECT_FALSE(r.ack);
    EXPECT_EQ(r.str(zw::CAMERAKEY_PhotoKey), "K1");
    EXPECT_EQ(zwtest::read_file_string(backup + "/taken.jpg"), "mine");

    // Overwriting is allowed here, so an existing file cannot be what holds a name back. From
    // dir/backup, "a/../../b.jpg" goes down one level and up two, and would land at dir/b.jpg. The
    // loop judges by the files, not by the ack.
    for (const char* name : {"../../x.jpg", "/etc/x.jpg", "a/../../b.jpg", "..", ""}) {
        backup_as(name, backup, true);
        EXPECT_FALSE(fs::exists(dir + "/x.jpg")) << name;
        EXPECT_FALSE(fs::exists(dir + "/b.jpg")) << name;
        EXPECT_FALSE(fs::exists("/etc/x.jpg")) << name;
    }
    EXPECT_FALSE(backup_as("", backup, true).ack);

    // Source and target are one file here, and overwriting is allowed: opening the target for
    // writing would empty the photo before it was read. The request must be refused with the photo
    // intact.
    r = backup_as("PEP_1.jpg", photos, true);  // the backup folder is the download folder
    EXPECT_FALSE(r.ack);
    EXPECT_EQ(zwtest::read_file_string(photo), original);

    EXPECT_FALSE(backup_as("PEP_2.jpg", "", false).ack);
    const std::string log = capture.take();
    // The line break straight after the colon shows that the message is about the empty folder and
    // not about some other path.
    EXPECT_NE(log.find("backup directory not valid: \n"), std::string::npos);
    EXPECT_NE(log.find("skipping backup, photo already exists: " + backup + "/taken.jpg"), std::string::npos);
    EXPECT_NE(log.find("photo backed up: " + backup + "/day1/PEP_1.jpg"), std::string::npos);
}

// A backup that fails on a full card leaves nothing under the photo's name,
// so a retry is not refused; one that would overwrite keeps the good copy.
TEST_F(Workers, FailedBackupLeavesNoShortCopy) {
    const std::string photos = zwtest::make_temp_dir("download");
    const std::string backup = dir + "/backup";
    const std::string photo = photos + "/PEP_1.jpg";
    std::string original(300 << 10, '\0');
    // The shift term makes the 256-byte cycle of i * 7 differ from one 512-byte block to the next:
    // byte 0 is 0, byte 512 is 3585, stored as 1. A copy with blocks missing or swapped would
    // therefore not compare equal.
    for (size_t i = 0; i < original.size(); ++i) original[i] = char(i * 7 + (i >> 9));
    zwtest::write_file_string(photo, original);
    zwtest::StdoutCapture capture;
    zw::msgnode_t& node = zw::applogic_start_backup_thread(ctx->logic);
    auto backup_as = [&](bool overwrite) {
        return ask(node, zw::GRIDMSG_Backup, [&](zw::msgbuilder_t& b) {
            str(b, zw::CAMERAKEY_PhotoKey, "K1");
            str(b, zw::CAMERAKEY_PhotoFilename, photo);
            str(b, zw::CAMERAKEY_PhotoComputedName, "PEP_1.jpg");
            str(b, zw::CAMERAKEY_BackupPath, backup);
            zw::msgbuilder_add_bool(b, zw::u16(zw::CAMERAKEY_OverwriteBackup), overwrite);
        });
    };
    // Lists everything in the folder, not just the photo's name, so a partly written file left
    // under another name shows up too. The folder must exist, or the iterator throws.
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(backup)) out.push_back(e.path().filename().native());
        return out;
    };
    {
        // The photo has 307200 bytes and the limit is 102400, so the copy breaks off partway. The
        // braces end the limit before the retry.
        zwtest::FileSizeLimit full(100 << 10);
        EXPECT_FALSE(backup_as(false).ack);
    }
    EXPECT_TRUE(names().empty());
    ASSERT_TRUE(backup_as(false).ack);  // the retry is not refused
    EXPECT_EQ(zwtest::read_file_string(backup + "/PEP_1.jpg"), original);

    // The new content is still over the limit, at 204800 bytes, and differs from the first backup
    // in both length and bytes. The next reads can thus tell the old copy from the new one.
    zwtest::write_file_string(photo, std::string(200 << 10, 'n'));
    {
        zwtest::FileSizeLimit full(100 << 10);
        EXPECT_FALSE(backup_as(true).ack);
    }
    // Exactly one entry: the earlier copy is still there and the failed attempt has left nothing
    // beside it.
    EXPECT_EQ(names(), std::vector<std::string>{"PEP_1.jpg"});
    EXPECT_EQ(zwtest::read_file_string(backup + "/PEP_1.jpg"), original);
    ASSERT_TRUE(backup_as(true).ack);
    EXPECT_EQ(zwtest::read_file_string(backup + "/PEP_1.jpg"), std::string(200 << 10, 'n'));
    const std::string log = capture.take();
    EXPECT_EQ(log.find("skipping backup, photo already exists"), std::string::npos);
    EXPECT_NE(log.find("failed to back up photo: " + backup + "/PEP_1.jpg"), std::string::npos);
}

// Three photos of a session whose name is too long for a file name, saved
// as the camera thread saves them: each is backed up under its own saved
// name, numbers and "_N" included, and none is refused as already there.
TEST_F(Workers, PhotosWithLongNamesAreEachBackedUp) {
    // 7 + 320 + 10 = 337 characters. The recognisable words at both ends let the checks below see
    // that shortening kept the start and the end.
    const std::string session = "Autumn " + std::string(320, 'x') + " Catalogue";
    zwtest::StdoutCapture capture;
    zw::msgnode_t& node = zw::applogic_start_backup_thread(ctx->logic);
    struct expression_case {
        const char* expression;
        std::vector<std::string> ends;  // how the three names end
    };
    // With [S] the sequence number already sets the three names apart. With [N] alone all three
    // are computed alike, so the second and third photo only become distinct by the _1 and _2
    // added when saving.
    const expression_case cases[] = {
        {"[N]_[S]", {"_Catalogue_1.jpg", "_Catalogue_2.jpg", "_Catalogue_3.jpg"}},
        {"[N]", {"x_Catalogue.jpg", "x_Catalogue_1.jpg", "x_Catalogue_2.jpg"}},  // one computed name
    };
    for (const expression_case& c : cases) {
        SCOPED_TRACE(c.expression);
        // New folders for each expression: files left from the first one could otherwise collide
        // with the second one's names and change the numbering.
        const std::string photos = zwtest::make_temp_dir("download");
        const std::string backup = zwtest::make_temp_dir("backup");
        zw::vcard_t vcard;
        zw::vcard_init(vcard);
        std::vector<std::string> names;
        for (zw::u32 sequence = 1; sequence <= 3; ++sequence) {
            zw::string_scope_t computed, name;
            zw::filename_scope_t file;
            zw::photo_compute_name(computed, zw::string_scope_t(c.expression), zw_STR("Pelloro"),
                                   zw::string_scope_t(session.c_str()), zw_STR("tag"), zw_STR(""), zw_STR("Cam1"),
                                   zw_STR("012345"), zw_STR(""), zw_STR("IMG_0001.JPG"), zw_STR(".jpg"), 1, sequence,
                                   1, vcard);
            // The number in the text makes each photo's bytes different, so a backup stored under
            // another photo's name is noticed. `bytes` has to outlive the buffer, which only
            // refers to it.
            const std::string bytes = "photo " + std::to_string(sequence) + std::string(4000, 'p');
            zw::buffer_t b;
            zw::buffer_init_reference(b, bytes.data(), bytes.size());
            ASSERT_TRUE(zw::photo_save(zw::string_scope_t(photos.c_str()), zw_STR(""), computed, zw_STR(".jpg"), true,
                                       name, file, b));
            names.push_back(name.c_str());
            const reply_t r = ask(node, zw::GRIDMSG_Backup, [&](zw::msgbuilder_t& m) {
                str(m, zw::CAMERAKEY_PhotoKey, "K" + std::to_string(sequence));
                str(m, zw::CAMERAKEY_PhotoFilename, zw::filename_cstr(file.f));
                // The name that photo_save gave back, not the computed one: it is the one that was
                // shortened and numbered to be unique.
                str(m, zw::CAMERAKEY_PhotoComputedName, name.c_str());
                str(m, zw::CAMERAKEY_BackupPath, backup);
                zw::msgbuilder_add_bool(m, zw::u16(zw::CAMERAKEY_OverwriteBackup), false);
            });
            EXPECT_TRUE(r.ack) << name.c_str();
            EXPECT_EQ(zwtest::read_file_string(backup + "/" + name.c_str()), bytes);
        }
        zw::vcard_term(vcard);
        std::set<std::string> copies;
        for (const auto& e : fs::directory_iterator(backup)) copies.insert(e.path().filename().native());
        // Compared as sets because a directory is listed in no particular order. An extra file, a
        // missing one or a changed name each break the equality.
        EXPECT_EQ(copies, std::set<std::string>(names.begin(), names.end()));
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(names[i].rfind("Autumn_", 0), 0u) << names[i];
            EXPECT_TRUE(names[i].ends_with(c.ends[i])) << names[i];
            EXPECT_LE(names[i].size(), zw::FILENAME_MAX_COMPONENT) << names[i];
        }
    }
    EXPECT_EQ(capture.take().find("skipping backup"), std::string::npos);
}

// The fill functions add nothing, so the workers receive an object without fields. They still have
// to answer: ask() itself fails when no reply comes, so silence does not pass for a refusal.
TEST_F(Workers, ARequestWithoutItsFieldsIsRefused) {
    zwtest::StdoutCapture quiet;
    zw::msgnode_t& node = zw::applogic_start_backup_thread(ctx->logic);
    EXPECT_FALSE(ask(node, zw::GRIDMSG_Backup, [](zw::msgbuilder_t&) {}).ack);
    zw::msgnode_t& barcode = zw::applogic_start_barcode_thread(ctx->logic);
    EXPECT_FALSE(ask(barcode, zw::BARCODEMSG_ScanBarcode, [](zw::msgbuilder_t&) {}).ack);
}

}  // namespace
