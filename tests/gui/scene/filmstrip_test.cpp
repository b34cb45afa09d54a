// The Filmstrip window drawn in headless frames over the real photo model:
// tile shapes, drawing only the visible tiles, centring the current photo,
// placeholders, tooltips, clicks, the context menu and captions.
#include <QWindow>

#include "scene_support.h"
#include "zw/gui/menus/photo.h"

using namespace zw;

namespace apptest {
namespace {

class SceneFilmstripTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        window = rect_t{0, 0, 1016, 216};
    }

    std::function<void()> content() {
        return [this] { scene_draw_filmstrip(scene, settings, scene.layout); };
    }
    // The scrolling child of the last frame.
    static ImGuiWindow* strip() {
        for (ImGuiWindow* w : GImGui->Windows)
            if (std::string(w->Name).find("scrolling") != std::string::npos) return w;
        return nullptr;
    }
    int countText(const std::string& text) const {
        int n = 0;
        for (const SceneText& t : texts) n += t.text == text;
        return n;
    }
};

// No model: nothing. An empty model: the scrolling region alone.
TEST_F(SceneFilmstripTest, EmptyModel) {
    frame(content());
    EXPECT_EQ(strip(), nullptr);
    usePhotoModel();
    frame(content());
    ASSERT_NE(strip(), nullptr);
    EXPECT_TRUE(texts.empty());
    EXPECT_TRUE(images().empty());
    EXPECT_EQ(strip()->ScrollMax.x, 0.0f);
}

// Landscape photos only give 3:2 tiles; with a portrait photo counted as
// well the tiles are square.
TEST_F(SceneFilmstripTest, TileShapeFollowsTheCounts) {
    std::vector<gridphoto_t*> photos;
    for (int i = 0; i < 3; ++i) {
        photos.push_back(savedPhoto("l" + std::to_string(i) + ".jpg", 60, 40, [](int, int) { return ORANGE; }));
        loadPhoto(photos.back());
    }
    usePhotoModel();
    scene.landscape_count = 3;
    frame(content());
    auto drawn = images();
    ASSERT_EQ(drawn.size(), 3u);
    const float th = drawn[0].rect.bottom - drawn[0].rect.top;
    EXPECT_NEAR(drawn[0].rect.right - drawn[0].rect.left, 1.5f * th, 0.5f);
    // Tiles lie one stride apart.
    const float stride = 1.5f * th + ImGui::GetStyle().ItemSpacing.x;
    EXPECT_NEAR(drawn[1].rect.left - drawn[0].rect.left, stride, 0.5f);

    scene.portrait_count = 1;
    frame(content());
    drawn = images();
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_NEAR(drawn[0].rect.right - drawn[0].rect.left, th, 0.5f);
    EXPECT_NEAR(drawn[1].rect.left - drawn[0].rect.left, th + ImGui::GetStyle().ItemSpacing.x, 0.5f);
}

// With many photos only the visible tiles are drawn while the scroll range
// covers all of them; centring the current photo at row 1000 puts its tile
// inside the visible band.
TEST_F(SceneFilmstripTest, ManyPhotosAndCentring) {
    std::vector<gridphoto_t*> photos;
    for (int i = 0; i < 1200; ++i) photos.push_back(cardPhoto("p" + std::to_string(i), 600, 400));
    usePhotoModel();
    ASSERT_EQ(photoModel->rowCount(), 1200);
    frame(content());
    frame(content());
    ImGuiWindow* child = strip();
    ASSERT_NE(child, nullptr);
    const float w = child->ContentRegionRect.GetWidth();
    const float th = child->ContentRegionRect.GetHeight();
    const float s = ImGui::GetStyle().ItemSpacing.x;
    const float stride = 1.5f * th + s;
    const int drawn = countText("CARD");
    EXPECT_EQ(drawn, std::min(1200, int(w / stride + 2.0f)));
    EXPECT_NEAR(child->ScrollMax.x, 1200 * stride - s - w, 2.0f * ImGui::GetStyle().WindowPadding.x);

    scene.photo = photos[1000];
    scene.scroll_to_photo = true;
    frame(content());
    scene.scroll_to_photo = false;
    EXPECT_EQ(scene.current_row.row(), 1000);
    frame(content());
    frame(content());
    const SceneText* caption = findText("p1000");
    ASSERT_NE(caption, nullptr);
    const ImRect band = strip()->InnerRect;
    EXPECT_GE(caption->rect.left, band.Min.x);
    EXPECT_LE(caption->rect.right, band.Max.x);
    // Centred.
    EXPECT_NEAR(0.5f * (caption->rect.left + caption->rect.right), 0.5f * (band.Min.x + band.Max.x), stride);

    // The wheel scrolls by 0.3 tile widths a step.
    SceneInput in;
    in.x = 500;
    in.y = 100;
    const float before = strip()->Scroll.x;
    in.wheel = -1.0f;
    frame(content(), in);
    in.wheel = 0.0f;
    frame(content(), in);
    EXPECT_NEAR(strip()->Scroll.x - before, 0.3f * 1.5f * th, 1.0f);
}

// This computer's camera server as a node of the grid: an endpoint on the
// test thread that keeps the requests it receives.
class LocalServer {
public:
    explicit LocalServer(grid_t& grid) : grid(grid) {
        msgnode_init(node);
        msgnode_attach(node, handle, this);
        grid_attach_node(grid, grid_local_node(grid), zw_STR(""), msgnode_id(node), nullptr, nullptr, nullptr);
    }
    ~LocalServer() {
        grid_detach_node(grid, grid_local_node(grid));
        msgnode_detach(node);
        msgnode_term(node);
    }
    // The requests of that kind received so far, after the queue is drained.
    std::vector<gridtest::Msg> received(u16 id) {
        msgchannel_dispatch(10, TIMEUNIT_Milliseconds);
        std::vector<gridtest::Msg> out;
        for (gridtest::Msg& m : requests)
            if (msg_id(m.msg()) == id) out.push_back(m);
        return out;
    }

private:
    static void handle(msgnode_t&, msg_t* msg, void* user) {
        if (msg_type(msg) == MSGTYPE_Request)
            static_cast<LocalServer*>(user)->requests.push_back(gridtest::copy_msg(msg));
    }
    grid_t& grid;
    msgnode_t node;
    std::vector<gridtest::Msg> requests;
};

// A card photo shows "CARD" until its thumbnail loads and its tooltip says
// it is not downloaded; a double click downloads it alone and asks for it,
// from the camera of another computer or of this one.
TEST_F(SceneFilmstripTest, CardPhotoPlaceholderTooltipAndDownload) {
    LocalServer here(grid());
    gridphoto_t* card = cardPhoto("c1", 600, 400);
    gridphoto_t* local_card = cardPhoto("c2", 600, 400);
    local_card->node = grid_local_node(grid());  // on the card of a camera on this computer
    gridphoto_t* disk = savedPhoto("d1.jpg", 60, 40, [](int, int) { return ORANGE; });
    disk->node = grid_local_node(grid());  // its file is on this computer
    usePhotoModel();
    frame(content());
    EXPECT_EQ(countText("CARD"), 2);
    EXPECT_EQ(countText("DISK"), 1);
    ImGuiWindow* child = strip();
    ASSERT_NE(child, nullptr);
    const float th = child->ContentRegionRect.GetHeight();
    const float x0 = child->ContentRegionRect.Min.x, y = child->ContentRegionRect.Min.y + th / 2;
    const float stride = 1.5f * th + ImGui::GetStyle().ItemSpacing.x;
    auto tile_x = [&](gridphoto_t* photo) {
        for (int row = 0; row < photoModel->rowCount(); ++row)
            if (photoModel->index(row, 0).data(Qt::UserRole).value<gridphoto_t*>() == photo)
                return x0 + float(row) * stride + 20;
        ADD_FAILURE() << "photo not in the model";
        return x0;
    };

    struct Row {
        gridphoto_t* photo;
        bool saved;             // its tooltip gives the exposure, not "Not downloaded"
        size_t peer_downloads;  // after a double click
        size_t local_downloads;
    };
    const Row rows[] = {{card, false, 1, 0}, {local_card, false, 0, 1}, {disk, true, 0, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(string_cstr(r.photo->info.name));
        SceneInput in;
        in.x = tile_x(r.photo);
        in.y = y;
        frame(content(), in);
        frame(content(), in);
        EXPECT_EQ(widgetHas("Not downloaded"), !r.saved) << widgetText;
        EXPECT_EQ(widgetHas("ISO "), r.saved) << widgetText;
        if (!r.saved) {
            EXPECT_TRUE(widgetHas("600 x 400 JPEG")) << widgetText;
        }

        const size_t before = peer->sent.size();
        const size_t local_before = here.received(GRIDMSG_Download).size();
        scene.requested_photo = nullptr;
        click(content(), in.x, y);
        EXPECT_EQ(scene.requested_photo, r.photo);
        // A single click downloads nothing.
        EXPECT_TRUE(sentTo(*peer, GRIDMSG_Download, before).empty());
        EXPECT_EQ(here.received(GRIDMSG_Download).size(), local_before);
        click(content(), in.x, y);
        auto sent = sentTo(*peer, GRIDMSG_Download, before);
        auto local = here.received(GRIDMSG_Download);
        local.erase(local.begin(), local.begin() + std::ptrdiff_t(local_before));
        ASSERT_EQ(sent.size(), r.peer_downloads);
        ASSERT_EQ(local.size(), r.local_downloads);
        for (auto& m : sent) EXPECT_EQ(field_str(m, CAMERAKEY_PhotoKey), "CARD-c1");
        for (auto& m : local) EXPECT_EQ(field_str(m, CAMERAKEY_PhotoKey), "CARD-c2");
    }

    card->is_saved = true;  // its thumbnail arrives
    loadPhoto(card);
    frame(content());
    EXPECT_EQ(countText("CARD"), 1);
    EXPECT_EQ(imagesOf(&gputracker_photo(tracker(), card)->levels[0]).size() +
                  imagesOf(&gputracker_photo(tracker(), card)->levels[1]).size() +
                  imagesOf(&gputracker_photo(tracker(), card)->levels[2]).size(),
              1u);
}

// A right click opens the photo menu for that photo at the mouse position
// in the view window's global coordinates.
TEST_F(SceneFilmstripTest, RightClickOpensThePhotoMenu) {
    gridphoto_t* card = cardPhoto("c1", 600, 400);
    usePhotoModel();
    QWindow view;
    view.setGeometry(100, 50, 1016, 216);
    PhotoMenu menu(&actions(), nullptr);
    settings.window = &view;
    settings.photoMenu = &menu;
    click(content(), 40, 60, 1);
    EXPECT_TRUE(menu.isVisible());
    const QPoint want = view.mapToGlobal(QPoint(int(40 / view.devicePixelRatio()), int(60 / view.devicePixelRatio())));
    EXPECT_EQ(menu.pos(), want);
    EXPECT_EQ(actions().photoSelection().photo, card);
    menu.hide();
    settings.window = nullptr;
    settings.photoMenu = nullptr;
}

// Tall tiles carry a caption with the name (the computed name when it is
// empty); short ones a 3-pixel outline instead.
TEST_F(SceneFilmstripTest, CaptionOrOutline) {
    gridphoto_t* p = cardPhoto("", 600, 400);
    string_copy_cstr(p->info.computed_name, "IMG_0001.JPG");
    p->is_saved = true;
    loadPhoto(p);
    usePhotoModel();
    const colour_t frame_bg = {
        ImGui::GetStyle().Colors[ImGuiCol_FrameBg].x, ImGui::GetStyle().Colors[ImGuiCol_FrameBg].y,
        ImGui::GetStyle().Colors[ImGuiCol_FrameBg].z, ImGui::GetStyle().Colors[ImGuiCol_FrameBg].w};
    for (float height : {216.0f, 100.0f}) {
        window.bottom = height;
        float fh = 0.0f;
        frame([&] {
            fh = ImGui::GetFrameHeight();
            content()();
        });
        const bool tall = strip()->ContentRegionRect.GetHeight() > 3.0f * fh;
        EXPECT_EQ(tall, height > 200.0f);
        EXPECT_EQ(hasText("IMG_0001.JPG"), tall);
        // In the frame colour: the caption's background along the image's
        // bottom edge, or an outline 3 pixels wide on its edges.
        const rect_t b = boundsOf(frame_bg);
        const auto drawn = images();
        ASSERT_EQ(drawn.size(), 1u);
        const rect_t image = drawn[0].rect;
        if (tall) {
            EXPECT_NEAR(b.bottom, image.bottom, 0.5f);
            EXPECT_NEAR(b.bottom - b.top, fh, 0.5f);
        } else {
            EXPECT_NEAR(b.top, image.top - 1.5f, 1.0f);
            EXPECT_NEAR(b.bottom, image.bottom + 1.5f, 1.0f);
        }
    }
}

}  // namespace
}  // namespace apptest
