// GPU photos, the resource tracker and GPU cameras on a real OpenGL context
// (Xvfb, llvmpipe), with the application's image thread answering the
// tracker's node "gpu" on the test's thread, which plays the GUI thread and
// is ticked by the test. Photos are JPEGs made here, their grid records
// saved in a temporary folder.
#include <QSignalSpy>
#include <QTest>
#include <csignal>
#include <functional>
#include <vector>
#include <string>

#include "gpu_support.h"
#include "gui_fixture.h"
#include "zw/app/app_ag.h"
#include "zw/app/applogic.h"
#include "zw/gui/gpu/context.h"
#include "zw/gui/gpu/photo.h"
#include "zw/gui/scene/scene.h"
#include "zw/gui/gpu/window.h"
#include "zw/core/config.h"
#include "zw/core/datetime.h"
#include "zw/core/msgdata.h"
#include "zw/grid/grid.h"

using namespace zw;
using gputest::bytes_t;

namespace {

// Quadrants: red, green / blue, white.
bytes_t quadrants(int x, int y, int w, int h) {
    if (y < h / 2) return x < w / 2 ? bytes_t{255, 0, 0} : bytes_t{0, 255, 0};
    return x < w / 2 ? bytes_t{0, 0, 255} : bytes_t{255, 255, 255};
}

void set_option(const char* key, const char* value) {
    config_t cfg;
    config_init(cfg);
    string_scope_t k(key), v(value);
    config_bind(cfg, k.s, v.s);
    config_set_value(cfg, v.s);
    config_term(cfg);
}

class GpuTrackerTest : public apptest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // The renderer comes with the first window; without a producer the
        // window leaves the tracker's frames to the test.
        window = new GpuWindow(&app->gpu(), &ctx->logic);
        window->resize(32, 32);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000));
        ASSERT_GT(app->gpu().ref_count, 0);
        folder = zwtest::make_temp_dir("gpuphotos");
        log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Graphics, true);
        residue_at_start = residue();
        set_option("zwpelloro.texture_agelimit", "10");
        set_option("zwpelloro.texture_loadlimit", "4");
    }

    void TearDown() override {
        delete window;
        GuiTest::TearDown();
    }

    gputracker_t& tracker() { return gpu_tracker(app->gpu()); }

    // A saved grid photo of a JPEG written into the folder.
    gridphoto_t* photo(const std::string& key, int width, int height, bool is_image = true) {
        const std::string path = folder + "/" + key + ".jpg";
        gputest::write_file(
            path, gputest::jpeg_bytes(width, height, [&](int x, int y) { return quadrants(x, y, width, height); }));
        string_scope_t k(key.c_str()), p(path.c_str());
        gridphoto_t* gp = grid_find_photo(grid(), k.s, true);
        filename_set(gp->info.file, p.s);
        gp->info.width = u32(width);
        gp->info.height = u32(height);
        gp->info.is_image = is_image;
        gp->is_saved = true;
        return gp;
    }

    // Decoded images still alive: a pin nobody took over keeps its image.
    // Loaded levels drop their hold as a draw does; caches are emptied.
    u64 residue() {
        for (gpuphoto_t* p : tracker().photos)
            if (p)
                for (gputexture_t& level : p->levels)
                    if (gputexture_is_loaded(level)) gputexture_handle(level);
        resource_purge_cache();
        return resource_registry_size();
    }

    // Waits until the decoded images are back to those alive at the start:
    // the image thread drops its own holds only after it has replied.
    bool residueBackToStart() {
        return zwtest::wait_on_progress(
            [&](std::string& progress) {
                const u64 now = residue();
                progress = std::to_string(now);
                return now == residue_at_start;
            },
            [&] { tick(10); }, 60);
    }

    // One frame of the tracker: its requests, then its purge.
    void frame() { gpu_update(app->gpu()); }

    // Ticks until the tracker has no request in flight.
    bool settle() {
        return zwtest::wait_on_progress(
            [&](std::string& progress) {
                progress = std::to_string(array_size(tracker().requests.tasks));
                return array_is_empty(tracker().requests.tasks) && msgnode_num_outstanding(tracker().node) == 0;
            },
            [&] { tick(10); }, 60);
    }

    // A DecodeImage reply with the given pins, as the image thread writes it.
    struct Reply {
        msgbuilder_t builder;
        msg_t* msg = nullptr;
        Reply(const std::vector<std::pair<u32, u64>>& fields, bool nack) {
            msgbuilder_init(builder);
            msgbuilder_lock(builder);
            bool ok = msgbuilder_begin(builder, u16(IMAGEMSG_DecodeImage), MSGDATATYPE_Object);
            for (auto [field, id] : fields) ok = ok && msgbuilder_add_u64(builder, u16(field), id);
            EXPECT_TRUE(ok && msgbuilder_end(builder, &msg) && msg);
            if (msg) {
                msg->msg_type = MSGTYPE_Reply;
                if (nack) msg->flags |= MSGFLAG_Nack;
            }
        }
        ~Reply() {
            msgbuilder_unlock(builder);
            msgbuilder_term(builder);
        }
    };

    // Three photos asked for and decoded, their replies unread when the
    // window goes and the application quits (after a SIGTERM when
    // signalled): the quit reads them, and their pins go with them.
    void quitWithRepliesOnTheirWay(bool signalled) {
        for (int i = 0; i < 3; ++i)
            gpuphoto_request(*gputracker_photo(tracker(), photo("quit" + std::to_string(i), 600, 400)), 1u);
        frame();
        ASSERT_EQ(array_size(tracker().requests.tasks), 3u);
        delete window;
        window = nullptr;
        ASSERT_GT(msgnode_num_outstanding(tracker().node), 0u);
        // The image thread has decoded (and pinned) before the quit; its
        // replies wait unread on this thread.
        ASSERT_TRUE(zwtest::wait_on_progress(
            [&](std::string& progress) {
                progress = std::to_string(residue());
                return residue() > residue_at_start;
            },
            [] { QTest::qWait(10); }, 60));
        const size_t from = logText().size();
        if (signalled) {
            applogic_on_signal(SIGTERM);
            ASSERT_EQ(tick(0) & APPEVENT_ExitRequested, APPEVENT_ExitRequested);
        }
        app->handleQuit();
        EXPECT_FALSE(msgnode_is_attached(tracker().node));
        EXPECT_EQ(logText().find("GPU photo replies unread", from), std::string::npos);
        EXPECT_EQ(logText().find("msgnode detached with outstanding", from), std::string::npos)
            << logText().substr(from);
        // Whatever the image thread decodes for those requests is let go.
        EXPECT_TRUE(residueBackToStart());
    }

    u64 pinLevel(const std::string& name, u32 w, u32 h) {
        return gputest::pin_image(folder + "/" + name, w, h, PIXELFORMAT_RGB_888, bytes_t(size_t(w) * h * 3, 90));
    }

    GpuWindow* window = nullptr;
    std::string folder;
    u64 residue_at_start = 0;
};

// A 600 x 400 JPEG asked at levels 0 and 3 with its histogram, through the
// image thread; then purged with age limit 0. No pin is left.
TEST_F(GpuTrackerTest, PhotoLoadsThroughTheImageThreadAndIsPurged) {
    QSignalSpy loaded(app, &GUIApplication::photoLoaded);
    std::vector<gpuphoto_t*> announced;
    QObject::connect(app, &GUIApplication::photoLoaded, [&](gpuphoto_t* p) { announced.push_back(p); });
    gpuphoto_t* gp = gputracker_photo(tracker(), photo("p600", 600, 400));
    ASSERT_NE(gp, nullptr);
    gpuphoto_request(*gp, 1u | (1u << 3) | GPUPHOTO_HISTOGRAM_BIT);
    EXPECT_EQ(gp->requested, 1u | (1u << 3) | GPUPHOTO_HISTOGRAM_BIT);
    frame();
    EXPECT_EQ(gp->requested, 0u);
    EXPECT_EQ(gp->pending, 1u | (1u << 3) | GPUPHOTO_HISTOGRAM_BIT);
    ASSERT_TRUE(settle());
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(announced, std::vector<gpuphoto_t*>{gp});
    EXPECT_EQ(gp->loaded, 1u | (1u << 3) | GPUPHOTO_HISTOGRAM_BIT);
    EXPECT_EQ(gp->failed, 0u);
    ASSERT_NE(gpuphoto_histogram(*gp), nullptr);
    std::string log = logText();
    EXPECT_NE(log.find("created GPU texture 0 (600x400): p600.jpg"), std::string::npos);
    EXPECT_NE(log.find("created GPU texture 3 (75x50): p600.jpg"), std::string::npos);
    EXPECT_NE(log.find("created GPU histogram: p600.jpg"), std::string::npos);
    // Level 3 fits a 60-wide rectangle: drawn there it is returned.
    EXPECT_EQ(gpuphoto_texture_for_rect(*gp, Rect2(0, 0, 60, 40), GPUORIENTATION_Identity), &gp->levels[3]);

    set_option("zwpelloro.texture_agelimit", "0");
    QTest::qWait(2);
    frame();
    log = logText();
    EXPECT_NE(log.find("purged GPU texture 0 (600x400): p600.jpg"), std::string::npos);
    EXPECT_NE(log.find("purged GPU histogram: p600.jpg"), std::string::npos);
    EXPECT_EQ(gp->loaded, 0u);
    EXPECT_TRUE(array_is_empty(tracker().photos_loaded));
    // A purged level can be asked again.
    gpuphoto_request(*gp, 1u);
    EXPECT_EQ(gp->requested, 1u);
    frame();
    ASSERT_TRUE(settle());
    EXPECT_EQ(gp->loaded, 1u);
    EXPECT_EQ(loaded.count(), 2);
    frame();
    EXPECT_TRUE(residueBackToStart());
}

// The request as written, read back.
TEST_F(GpuTrackerTest, RequestFormAndItsFields) {
    gridphoto_t* grid_photo = photo("form", 64, 48);
    gpuphoto_t* gp = gputracker_photo(tracker(), grid_photo);
    ASSERT_NE(gp, nullptr);
    for (const u32 bits : {(1u << 4) | (1u << 1), (1u << 2) | GPUPHOTO_HISTOGRAM_BIT}) {
        gp->requested = bits;
        gp->pending = 0;
        msgbuilder_t builder;
        msgbuilder_init(builder);
        msgbuilder_lock(builder);
        msg_t* msg = nullptr;
        ASSERT_TRUE(gpuphoto_write_request(*gp, builder, &msg));
        EXPECT_EQ(gp->pending, bits);
        EXPECT_EQ(gp->requested, 0u);
        EXPECT_EQ(msg_id(msg), IMAGEMSG_DecodeImage);
        std::vector<u16> fields;
        for (const msgdata_t* f = msgdata_next(msg_data(msg), nullptr); f; f = msgdata_next(msg_data(msg), f))
            fields.push_back(msgdata_field(f));
        std::vector<u16> want = {u16(IMAGEMSGKEY_ImageFilename), u16(IMAGEMSGKEY_ImageUUID),
                                 u16(IMAGEMSGKEY_MaxTextureSize)};
        for (u32 i = 0; i < GPUPHOTO_MAX_LEVELS; ++i)
            if (bits & (1u << i)) want.push_back(u16(IMAGEMSGKEY_LoadTexture0 + i));
        if (bits & GPUPHOTO_HISTOGRAM_BIT) want.push_back(u16(IMAGEMSGKEY_GenerateHistogram));
        EXPECT_EQ(fields, want);
        {
            string_scope_t text;  // refers into the message
            EXPECT_TRUE(msgdata_get_str(msg_data(msg), nullptr, u16(IMAGEMSGKEY_ImageFilename), text.s));
            EXPECT_STREQ(string_cstr(text.s), filename_cstr(grid_photo->info.file));
            EXPECT_TRUE(msgdata_get_str(msg_data(msg), nullptr, u16(IMAGEMSGKEY_ImageUUID), text.s));
            EXPECT_STREQ(string_cstr(text.s), "form");
        }
        u32 max = 0;
        ASSERT_TRUE(msgdata_get_u32(msg_data(msg), nullptr, u16(IMAGEMSGKEY_MaxTextureSize), max));
        EXPECT_EQ(max, gpu_max_texture_size(app->gpu()));
        msgbuilder_unlock(builder);
        msgbuilder_term(builder);
    }
    gp->pending = 0;
}

// The bit states, with replies handed to the photo: what a reply delivers,
// what a nack fails, what is refused meanwhile; every pin not taken over is
// released.
TEST_F(GpuTrackerTest, BitStatesAndRepliesLeaveNoPin) {
    gpuphoto_t* gp = gputracker_photo(tracker(), photo("bits", 64, 48));
    ASSERT_NE(gp, nullptr);
    // Asked, then written: nothing more is taken while pending.
    gpuphoto_request(*gp, 1u << 1);
    EXPECT_EQ(gp->requested, 1u << 1);
    gp->pending = gp->requested;
    gp->requested = 0;
    array_clear(tracker().photos_pending);
    gpuphoto_request(*gp, 1u << 2);
    EXPECT_EQ(gp->requested, 0u);

    struct Case {
        const char* what;
        u32 pending;
        bool nack;
        std::vector<u32> levels;  // levels the reply carries (pinned for it)
        bool histogram;           // the reply carries a histogram pin already taken
        bool result;
        u32 loaded, failed;
    };
    const Case cases[] = {
        // Delivers level 1; level 5 was not asked for, its pin is released.
        {"first delivery", 1u << 1, false, {1, 5}, false, true, 1u << 1, 0},
        // A second delivery is no longer "just loaded"; level 2 missing fails.
        {"later delivery", (1u << 0) | (1u << 2), false, {0}, false, false, (1u << 0) | (1u << 1), 1u << 2},
        // A nack fails every pending bit and releases what it carries.
        {"nack",
         (1u << 3) | GPUPHOTO_HISTOGRAM_BIT,
         true,
         {3},
         true,
         false,
         (1u << 0) | (1u << 1),
         (1u << 2) | (1u << 3) | GPUPHOTO_HISTOGRAM_BIT},
        // A histogram pin already taken is not delivered.
        {"unknown pin",
         1u << 4,
         false,
         {},
         true,
         false,
         (1u << 0) | (1u << 1),
         (1u << 2) | (1u << 3) | (1u << 4) | GPUPHOTO_HISTOGRAM_BIT},
    };
    u64 taken = 0;  // the first reply's pin, taken over by then
    for (const Case& c : cases) {
        gp->pending = c.pending;
        std::vector<std::pair<u32, u64>> fields;
        for (u32 level : c.levels)
            fields.push_back({IMAGEMSGKEY_TextureID0 + level,
                              pinLevel(std::string(c.what) + std::to_string(level), 64u >> level, 48u >> level)});
        if (c.histogram) fields.push_back({IMAGEMSGKEY_HistogramID, taken});
        Reply reply(fields, c.nack);
        if (!fields.empty() && !taken) taken = fields.front().second;
        EXPECT_EQ(gpuphoto_read_reply(*gp, *reply.msg), c.result) << c.what;
        EXPECT_EQ(gp->loaded, c.loaded) << c.what;
        EXPECT_EQ(gp->failed, c.failed) << c.what;
        EXPECT_EQ(gp->pending, 0u) << c.what;
        EXPECT_EQ(residue(), residue_at_start) << c.what;
    }
    // Failed and loaded bits are not asked again.
    gpuphoto_request(*gp, 1u << 2);
    gpuphoto_request(*gp, 1u << 0);
    EXPECT_EQ(gp->requested, 0u);
    array_append(tracker().photos_loaded, gp);

    // A photo that is not an image is never requested; level 0 comes back.
    gpuphoto_t* video = gputracker_photo(tracker(), photo("video", 64, 48, false));
    EXPECT_EQ(gpuphoto_texture_for_rect(*video, Rect2(0, 0, 10, 10), GPUORIENTATION_Identity), &video->levels[0]);
    gpuphoto_request(*video, GPUPHOTO_HISTOGRAM_BIT);
    EXPECT_EQ(video->requested, 0u);
}

// A request that cannot be written or sent frees its bits: the photo asks
// again and loads on a later frame.
TEST_F(GpuTrackerTest, UnsentRequestIsAskedAgain) {
    gpuphoto_t* gp = gputracker_photo(tracker(), photo("unsent", 64, 48));
    // A uuid with a NUL inside cannot be written into a message.
    const_cast<char*>(string_cstr(gp->uuid))[3] = '\0';
    gpuphoto_request(*gp, 1u);
    frame();
    EXPECT_NE(logText().find("failed to send GPU photo request"), std::string::npos);
    EXPECT_EQ(gp->pending, 0u);
    EXPECT_EQ(gp->requested, 0u);
    EXPECT_EQ(gp->failed, 0u);
    EXPECT_TRUE(array_is_empty(tracker().requests.tasks));
    const_cast<char*>(string_cstr(gp->uuid))[3] = 'e';
    gpuphoto_request(*gp, 1u);
    frame();
    ASSERT_TRUE(settle());
    EXPECT_EQ(gp->loaded, 1u);
}

// Load limit 1: two photos a frame, none while two requests are in flight;
// the next frames take the rest. Limit 0 still lets one through. (Only the
// requests of the frames: a fresh texture no view has drawn yet would go
// with the purge.)
TEST_F(GpuTrackerTest, LoadLimitQueuesAtMostLimitPlusOne) {
    set_option("zwpelloro.texture_loadlimit", "1");
    gputracker_send_requests(tracker());
    gpuphoto_t* gp[4];
    for (int i = 0; i < 4; ++i) gp[i] = gputracker_photo(tracker(), photo("limit" + std::to_string(i), 64, 48));
    for (gpuphoto_t* p : gp) gpuphoto_request(*p, 1u);
    EXPECT_EQ(array_size(tracker().photos_pending), 2u);
    EXPECT_EQ(gp[2]->requested, 0u);
    gputracker_send_requests(tracker());
    EXPECT_EQ(msgnode_num_outstanding(tracker().node), 2u);
    for (gpuphoto_t* p : gp) gpuphoto_request(*p, 1u);
    EXPECT_TRUE(array_is_empty(tracker().photos_pending));
    ASSERT_TRUE(settle());

    set_option("zwpelloro.texture_loadlimit", "none");  // reads 0
    gputracker_send_requests(tracker());
    for (int round = 0; round < 2; ++round) {
        for (gpuphoto_t* p : gp) gpuphoto_request(*p, 1u);
        EXPECT_EQ(array_size(tracker().photos_pending), 1u);
        gputracker_send_requests(tracker());
        ASSERT_TRUE(settle());
    }
    for (gpuphoto_t* p : gp) EXPECT_EQ(p->loaded, 1u);
}

// Age limit 0: a texture drawn in the last frame of its view stays, the
// others go; a negative limit purges no more than that.
TEST_F(GpuTrackerTest, AgeLimitKeepsWhatTheLastFrameDrew) {
    gpuphoto_t* a = gputracker_photo(tracker(), photo("drawn", 64, 48));
    gpuphoto_t* b = gputracker_photo(tracker(), photo("idle", 64, 48));
    gpuphoto_request(*a, 1u);
    gpuphoto_request(*b, 1u);
    frame();
    ASSERT_TRUE(settle());
    ASSERT_EQ(a->loaded, 1u);
    ASSERT_EQ(b->loaded, 1u);
    gpuview_t& view = window->view();
    gpuview_use_texture(view, &a->levels[0]);
    for (const char* limit : {"0", "-30"}) {
        set_option("zwpelloro.texture_agelimit", limit);
        frame();
        EXPECT_EQ(a->loaded, 1u) << limit;
        EXPECT_EQ(b->loaded, 0u) << limit;
    }
    gpuview_begin_frame(view);
    frame();
    EXPECT_EQ(a->loaded, 0u);
}

// Within the age limit: a level a view drew goes once no view holds it any
// more, while what a view still draws stays, and a level delivered but not
// drawn yet stays for the view that asked. The decoded images went with the
// upload: none waits in the resource cache.
TEST_F(GpuTrackerTest, DrawnLevelsGoOnceNoViewHoldsThem) {
    resource_purge_cache();
    gpuphoto_t* gp = gputracker_photo(tracker(), photo("held", 600, 400));
    gpuphoto_t* fresh = gputracker_photo(tracker(), photo("fresh", 64, 48));
    gpuphoto_request(*gp, 1u | (1u << 3));
    gpuphoto_request(*fresh, 1u);
    frame();
    ASSERT_TRUE(settle());
    ASSERT_EQ(gp->loaded, 1u | (1u << 3));
    ASSERT_EQ(fresh->loaded, 1u);
    EXPECT_EQ(resource_cache_size(RESOURCESLOT_Image), 0u);

    gpuview_t& view = window->view();
    gpuview_t other;
    gpuview_init(other);
    gpuview_use_texture(view, &gp->levels[0]);
    gpuview_use_texture(view, &gp->levels[3]);
    gpuview_use_texture(other, &gp->levels[3]);
    frame();
    EXPECT_EQ(gp->loaded, 1u | (1u << 3));

    // The view's next frame draws level 3 alone: level 0 goes.
    gpuview_begin_frame(view);
    gpuview_use_texture(view, &gp->levels[3]);
    frame();
    EXPECT_EQ(gp->loaded, 1u << 3);
    EXPECT_NE(logText().find("purged GPU texture 0 (600x400): held.jpg"), std::string::npos);
    // Level 3 stays while either view holds it.
    gpuview_begin_frame(view);
    frame();
    EXPECT_EQ(gp->loaded, 1u << 3);
    gpuview_begin_frame(other);
    frame();
    EXPECT_EQ(gp->loaded, 0u);
    EXPECT_EQ(array_size(tracker().photos_loaded), 1u);  // fresh alone
    EXPECT_EQ(fresh->loaded, 1u);
    gpuview_term(other);

    // A level purged this way is asked again and comes back.
    EXPECT_EQ(gpuphoto_full_texture(*gp), &gp->levels[0]);
    frame();
    ASSERT_TRUE(settle());
    EXPECT_EQ(gp->loaded, 1u);
    EXPECT_EQ(resource_cache_size(RESOURCESLOT_Image), 0u);
    set_option("zwpelloro.texture_agelimit", "0");
    QTest::qWait(2);
    frame();
    EXPECT_EQ(fresh->loaded, 0u);
    EXPECT_TRUE(residueBackToStart());
}

// Views at rest draw no frames: the application's tick purges what is due.
// A level delivered for no view goes at its age limit, one a view holds
// stays past it, and goes at once when that view is destroyed.
TEST_F(GpuTrackerTest, TickPurgesWithoutFrames) {
    // A limit no wait below reaches, however slow the machine, until the
    // loaded levels are checked; then 1 s, which the next tick applies.
    set_option("zwpelloro.texture_agelimit", "3600");
    gpuphoto_t* idle = gputracker_photo(tracker(), photo("restidle", 64, 48));
    gpuphoto_t* held = gputracker_photo(tracker(), photo("restheld", 64, 48));
    gpuphoto_request(*idle, 1u);
    gpuphoto_request(*held, 1u);
    frame();
    ASSERT_TRUE(settle());
    ASSERT_EQ(idle->loaded, 1u);
    ASSERT_EQ(held->loaded, 1u);
    auto* second = new GpuWindow(&app->gpu(), &ctx->logic);
    second->resize(32, 32);
    second->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second, 60000));
    gpuview_use_texture(second->view(), &held->levels[0]);
    app->handleEvents(0);
    EXPECT_EQ(idle->loaded, 1u);  // within its age limit
    set_option("zwpelloro.texture_agelimit", "1");
    EXPECT_TRUE(zwtest::wait_on_progress(
        [&](std::string& progress) {
            progress = std::to_string(idle->loaded);
            return idle->loaded == 0;
        },
        [&] {
            QTest::qWait(20);
            app->handleEvents(0);
        },
        30));
    EXPECT_EQ(held->loaded, 1u);
    delete second;
    app->handleEvents(0);
    EXPECT_EQ(held->loaded, 0u);
    EXPECT_TRUE(array_is_empty(tracker().photos_loaded));
    EXPECT_TRUE(residueBackToStart());
}

// Get-or-create grows the arrays with null slots; an unsaved photo has none.
TEST_F(GpuTrackerTest, GetOrCreateByListIndex) {
    gridphoto_t* first = photo("first", 64, 48);
    gridphoto_t* second = photo("second", 64, 48);
    gridphoto_t* third = photo("third", 64, 48);
    third->is_saved = false;
    EXPECT_EQ(gputracker_photo(tracker(), third), nullptr);
    EXPECT_EQ(gputracker_photo(tracker(), nullptr), nullptr);
    gpuphoto_t* gp = gputracker_photo(tracker(), second);
    ASSERT_NE(gp, nullptr);
    EXPECT_EQ(array_size(tracker().photos), second->index + 1);
    EXPECT_EQ(array_get(tracker().photos, first->index), nullptr);
    EXPECT_EQ(gputracker_photo(tracker(), second), gp);
    EXPECT_EQ(gpuphoto_gridobj(*gp), second);
    EXPECT_EQ(gpuphoto_filename(*gp).path.buffer.num_bytes, second->info.file.path.buffer.num_bytes);
}

// Assets: a file that does not decode fails and is not asked again; a
// deleted asset goes at the purge that finds nothing of it loaded.
TEST_F(GpuTrackerTest, AssetsFailOnceAndAreFreedAfterDeletion) {
    QSignalSpy loaded(app, &GUIApplication::photoLoaded);
    gpuphoto_t* missing = gputracker_new_asset(tracker());
    filename_scope_t nowhere;
    string_scope_t path((folder + "/missing.jpg").c_str());
    filename_set(nowhere.f, path.s);
    gpuphoto_set_file(*missing, nowhere.f);
    EXPECT_FALSE(string_is_empty(missing->uuid));
    gpuphoto_full_texture(*missing);
    frame();
    ASSERT_TRUE(settle());
    EXPECT_EQ(missing->failed, 1u);
    EXPECT_EQ(loaded.count(), 1);  // also when nothing was delivered
    gpuphoto_full_texture(*missing);
    EXPECT_EQ(missing->requested, 0u);

    gpuphoto_t* asset = gputracker_new_asset(tracker());
    photo("asset", 64, 48);
    filename_scope_t file;
    string_scope_t asset_path((folder + "/asset.jpg").c_str());
    filename_set(file.f, asset_path.s);
    gpuphoto_set_file(*asset, file.f);
    gpuphoto_full_texture(*asset);
    frame();
    ASSERT_TRUE(settle());
    ASSERT_EQ(asset->loaded, 1u);
    gpuview_use_texture(window->view(), &asset->levels[0]);
    gputracker_delete_asset(tracker(), asset);
    gputracker_delete_asset(tracker(), missing);
    frame();
    // The drawn one stays until no view holds it; the other is freed.
    EXPECT_EQ(array_size(tracker().deleted_assets), 1u);
    gpuview_begin_frame(window->view());
    frame();
    EXPECT_TRUE(array_is_empty(tracker().deleted_assets));
    EXPECT_TRUE(array_is_empty(tracker().assets));
}

// Stopping with requests in flight discards them; the late replies, like
// replies naming no request, leave no pin behind.
TEST_F(GpuTrackerTest, StopDiscardsRequestsAndLateRepliesLeaveNoPin) {
    {
        Reply stray({{IMAGEMSGKEY_TextureID0, pinLevel("stray", 8, 8)}}, false);
        stray.msg->user_id = 999;
        gputracker_on_reply(tracker().node, stray.msg, &tracker());
        EXPECT_EQ(residue(), residue_at_start);
    }
    for (int i = 0; i < 3; ++i)
        gpuphoto_request(*gputracker_photo(tracker(), photo("stop" + std::to_string(i), 600, 400)), 1u);
    frame();
    ASSERT_EQ(array_size(tracker().requests.tasks), 3u);
    gpuphoto_t* background = gputracker_new_asset(tracker());
    delete window;
    window = nullptr;
    EXPECT_NE(logText().find("discarding 3 GPU photo requests"), std::string::npos);
    EXPECT_TRUE(array_is_empty(tracker().photos));
    // An asset its owner gives back after the stop goes at once: no frame
    // comes to free it.
    gputracker_delete_asset(tracker(), background);
    EXPECT_TRUE(array_is_empty(tracker().deleted_assets));
    EXPECT_TRUE(array_is_empty(tracker().assets));
    // The image thread answers; nobody takes its pins over.
    ASSERT_TRUE(zwtest::wait_on_progress(
        [&](std::string& progress) {
            progress = std::to_string(msgnode_num_outstanding(tracker().node));
            return msgnode_num_outstanding(tracker().node) == 0;
        },
        [&] { tick(10); }, 60));
    EXPECT_FALSE(msgnode_is_attached(tracker().node));
    EXPECT_TRUE(residueBackToStart());
}

// Quitting with decode replies still on their way reads them first, so that
// their pins go with them.
TEST_F(GpuTrackerTest, QuitReadsTheRepliesStillOnTheirWay) { quitWithRepliesOnTheirWay(false); }

// The same when a signal asked for the quit, where the logic's tick only
// reports the exit (once in the log): the replies are read all the same,
// without a wait for them that never ends.
TEST_F(GpuTrackerTest, QuitAfterASignalReadsTheRepliesToo) {
    quitWithRepliesOnTheirWay(true);
    // Ticks after the signal report the exit again without logging it again.
    EXPECT_EQ(tick(0) & APPEVENT_ExitRequested, APPEVENT_ExitRequested);
    const std::string log = logText();
    EXPECT_NE(log.find("exit due to signal interrupt"), std::string::npos);
    EXPECT_EQ(log.find("exit due to signal interrupt"), log.rfind("exit due to signal interrupt"));
    applogic_clear_exit();
}

// GPU cameras read the grid's live-view frames: a new frame version uploads
// and counts, the same version uploads nothing, another size re-creates the
// texture once, and fps counts the frames of the last full second.
TEST_F(GpuTrackerTest, CameraFramesAndFps) {
    gridcamera_t* camera = peerCamera("Make|Model|1");
    ASSERT_NE(camera, nullptr);
    gpucamera_t* gc = gputracker_camera(tracker(), camera);
    ASSERT_NE(gc, nullptr);
    EXPECT_EQ(gputracker_camera(tracker(), camera), gc);
    EXPECT_GT(array_size(tracker().cameras), camera->index);
    auto frame_of = [](int w, int h) {
        const bytes_t jpeg = gputest::jpeg_bytes(w, h, [&](int x, int y) { return quadrants(x, y, w, h); });
        buffer_t b;
        buffer_init(b);
        buffer_append_bytes(b, jpeg.data(), jpeg.size());
        return b;
    };
    buffer_t small = frame_of(32, 16), large = frame_of(48, 32);
    const u64 uploads = tracker().upload_count;
    const u64 live = tracker().live_count;
    // The one-second window opens at the second frame; on a slow machine the
    // last frames may fall after it closes, and then fewer are counted.
    i64 window_opened = 0;
    for (int i = 0; i < 5; ++i) {
        if (i == 1) window_opened = datetime_ticks();
        grid_set_liveview_frame(grid(), camera, small);
        gputexture_t* t = gpucamera_texture(*gc);
        ASSERT_TRUE(gputexture_is_loaded(*t));
        gpucamera_texture(*gc);  // the same version again
        EXPECT_EQ(tracker().upload_count, uploads + u64(i) + 1);
        tick(0);
    }
    const bool within_window = datetime_ticks() - window_opened < i64(datetime_ticks_per_second());
    EXPECT_EQ(gpucamera_fps(*gc), 1u);  // the window opened at the second frame
    EXPECT_EQ(tracker().live_count, live + 1);
    QTest::qWait(1100);
    grid_set_liveview_frame(grid(), camera, large);
    gputexture_t* t = gpucamera_texture(*gc);
    if (within_window) {
        EXPECT_EQ(gpucamera_fps(*gc), 4u);
    } else {
        EXPECT_GE(gpucamera_fps(*gc), 1u);
        EXPECT_LE(gpucamera_fps(*gc), 4u);
    }
    EXPECT_EQ(t->header.width, 48u);
    EXPECT_EQ(tracker().live_count, live + 1);
    EXPECT_EQ(tracker().upload_count, uploads + 6);
    buffer_term(small);
    buffer_term(large);
}

// The level a scene window asks for: the photo fitted into the window as the
// scene orients it, its displayed width against the stored extent of the
// axis shown across. A 1600 x 400 photo in a 100 x 400 window: shown turned,
// 100 pixels across its stored height of 400 is level 2; shown as stored,
// 100 pixels across 1600 is level 4. Until a level loads, level 0 comes back.
TEST_F(GpuTrackerTest, SceneLevelByTheDisplayedAxis) {
    scenesettings_t settings;
    scenesettings_init(settings);
    const rect_t window_rect = rect_make(0, 0, 100, 400);
    struct Row {
        const char* key;
        u32 orientation;
        bool apply;
        u32 level;
    };
    const Row rows[] = {
        {"turned", ORIENTATION_Rotate90, true, 2},
        {"transposed", ORIENTATION_Transpose, true, 2},
        {"upside", ORIENTATION_Rotate180, true, 4},
        {"unturned", ORIENTATION_Rotate90, false, 4},
    };
    for (const Row& r : rows) {
        settings.applyPhotoRotation = r.apply;
        gridphoto_t* p = photo(r.key, 1600, 400);
        p->info.orientation = r.orientation;
        gpuphoto_t* gp = gputracker_photo(tracker(), p);
        ASSERT_NE(gp, nullptr);
        EXPECT_EQ(gpuphoto_texture_for_scene(*gp, settings, window_rect), &gp->levels[0]) << r.key;
        EXPECT_EQ(gp->requested, 1u << r.level) << r.key;
    }
    // Not an image: level 0, nothing asked.
    gpuphoto_t* video = gputracker_photo(tracker(), photo("video", 1600, 400, false));
    EXPECT_EQ(gpuphoto_texture_for_scene(*video, settings, window_rect), &video->levels[0]);
    EXPECT_EQ(video->requested, 0u);
    scenesettings_term(settings);
}

}  // namespace
