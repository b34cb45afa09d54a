// The panes' arithmetic as tables: the filmstrip's estimate, cells, wheel and
// keys, the loupe's steps, input and region, the preview's photo rectangle
// and information text, and drags turned into sensor displacements.
#include <gtest/gtest.h>

#include <initializer_list>

#include "test_support.h"
#include "zw/gui/panels/pane_math.h"
#include "zw/camera/camera.h"

using namespace zw;

namespace {

void expect_rect(const Rect2& got, const Rect2& want, f32 tolerance = 0.05f) {
    EXPECT_NEAR(got.x0, want.x0, tolerance);
    EXPECT_NEAR(got.y0, want.y0, tolerance);
    EXPECT_NEAR(got.x1, want.x1, tolerance);
    EXPECT_NEAR(got.y1, want.y1, tolerance);
}

// An input state with these keys gone down in this frame.
gpuinput_t keys_down(std::initializer_list<gpukey_t> keys) {
    gpuinput_t in{};
    for (gpukey_t k : keys) in.keys[k] = in.keys_changed[k] = true;
    return in;
}

}  // namespace

// The estimate of thumbnails along the strip, with panes too small for one
// (not laid out yet, squeezed) giving 1 instead of a division by nothing.
TEST(FilmstripMath, VisibleCountAndScrollRange) {
    struct row {
        f32 w, h, aspect;
        int count;
    };
    const row rows[] = {
        {300, 100, 1.5f, 2},                                          // 300 / (80 x 1.5 + 10) = 2.3
        {100, 300, 1.5f, 2},                                          // the same standing up
        {1000, 120, 1.0f, 9}, {300, 20, 1.5f, 1},                     // thumbnails of no size: only the gaps would fit
        {300, 21, 1.5f, 26},  {300, 13, 1.5f, 1},                     // divisor negative
        {300, 0, 1.5f, 1},    {0, 0, 1.0f, 1},    {30, 28, 1.0f, 1},  // result below 1
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.w << " x " << r.h);
        EXPECT_EQ(filmstrip_visible_count(r.w, r.h, r.aspect), r.count);
    }
    EXPECT_EQ(filmstrip_scroll_maximum(5, 2), 3);
    EXPECT_EQ(filmstrip_scroll_maximum(1, 2), 0);
    EXPECT_EQ(filmstrip_scroll_maximum(0, 1), 0);

    EXPECT_FALSE(filmstrip_is_vertical(100, 100));  // a square pane is horizontal
    EXPECT_FALSE(filmstrip_is_vertical(300, 100));
    EXPECT_TRUE(filmstrip_is_vertical(100, 101));

    // The widest aspect only grows; zero sides are skipped.
    f32 aspect = 1.0f;
    for (auto [w, h] : {std::pair<u32, u32>{4000, 6000}, {0, 100}, {100, 0}, {3000, 3000}, {1000, 200}, {600, 400}})
        aspect = filmstrip_update_aspect(aspect, w, h);
    EXPECT_FLOAT_EQ(aspect, 5.0f);
}

// Cells follow the photo's oriented proportions across the strip, inset 10.
TEST(FilmstripMath, CellsAndThumbnails) {
    // 6000 x 4000 under a transform that swaps axes, horizontal strip 200 high.
    const Rect2 swapped = rect2_oriented(Rect2(6000, 4000), GPUORIENTATION_Rotate90);
    filmstripcell_t c = filmstrip_cell(false, 50, 1000, 200, swapped);
    expect_rect(c.cell, Rect2(50, 0, 50 + 133.33f, 200));
    EXPECT_NEAR(c.thumb.width(), 113.33f, 0.05f);
    EXPECT_NEAR(c.thumb.height(), 180.0f, 0.05f);
    // Vertical strip 300 wide: a landscape photo gets a 200-high cell.
    c = filmstrip_cell(true, 0, 300, 1000, Rect2(6000, 4000));
    expect_rect(c.cell, Rect2(0, 0, 300, 200));
    expect_rect(c.thumb, Rect2(10, 10, 290, 190));
    // A photo of unknown size is square.
    c = filmstrip_cell(false, 0, 1000, 200, Rect2(0, 0));
    expect_rect(c.cell, Rect2(0, 0, 200, 200));
}

TEST(FilmstripMath, WheelAndKeys) {
    EXPECT_EQ(filmstrip_wheel_row(5, 2.0f, 10), 3);
    EXPECT_EQ(filmstrip_wheel_row(1, 2.0f, 10), 0);
    EXPECT_EQ(filmstrip_wheel_row(9, -3.0f, 10), 10);
    EXPECT_EQ(filmstrip_wheel_row(4, 1e30f, 10), 0);  // huge turns clamp
    EXPECT_EQ(filmstrip_wheel_row(4, 0.5f, 10), 4);

    struct row {
        const char* what;
        gpuinput_t input;
        int viewed;
        int target;
    };
    const row rows[] = {
        {"Down", keys_down({GPUKEY_Down}), 8, 9},
        {"Right at the end", keys_down({GPUKEY_Right}), 9, 9},
        {"Left", keys_down({GPUKEY_Left}), 8, 7},
        {"Up at the start", keys_down({GPUKEY_Up}), 0, 0},
        {"PageDown clamps", keys_down({GPUKEY_PageDown}), 8, 9},
        {"PageUp", keys_down({GPUKEY_PageUp}), 8, 4},
        {"End", keys_down({GPUKEY_End}), 3, 9},
        {"End with the photo filtered out", keys_down({GPUKEY_End}), -1, 9},
        {"Home with the photo filtered out", keys_down({GPUKEY_Home}), -1, 0},
        {"End wins over Home", keys_down({GPUKEY_Home, GPUKEY_End}), 3, 9},
        {"Up and Down cancel", keys_down({GPUKEY_Up, GPUKEY_Down}), 5, -1},
        {"Down with the photo filtered out", keys_down({GPUKEY_Down}), -1, -1},
        {"no key", keys_down({}), 5, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(filmstrip_key_target(r.input, r.viewed, 10, 4), r.target);
    }
    // A key held from an earlier frame does not repeat.
    gpuinput_t held = keys_down({GPUKEY_Down});
    held.keys_changed[GPUKEY_Down] = false;
    EXPECT_EQ(filmstrip_key_target(held, 5, 10, 4), -1);
    EXPECT_EQ(filmstrip_key_target(keys_down({GPUKEY_End}), -1, 0, 4), -1);
}

TEST(LoupeMath, StepsAndInput) {
    for (auto [from, to] : {std::pair{95, 100}, {100, 125}, {110, 125}, {390, 400}, {400, 400}, {20, 30}})
        EXPECT_EQ(loupe_zoom_incr(from), to) << from;
    for (auto [from, to] : {std::pair{100, 90}, {95, 90}, {110, 100}, {125, 100}, {20, 20}, {400, 375}, {30, 20}})
        EXPECT_EQ(loupe_zoom_decr(from), to) << from;

    struct row {
        const char* what;
        int zoom;
        f32 wheel;
        bool middle_click;
        bool right_down;
        f32 dy;
        int want;
    };
    const row rows[] = {
        {"wheel +1 zooms out", 100, 1, false, false, 0, 90},
        {"wheel -1 zooms in", 100, -1, false, false, 0, 110},
        {"clamped at 20", 21, 1, false, false, 0, 20},
        {"clamped at 400", 390, -5, false, false, 0, 400},
        {"middle click resets", 250, 0, true, false, 0, 100},
        {"middle click then the wheel", 250, 1, true, false, 0, 90},
        {"right drag down", 100, 0, false, true, 50, 150},
        {"right drag up", 100, 0, false, true, -30, 70},
        {"huge wheel", 100, 1e9f, false, false, 0, 20},
        {"nothing", 137, 0, false, false, 0, 137},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        gpuinput_t in{};
        in.wheel = r.wheel;
        in.mouse_down[GPUBUTTON_Middle] = in.mouse_changed[GPUBUTTON_Middle] = r.middle_click;
        in.mouse_down[GPUBUTTON_Right] = r.right_down;
        in.mouse_delta = Vec2{0, r.dy};
        EXPECT_EQ(loupe_zoom_input(r.zoom, in), r.want);
    }
}

// The visible region around the centre, with the centre clamped so a large
// photo fills the pane and a small one stays whole inside it.
TEST(LoupeMath, RegionAndPan) {
    Vec2 centre{0.5f, 0.5f};
    const Vec2 pane{1000, 500};
    const Vec2 photo{4000, 2000};
    expect_rect(loupe_region(centre, pane, photo, 1.0f), Rect2(0.375f, 0.375f, 0.625f, 0.625f), 1e-6f);
    // A drag of 2000 pixels to the right pulls the centre to its limit.
    centre = loupe_pan(centre, Vec2{2000, 0}, photo, 1.0f);
    EXPECT_FLOAT_EQ(centre.x, 0.0f);
    expect_rect(loupe_region(centre, pane, photo, 1.0f), Rect2(0.0f, 0.375f, 0.25f, 0.625f), 1e-6f);
    EXPECT_FLOAT_EQ(centre.x, 0.125f);
    // At 400 % a one-pixel mouse move is a quarter photo pixel.
    centre = loupe_pan(Vec2{0.5f, 0.5f}, Vec2{4, 0}, photo, 4.0f);
    EXPECT_FLOAT_EQ(centre.x, 0.5f - 1.0f / 4000.0f);

    // A pane larger than the photo at 20 %: the photo, 800 x 400 on screen,
    // stays inside the 1000 x 500 pane and is centred.
    centre = Vec2{0.5f, 0.5f};
    Rect2 region = loupe_region(centre, pane, photo, 0.2f);
    loupedraw_t d = loupe_destination(region, pane);
    expect_rect(d.uv, Rect2(0, 0, 1, 1));
    expect_rect(d.dst, Rect2(100, 50, 900, 450));
    // Pushed far off, it stops at the pane's edge.
    centre = Vec2{5.0f, -5.0f};
    region = loupe_region(centre, pane, photo, 0.2f);
    expect_rect(loupe_destination(region, pane).dst, Rect2(0, 100, 800, 500));
    // A photo larger than the pane: the region's part of the photo fills it.
    centre = Vec2{0.5f, 0.5f};
    d = loupe_destination(loupe_region(centre, pane, photo, 1.0f), pane);
    expect_rect(d.uv, Rect2(0.375f, 0.375f, 0.625f, 0.625f), 1e-6f);
    expect_rect(d.dst, Rect2(0, 0, 1000, 500));
    // A photo of no size does not divide by zero.
    centre = Vec2{0.5f, 0.5f};
    region = loupe_region(centre, pane, Vec2{0, 0}, 1.0f);
    EXPECT_FLOAT_EQ(centre.x, 0.5f);
}

TEST(PreviewMath, PhotoRectangle) {
    const Rect2 swapped = rect2_oriented(Rect2(6000, 4000), GPUORIENTATION_Rotate270);
    const Rect2 d = preview_photo_rect(1000, 800, swapped);
    EXPECT_NEAR(d.width(), 526.67f, 0.05f);
    EXPECT_NEAR(d.height(), 790.0f, 0.05f);
    EXPECT_NEAR(d.y0, 5.0f, 0.01f);
    EXPECT_NEAR(800.0f - d.y1, 5.0f, 0.01f);
    EXPECT_NEAR(d.x0, 1000.0f - d.x1, 0.05f);
    // A photo of unknown size is a centred square.
    expect_rect(preview_photo_rect(1000, 800, Rect2(0, 0)), Rect2(105, 5, 895, 795));
}

class PreviewText : public zwtest::CoreTest {};

TEST_F(PreviewText, InformationText) {
    photo_t p;
    photo_init(p);
    string_set_cstr(p.computed_name, "S1_0001.jpg");
    string_set_cstr(p.shutter_speed, "1/125");
    string_set_cstr(p.aperture, "8");
    string_set_cstr(p.focal_length, "50");
    string_set_cstr(p.iso, "200");
    p.width = 6000;
    p.height = 4000;
    p.format = CODECTYPE_JPEG;
    string_t text;
    string_init(text);
    preview_info_text(p, text);
    EXPECT_STREQ(string_cstr(text), "S1_0001.jpg\n1/125    f 8\n50 mm    ISO 200\n6000 x 4000 JPEG");
    // The name wins over the computed name; empty values leave their spaces.
    string_set_cstr(p.name, "IMG_1.JPG");
    string_clear(p.aperture);
    string_clear(p.focal_length);
    string_clear(p.iso);
    preview_info_text(p, text);
    EXPECT_STREQ(string_cstr(text), "IMG_1.JPG\n1/125    \n    \n6000 x 4000 JPEG");
    string_term(text);
    photo_term(p);
}

// Drags over a drawn sensor image become sensor-pixel displacements: the
// preview's zoom area and the live view's AF area use the same conversion.
TEST(PaneMath, DragToSensor) {
    struct row {
        const char* what;
        Vec2 offset;
        gpuorientation_t t;
        Rect2 drawn;
        f32 sw, sh;
        int x, y;
    };
    const row rows[] = {
        {"preview zoom drag", {40, 0}, GPUORIENTATION_Identity, Rect2(0, 0, 1000, 667), 6000, 4000, 240, 0},
        {"live view AF drag", {30, 0}, GPUORIENTATION_Identity, Rect2(0, 0, 600, 400), 6000, 4000, 300, 0},
        {"truncated toward zero", {-1, 1}, GPUORIENTATION_Identity, Rect2(0, 0, 600, 400), 1000, 1000, -1, 2},
        // Rotated: the image's x runs down the screen, so its scale is the
        // drawn height; a screen drag right is an image move up (y).
        {"rotated, across", {30, 0}, GPUORIENTATION_Rotate90, Rect2(0, 0, 300, 600), 6000, 4000, 0, -400},
        {"rotated, down", {0, 30}, GPUORIENTATION_Rotate90, Rect2(0, 0, 300, 600), 6000, 4000, 300, 0},
        {"nothing drawn", {30, 30}, GPUORIENTATION_Identity, Rect2(0, 0), 6000, 4000, 0, 0},
        {"no sensor size", {30, 30}, GPUORIENTATION_Identity, Rect2(0, 0, 600, 400), 0, 0, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const sensoroffset_t s = pane_drag_to_sensor(r.offset, r.t, r.drawn, r.sw, r.sh);
        EXPECT_EQ(s.x, r.x);
        EXPECT_EQ(s.y, r.y);
    }
}
