// The recent photos list: which photos it lists, the photo a selection shows,
// and how it follows new grid photos to the bottom while shown.
#include "zw/gui/panels/photo_list.h"

#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>

#include "panel_support.h"
#include "zw/gui/actions.h"

using namespace zw;

namespace {

class PhotoListTest : public apptest::PanelTest {
protected:
    // A photo the grid holds, told to the application as a new one and as
    // updated (the grid may have announced it before its fields were set).
    gridphoto_t* addPhoto(const std::string& key, photolocation_t location, bool hidden = false) {
        gridphoto_t* p = grid_find_photo(grid(), string_scope_t(key.c_str()), true);
        p->node = location == PHOTOLOCATION_Camera ? peer->node : grid_local_node(grid());
        p->info.location = location;
        p->info.is_hidden = hidden;
        p->info.is_image = true;
        p->is_saved = location == PHOTOLOCATION_LocalDisk;
        string_copy_cstr(p->info.name, (key + ".jpg").c_str());
        Q_EMIT app->photoAdded(p);
        Q_EMIT app->photoUpdated(p);
        return p;
    }
    static std::vector<std::string> rows(PhotoList& list) {
        std::vector<std::string> out;
        QAbstractItemModel& m = list.listModel();
        for (int r = 0; r < m.rowCount(); ++r) out.push_back(m.index(r, 2).data().toString().toStdString());
        return out;
    }
};

// Hidden and Deleted photos never appear, a photo still on the camera does;
// selecting a row shows that photo through the list's own command object.
TEST_F(PhotoListTest, ListedPhotosAndSelection) {
    runApp([&] {
        PhotoList list(zw::gui_deps(app), nullptr);
        addPhoto("CARD", PHOTOLOCATION_Camera);
        gridphoto_t* local = addPhoto("HERE", PHOTOLOCATION_LocalDisk);
        addPhoto("HIDDEN", PHOTOLOCATION_LocalDisk, true);
        addPhoto("GONE", PHOTOLOCATION_Deleted);
        EXPECT_EQ(rows(list), (std::vector<std::string>{"CARD.jpg", "HERE.jpg"}));
        QListView& view = child<QListView>(list, "list");
        EXPECT_EQ(view.modelColumn(), 2);
        EXPECT_EQ(view.selectionMode(), QAbstractItemView::SingleSelection);

        QSignalSpy viewed(list.commands(), &Actions::viewPhoto);
        view.setCurrentIndex(list.listModel().index(1, 2));
        ASSERT_EQ(viewed.count(), 1);
        EXPECT_EQ(viewed[0][0].value<gridphoto_t*>(), local);
        EXPECT_EQ(list.commands()->selectedPhoto(), local);
        EXPECT_EQ(app->actions().selectedPhoto(), nullptr);
    });
}

// While shown, a tick after the grid's photo count changed scrolls to the
// bottom, also after the user scrolled up and also for a hidden photo; a
// tick without a change leaves the position alone. Hidden, nothing moves.
TEST_F(PhotoListTest, FollowsNewPhotos) {
    runApp([&] {
        PhotoList list(zw::gui_deps(app), nullptr);
        list.resize(200, 120);
        list.show();
        QScrollBar& bar = *child<QListView>(list, "list").verticalScrollBar();
        for (int i = 0; i < 30; ++i) addPhoto("P" + std::to_string(i), PHOTOLOCATION_LocalDisk);
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar.maximum() > 0; }, 10000));
        Q_EMIT app->tick();
        EXPECT_EQ(bar.value(), bar.maximum());

        bar.setValue(0);
        Q_EMIT app->tick();
        EXPECT_EQ(bar.value(), 0);
        const int range = bar.maximum();
        addPhoto("NEW", PHOTOLOCATION_LocalDisk);
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar.maximum() > range; }, 10000));  // laid out
        Q_EMIT app->tick();
        EXPECT_EQ(bar.value(), bar.maximum());

        bar.setValue(0);
        addPhoto("SECRET", PHOTOLOCATION_LocalDisk, true);
        Q_EMIT app->tick();
        EXPECT_EQ(bar.value(), bar.maximum());

        bar.setValue(0);
        list.hide();
        addPhoto("WHILE-HIDDEN", PHOTOLOCATION_LocalDisk);
        Q_EMIT app->tick();
        list.show();
        EXPECT_EQ(bar.value(), 0);
        Q_EMIT app->tick();
        EXPECT_EQ(bar.value(), bar.maximum());
    });
}

}  // namespace
