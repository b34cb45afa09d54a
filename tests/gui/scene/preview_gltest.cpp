// The Preview window's pixels under Xvfb: a quadrant photo decoded by the
// image thread, drawn by the renderer from a scene frame, with each displayed
// quadrant in place under the orientations None and Rotate90, and the yellow
// quick-loupe outline around the mouse.
#include <cfloat>

#include "pane_support.h"
#include "zw/gui/scene/scene.h"

using namespace zw;

namespace {

// One frame of the view: the Preview window's content in a plain window
// filling it, with the mouse where the test puts it.
struct PreviewProducer : GpuWindow::ContentProducer {
    scene_t* scene = nullptr;
    scenesettings_t* settings = nullptr;
    gridphoto_t* photo = nullptr;
    // The default lies far outside the frame, so nothing is hovered until a test moves the mouse.
    int mouse_x = -100000, mouse_y = -100000;

    void produce(gpu_t* gpu, gpuview_t* view, gpuframe_t* frame, gpuinput_t*) override {
        gpu_clear_view(*gpu, 0x000000ffu);
        // The position must be in the frame before gpuview_begin_imgui_frame is handed it.
        frame->mouse_x = mouse_x;
        frame->mouse_y = mouse_y;
        gpuview_begin_imgui_frame(*gpu, *view, nullptr, *frame);
        scene->layout.ssrect = rect_t{0, 0, f32(frame->width), f32(frame->height)};
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(f32(frame->width), f32(frame->height)));
        ImGui::Begin("WINDOW 0", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar);
        scene_draw_preview(*scene, *settings, scene->layout, nullptr, photo);
        ImGui::End();
        gpu_render_imgui(*gpu, *view, 0.0f);
    }
};

class ScenePreviewPixelTest : public apptest::PaneTest {
protected:
    // The producer gets its scene and settings before show(), because a shown window may call
    // produce(), which dereferences both. If the exposure wait fails, the test body is skipped but
    // TearDown still runs, by then with scene, settings and window all set up.
    void SetUp() override {
        PaneTest::SetUp();
        scene_init(scene, &app->gpu(), &app->actions());
        scenesettings_init(settings);
        producer.scene = &scene;
        producer.settings = &settings;
        window = std::make_unique<GpuWindow>(&app->gpu(), &ctx->logic);
        window->setContentProducer(&producer);
        window->resize(500, 400);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 60000));
        scene_set_fonts(scene, app->gpu(), 16, 1.0f);
    }
    // The window goes first: it holds a raw pointer to the producer, which points at scene and
    // settings. The base class comes last because the window was built on its gpu.
    void TearDown() override {
        window.reset();
        scene_term(scene);
        scenesettings_term(settings);
        PaneTest::TearDown();
    }

    // Where the photo of that orientation lies in the frame.
    rect_t photoRect(const QImage& frame, u32 orientation) const {
        // The stored size, unturned; it must match the size in quadrants() and in savedPhoto.
        imageinfo_t info{600, 400, PIXELFORMAT_RGBA_8888, orientation};
        const f32 pad = 8.0f;
        // The display area starts at zero without the padding, so a 500 x 400 frame leaves 484 x
        // 384; the return adds the padding back to give frame pixels.
        const rect_t display{0, 0, f32(frame.width()) - 2 * pad, f32(frame.height()) - 2 * pad};
        rect_t ls, ss, uv;
        surface_rect(ls, info);
        compute_image_geometry(info, ls, display, ss, uv);
        return rect_t{ss.left + pad, ss.top + pad, ss.right + pad, ss.bottom + pad};
    }

    scene_t scene;
    scenesettings_t settings;
    PreviewProducer producer;
    std::unique_ptr<GpuWindow> window;
};

apptest::rgb_t quadrants(int x, int y) { return apptest::quadrant_pixel(x, y, 600, 400); }

TEST_F(ScenePreviewPixelTest, QuadrantsInPlaceUnderTheOrientation) {
    gridcamera_t* camera = peerCamera("m|front|1");
    ASSERT_NE(camera, nullptr);
    gridphoto_t* photo = savedPhoto("quad.jpg", 600, 400, quadrants, camera);
    producer.photo = photo;
    // Off by default; without it the camera's orientation would not turn the photo.
    settings.applyCameraRotation = true;
    const apptest::rgb_t red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, yellow{255, 255, 0};
    struct Row {
        u32 orientation;
        apptest::rgb_t want[2][2];  // displayed [row][column]
    };
    // Stored, red and green lie above blue and yellow. A clockwise quarter turn brings the
    // bottom-left blue to the top left and the top-left red to the top right.
    const Row rows[] = {
        {ORIENTATION_None, {{red, green}, {blue, yellow}}},
        {ORIENTATION_Rotate90, {{blue, red}, {yellow, green}}},
    };
    for (const Row& r : rows) {
        camerametadatarecord_set_orientation(camera->camera.metadata, orientation_t(r.orientation));
        QImage frame = renderLoaded(*window, photo);
        frame = window->grabFramebuffer();
        apptest::keep(frame, r.orientation ? "scene_preview_rotate90" : "scene_preview_none");
        // Worked out anew for each row, since the turn changes the photo's shape.
        const rect_t p = photoRect(frame, r.orientation);
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 2; ++col) {
                // Samples quadrant centres, away from seams and edges: between 8 and 492 the
                // columns fall at 129 and 371.
                const int x = int(p.left + (p.right - p.left) * (0.25f + 0.5f * col));
                const int y = int(p.top + (p.bottom - p.top) * (0.25f + 0.5f * row));
                const QColor c = frame.pixelColor(x, y);
                EXPECT_TRUE(apptest::near_colour(c, r.want[row][col]))
                    << r.orientation << " " << row << col << " " << apptest::colour_text(c);
            }
    }

    // The quick loupe's outline around the mouse, in the red quadrant.
    camerametadatarecord_set_orientation(camera->camera.metadata, ORIENTATION_None);
    // Needed only for its size, after the loop left the camera at Rotate90.
    QImage frame = window->grabFramebuffer();
    const rect_t p = photoRect(frame, ORIENTATION_None);
    // At 0.3 of both sides the mouse is inside the red quadrant, which ends at 0.5.
    producer.mouse_x = int(p.left + 0.3f * (p.right - p.left));
    producer.mouse_y = int(p.top + 0.3f * (p.bottom - p.top));
    // The condition holds at once; the call is there to draw with the new mouse position before
    // the grab, as hovering takes effect a frame late.
    frame = renderUntil(*window, [] { return true; });
    frame = window->grabFramebuffer();
    apptest::keep(frame, "scene_preview_quickloupe");
    bool outline = false;
    // Walks left from the mouse to the photo's edge, so the outline's size need not be known.
    // Yellow cannot come from the photo here, whose upper half is red and green.
    for (int x = producer.mouse_x; x > int(p.left) && !outline; --x)
        outline = apptest::near_colour(frame.pixelColor(x, producer.mouse_y), yellow);
    EXPECT_TRUE(outline);
    // The outline must leave the photo visible under the mouse.
    EXPECT_TRUE(apptest::near_colour(frame.pixelColor(producer.mouse_x, producer.mouse_y), red));
}

}  // namespace
