// The barcode link, with the real barcode thread and scanner and QR codes
// made by qrencode.
#include <mutex>
#include <vector>

#include "app_support.h"
#include "zw/app/app_ag.h"
#include "zw/core/msgdata.h"
#include "zw/image/imageresource.h"

namespace {

using apptest::LogicTest;

// Drives the barcode link from both ends: an image goes in as a photo or a live-view frame, and
// the tests read back the photo's info, the grid's barcode records and numbers, the options and
// the log. Photo scans are asynchronous: a request leaves a task in link().scans until a reply
// with its id comes, from the barcode thread or built by reply(). Frame scans give their result
// directly through scan_frame(). Replies and number changes need ticks to arrive, so tests call
// wait_for_scans() or wait_for_numbers() before they check what depends on them.
class BarcodeLink : public LogicTest {
protected:
    void SetUp() override {
        // The base goes first, because options() and tick() below rely on the context it provides.
        LogicTest::SetUp();
        dir = zwtest::make_temp_dir("barcodelink");
        qr = dir + "/qr.png";
        // The single quotes keep the shell from splitting the path. A missing or failing qrencode
        // gives a non-zero status, and a fatal failure in SetUp() keeps the test body from
        // running.
        ASSERT_EQ(system(("qrencode -s 8 -m 4 -o '" + qr + "' 'PELLORO-42'").c_str()), 0);
        bad = dir + "/bad.jpg";
        // The file exists but cannot be decoded, so its scans fail in loading and not in finding
        // the file.
        zwtest::write_file_string(bad, "not an image");
        // The options of an earlier test in this HOME were saved: these start over.
        options().restrictBarcodeFormat = false;
        zw::string_clear(options().barcodeFormat);
        zw::string_clear(options().barcode);
        zwtest::StdoutCapture quiet;
        tick();  // the camera thread runs: the grid's numbers can be set
    }
    zw::appbarcode_t& link() { return ctx->barcode; }
    zw::options_t& options() { return ctx->options; }
    // Passes true so that a key the grid does not hold yet still yields a photo; the result is
    // used without a null check. The name is taken from the stored path.
    zw::gridphoto_t* photo(const char* key, const std::string& file) {
        zw::gridphoto_t* p = zw::grid_find_photo(ctx->grid, zw::string_scope_t(key), true);
        zw::filename_set(p->info.file, zw::string_scope_t(file.c_str()));
        zw::string_copy(p->info.name, zw::filename_name(p->info.file));
        return p;
    }
    // The ids are what a reply's user_id is matched against. On a fresh link the first two
    // requests give {1, 2}.
    std::vector<zw::u32> task_ids() {
        std::vector<zw::u32> ids;
        for (const zw::task_t<zw::gridphoto_t*>* t : link().scans.tasks) ids.push_back(t->mapping);
        return ids;
    }
    // Ticks until every scan in flight is answered.
    void wait_for_scans() {
        // Both conditions are needed: when reply() has already ended a task, the thread's own
        // reply to it can still be outstanding, and an empty task list alone would stop the wait
        // too early.
        EXPECT_TRUE(zwtest::wait_on_progress(
            [&](std::string& progress) {
                progress = std::to_string(zw::msgnode_num_outstanding(link().node));
                return zw::msgnode_num_outstanding(link().node) == 0 && task_ids().empty();
            },
            [&] { tick(10); }, 30));
    }
    // Ticks until the grid's numbers are as asked.
    void wait_for_numbers(zw::u32 sequence, zw::u32 batch) {
        EXPECT_TRUE(zwtest::wait_on_progress(
            [&](std::string& progress) {
                progress = std::to_string(zw::grid_sequence_num(ctx->grid)) + " " +
                           std::to_string(zw::grid_batch_num(ctx->grid));
                return zw::grid_sequence_num(ctx->grid) == sequence && zw::grid_batch_num(ctx->grid) == batch;
            },
            [&] { tick(10); }, 30))
            << sequence << " " << batch;
    }
    // A ScanBarcode reply as the barcode thread sends it, handed to the link.
    void reply(zw::u32 user_id, const char* text) {
        zw::msgbuilder_t b;
        zw::msgbuilder_init(b);
        zw::msgbuilder_lock(b);
        zw::msg_t* msg = nullptr;
        zw::msgbuilder_begin(b, zw::u16(zw::BARCODEMSG_ScanBarcode), zw::MSGDATATYPE_Object);
        // Without text the message stays an empty object and is flagged as a Nack below, which the
        // link takes as a scan that found nothing.
        if (text) {
            zw::msgbuilder_add_str(b, zw::u16(zw::BARCODEMSGKEY_BarcodeInfo), zw::string_scope_t(text));
            zw::msgbuilder_add_str(b, zw::u16(zw::BARCODEMSGKEY_BarcodeFormat), zw::string_scope_t("QRCode"));
            // Relies on the location keys having consecutive values: Left gets 0, the next key
            // 0.25, and each later one 0.25 more.
            for (zw::u32 k = zw::BARCODEMSGKEY_BarcodeLocationLeft; k <= zw::BARCODEMSGKEY_BarcodeLocationBottom; ++k)
                zw::msgbuilder_add_f32(b, zw::u16(k), 0.25f * float(k - zw::BARCODEMSGKEY_BarcodeLocationLeft));
        }
        ASSERT_TRUE(zw::msgbuilder_end(b, &msg) && msg);
        // Copied before the builder is unlocked and ended, so that the header can be edited and
        // the message used after the builder is gone.
        std::vector<unsigned char> bytes(reinterpret_cast<unsigned char*>(msg),
                                         reinterpret_cast<unsigned char*>(msg) + zw::msg_num_bytes(msg));
        zw::msgbuilder_unlock(b);
        zw::msgbuilder_term(b);
        auto* copy = reinterpret_cast<zw::msg_t*>(bytes.data());
        copy->msg_type = zw::MSGTYPE_Reply;
        copy->user_id = user_id;
        if (!text) copy->flags |= zw::MSGFLAG_Nack;
        // Called directly on the test's thread, so the photo and the task list have changed by the
        // time reply() returns, with no tick in between.
        zw::appbarcode_handle_reply(link().node, copy, &link());
    }
    // Scans the image file as a live-view frame of camera.
    bool scan_frame(const std::string& file, zw::gridcamera_t* camera) {
        zw::imageresource_t image;
        zw::imageresource_init(image);
        EXPECT_TRUE(zw::imageresource_load(image, zw::string_scope_t(file.c_str())));
        // Kept in a variable so that the image can be released before returning; the scan reads
        // the image and must come before the term call.
        const bool found = zw::appbarcode_scan_frame(link(), *zw::imageresource_ptr(image), camera);
        zw::imageresource_term(image);
        return found;
    }
    // Keeps apart a photo scanned without a result, "scanned:", and one whose scan never finished,
    // "unscanned:".
    static std::string barcode_of(const zw::gridphoto_t* p) {
        return std::string(p->info.is_scanned ? "scanned:" : "unscanned:") + zw::string_cstr(p->info.barcode_info);
    }

    std::string dir, qr, bad;
};

TEST_F(BarcodeLink, PhotoScansOnTheBarcodeThread) {
    zw::gridphoto_t* a = photo("A", qr);
    zw::gridphoto_t* b = photo("B", bad);
    // An old text, so that the failed scan of B can be seen to clear it.
    zw::string_copy_cstr(b->info.barcode_info, "OLD");
    zw::string_copy_cstr(options().barcodeFormat, "EAN-13");
    options().restrictBarcodeFormat = false;  // any format is accepted
    zwtest::StdoutCapture capture;
    zw::appbarcode_request_scan(link(), a);
    zw::appbarcode_request_scan(link(), b);
    // A null photo adds no task, which is why the ids below stop at 2.
    zw::appbarcode_request_scan(link(), nullptr);
    EXPECT_EQ(task_ids(), (std::vector<zw::u32>{1, 2}));
    wait_for_scans();
    EXPECT_EQ(barcode_of(a), "scanned:PELLORO-42");
    EXPECT_STREQ(zw::string_cstr(a->info.barcode_format), "QRCode");
    EXPECT_LT(a->info.barcode_location.left, a->info.barcode_location.right);
    EXPECT_EQ(barcode_of(b), "scanned:");  // a file that does not load clears the barcode
    // B's failed scan empties B's own barcode but leaves the option's text alone.
    EXPECT_STREQ(zw::string_cstr(options().barcode), "PELLORO-42");
    const std::string log = capture.take();
    EXPECT_NE(log.find("scanned barcode from photo: \"PELLORO-42\" - qr.png"), std::string::npos) << log;
    EXPECT_NE(log.find("no barcode found: bad.jpg"), std::string::npos);
    EXPECT_EQ(log.find("ASSERT"), std::string::npos);
}

// Replies finish the photo of their own task whatever their order, and a
// reply whose task has ended is ignored: here the barcode thread's own
// replies come after the ones handed to the link.
TEST_F(BarcodeLink, RepliesInEitherOrderFinishTheirPhotos) {
    zw::gridphoto_t* a = photo("A", qr);
    zw::gridphoto_t* b = photo("B", bad);
    zwtest::StdoutCapture quiet;
    zw::appbarcode_request_scan(link(), a);
    zw::appbarcode_request_scan(link(), b);
    ASSERT_EQ(task_ids(), (std::vector<zw::u32>{1, 2}));
    // The second request is answered first. Only id 2 leaves the list, so the match goes by id and
    // not by position.
    reply(2, "SECOND");
    EXPECT_EQ(task_ids(), std::vector<zw::u32>{1});
    // A gets a Nack although its image is readable, and B got a text although its file is not, so
    // the thread's real replies contradict both.
    reply(1, nullptr);
    EXPECT_EQ(barcode_of(a), "scanned:");
    EXPECT_EQ(barcode_of(b), "scanned:SECOND");
    // Lets the thread's own replies arrive. If ended tasks were not ignored, A would become
    // PELLORO-42 and B would be emptied.
    wait_for_scans();
    EXPECT_EQ(barcode_of(a), "scanned:");
    EXPECT_EQ(barcode_of(b), "scanned:SECOND");
}

// A found barcode updates the photo or makes a barcode record and resets the
// numbers (to 2 from a photo, to 1 from a frame); the options change is
// pushed only when the text is new.
TEST_F(BarcodeLink, FoundBarcodesAndTheNumbers) {
    options().resetSequenceNumOnEdit = true;
    options().resetBatchNumOnEdit = true;
    zw::gridcamera_t* camera = zw::grid_find_camera(ctx->grid, zw::string_scope_t("CAM1"), true);
    struct found_case {
        const char* what;
        bool frame;
        const char* option_before;
        bool notified;
        // Expected for both the sequence and the batch. A scanned photo takes sequence number 1
        // itself, which moves the grid on to 2; a frame takes none, so the grid stays at 1.
        zw::u32 number;
    };
    const found_case cases[] = {
        {"photo, new text", false, "", true, 2},
        {"photo, same text", false, "PELLORO-42", false, 2},
        {"frame, new text", true, "", true, 1},
        {"frame, same text", true, "PELLORO-42", false, 1},
    };
    zwtest::StdoutCapture quiet;
    int n = 0;
    for (const found_case& c : cases) {
        zw::grid_set_sequence_num(ctx->grid, 7);
        zw::grid_set_batch_num(ctx->grid, 7);
        // The sevens must have arrived before the scan. The first two cases both end at 2, so
        // without them the second would pass its final wait on numbers left by the first.
        wait_for_numbers(7, 7);
        zw::string_copy_cstr(options().barcode, c.option_before);
        const zw::u64 barcodes = zw::array_size(zw::grid_barcodes(ctx->grid));
        zw::gridphoto_t* p = photo(("P" + std::to_string(++n)).c_str(), qr);
        zw::version_t before;
        zw::version_init(before);
        // Taken after option_before is written, so that only the scan can account for a
        // difference.
        zw::version_copy(before, options().changeVersion);
        if (c.frame) {
            EXPECT_TRUE(scan_frame(qr, camera)) << c.what;
        } else {
            zw::appbarcode_request_scan(link(), p);
            // Answered by hand so that the checks below can follow at once. The case before waited
            // for its scans, so the task at index 0 is this photo's.
            reply(task_ids().at(0), "PELLORO-42");
        }
        EXPECT_EQ(zw::version_ne(before, options().changeVersion), c.notified) << c.what;
        zw::version_term(before);
        EXPECT_STREQ(zw::string_cstr(options().barcode), "PELLORO-42") << c.what;
        if (c.frame) {
            // Fatal on failure, because the next line reads the element at the old size, which
            // exists only if a record was added.
            ASSERT_EQ(zw::array_size(zw::grid_barcodes(ctx->grid)), barcodes + 1) << c.what;
            const zw::gridbarcode_t* record = zw::array_get(zw::grid_barcodes(ctx->grid), barcodes);
            EXPECT_STREQ(zw::string_cstr(record->text), "PELLORO-42");
            EXPECT_STREQ(zw::string_cstr(record->info), "QRCode");
            EXPECT_STREQ(zw::string_cstr(record->source), "live view");
            EXPECT_EQ(record->camera, camera);
        } else {
            EXPECT_EQ(barcode_of(p), "scanned:PELLORO-42") << c.what;
            EXPECT_EQ(p->info.sequence_num, 1u);  // the photo itself starts the new sequence
        }
        wait_for_numbers(c.number, c.number);
        wait_for_scans();  // the thread's own reply to the photo scan is ignored
    }
}

TEST_F(BarcodeLink, FrameFormatRestriction) {
    zw::string_copy_cstr(options().barcodeFormat, "EAN-13");
    zwtest::StdoutCapture capture;
    options().restrictBarcodeFormat = false;
    EXPECT_TRUE(scan_frame(qr, nullptr));
    // With no camera the record's source is "app"; with one, as in the test above, it is "live
    // view".
    EXPECT_STREQ(zw::string_cstr(zw::array_get(zw::grid_barcodes(ctx->grid), 0)->source), "app");
    options().restrictBarcodeFormat = true;
    EXPECT_FALSE(scan_frame(qr, nullptr));
    EXPECT_EQ(zw::array_size(zw::grid_barcodes(ctx->grid)), 1u);
    // The newline right after the text marks the frame scan's message; a photo scan's goes on with
    // a colon and the file name.
    EXPECT_NE(capture.take().find("no barcode found\n"), std::string::npos);
}

TEST_F(BarcodeLink, ClosingDiscardsPendingScans) {
    zw::gridphoto_t* a = photo("A", qr);
    zwtest::StdoutCapture capture;
    zw::appbarcode_request_scan(link(), a);
    // A second request for the same photo is not merged with the first: the log below counts 2
    // discarded.
    zw::appbarcode_request_scan(link(), a);
    zw::appbarcode_close(link());
    EXPECT_TRUE(task_ids().empty());
    // Id 1 was discarded on closing, so this reply finds no task and leaves the photo unscanned.
    reply(1, "LATE");
    EXPECT_EQ(barcode_of(a), "unscanned:");
    zw::appbarcode_open(link());
    // A fixed number of ticks, since nothing is expected to change and there is no condition to
    // wait for. They give replies still under way a chance to arrive at the reopened link.
    for (int i = 0; i < 5; ++i) tick(10);
    EXPECT_EQ(barcode_of(a), "unscanned:");
    const std::string log = capture.take();
    EXPECT_NE(log.find("discarding 2 barcode scan requests"), std::string::npos) << log;
    EXPECT_EQ(log.find("ASSERT"), std::string::npos) << log;
}

// What a scan request carried, as a stand-in barcode thread saw it.
struct seen_request_t {
    std::mutex mutex;
    std::vector<std::string> seen;  // "file|format|restrict"
};

void record_request(zw::msgnode_t& node, zw::msg_t* msg, void* userctx) {
    auto& requests = *static_cast<seen_request_t*>(userctx);
    const zw::msgdata_t* root = zw::msg_data(msg);
    zw::string_scope_t file, format;
    bool restrict = true;
    // The return values tell a missing field from a false one: a request without the flag is
    // recorded as "(none)", whatever restrict holds.
    const bool has_restrict = zw::msgdata_get_bool(root, nullptr, zw::u16(zw::BARCODEMSGKEY_RestrictFormat), restrict);
    const bool has_format = zw::msgdata_get_str(root, nullptr, zw::u16(zw::BARCODEMSGKEY_BarcodeFormat), format);
    zw::msgdata_get_str(root, nullptr, zw::u16(zw::BARCODEMSGKEY_BarcodeFilename), file);
    {
        std::lock_guard<std::mutex> lock(requests.mutex);
        requests.seen.push_back(std::string(file.c_str()) + "|" + (has_format ? format.c_str() : "(none)") + "|" +
                                (has_restrict ? (restrict ? "true" : "false") : "(none)"));
    }
    // Every request needs an answer, or its task would stay open and wait_for_scans() would not
    // finish.
    zw::msgnode_send_nack(node, msg, nullptr);
}

// Bundles what spy_run() needs into its single void* argument. Both pointers must stay valid until
// the thread has been joined.
struct spy_thread_t {
    zw::msgnode_t* node;
    seen_request_t* requests;
};

void spy_run(void* arg) {
    auto& spy = *static_cast<spy_thread_t*>(arg);
    // Attached from within the thread that dispatches, so record_request() runs here. The dispatch
    // waits without limit, so the loop ends only once the channel reports its end.
    zw::msgnode_attach(*spy.node, record_request, spy.requests);
    while (!zw::msgchannel_is_eom()) zw::msgchannel_dispatch(0, zw::TIMEUNIT_Infinite);
    zw::msgnode_detach(*spy.node);
}

// The request names the photo's file and carries the format option whether
// or not it restricts the scan.
TEST_F(BarcodeLink, RequestCarriesTheFormatUnrestrictedToo) {
    seen_request_t requests;
    spy_thread_t spy{&ctx->logic.barcode_node, &requests};
    zw::thread_start(ctx->logic.barcode_thread, zw::string_scope_t("zw barcode"), spy_run, &spy);
    ASSERT_TRUE(zw::msgnode_wait_attached(ctx->logic.barcode_node, 0, zw::TIMEUNIT_Infinite));
    zw::gridphoto_t* a = photo("A", qr);
    zw::string_copy_cstr(options().barcodeFormat, "EAN-13");
    zwtest::StdoutCapture quiet;
    for (bool restrict : {false, true}) {
        options().restrictBarcodeFormat = restrict;
        zw::appbarcode_request_scan(link(), a);
        // Each request is answered before the option changes again, which keeps seen in the order
        // false, true.
        wait_for_scans();
    }
    zw::applogic_stop_workers(ctx->logic);
    // Must come before seen is read and before spy and requests go out of scope, as the thread
    // uses both.
    zw::applogic_join_workers(ctx->logic);
    EXPECT_EQ(requests.seen, (std::vector<std::string>{qr + "|EAN-13|false", qr + "|EAN-13|true"}));
}

}  // namespace
