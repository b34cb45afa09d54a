// The photo table panel over the photos of two simulated cameras: rows and
// header, the selection summary and photo info, the hidden and deleted
// filters, the drop-down commands, the sound option and the header state.
#include "zw/gui/panels/photo_table.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include "panel_support.h"
#include "shot_support.h"
#include "zw/gui/actions.h"

using namespace zw;

namespace {

class PhotoTableTest : public apptest::PanelTest {
protected:
    static std::string text(PhotoTablePanel& panel, const char* name) {
        return child<QLabel>(panel, name).text().toStdString();
    }
    static gridphoto_t* photoAt(PhotoTablePanel& panel, int row) {
        return panel.tableModel().index(row, 0).data(Qt::UserRole).value<gridphoto_t*>();
    }
    void selectRows(PhotoTablePanel& panel, std::initializer_list<int> rows) {
        QTableView& table = child<QTableView>(panel, "table");
        table.clearSelection();
        for (int r : rows)
            table.selectionModel()->select(panel.tableModel().index(r, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // Two simulated cameras shoot once; both photos saved on this computer.
    void shootTwo() {
        auto ready = [&] {
            int n = 0;
            for (const gridcamera_t* c : grid_cameras(grid())) n += c->camera.status == CAMERASTATUS_Ready;
            return n;
        };
        ASSERT_TRUE(waitFor([&] { return ready() == 2; }));
        app->actions().cameraMultiShoot();
        auto saved = [&] {
            int n = 0;
            for (const gridphoto_t* p : grid_photos(grid())) n += p->is_saved;
            return n;
        };
        ASSERT_TRUE(waitFor([&] { return saved() == 2 && app->photoModel()->rowCount() == 2; }));
    }
};

// Two shots: two rows sorted by "Added", "Name and location" hidden on a
// first start. The summary follows the selection and the rows shown; the
// info labels show the selected (or first selected) photo as its record
// holds it, also after the record changes.
TEST_F(PhotoTableTest, RowsSummaryAndInfo) {
    const std::string photos = zwtest::make_temp_dir("photos");
    directory_set(ctx->options.photoPath, string_scope_t(photos.c_str()));
    zwtest::set_option("zwcamera.num_test_devices", "2");
    runApp([&] {
        PhotoTablePanel panel(zw::gui_deps(app), nullptr);
        panel.show();
        EXPECT_EQ(text(panel, "labelSelection"), "0 photos, 0 selected");
        ASSERT_NO_FATAL_FAILURE(shootTwo());
        ASSERT_EQ(panel.tableModel().rowCount(), 2);
        // Rows arriving without a selection are counted.
        EXPECT_EQ(text(panel, "labelSelection"), "2 photos, 0 selected");
        QTableView& table = child<QTableView>(panel, "table");
        QHeaderView& header = *table.horizontalHeader();
        EXPECT_EQ(header.sortIndicatorSection(), 16);
        EXPECT_EQ(header.sortIndicatorOrder(), Qt::AscendingOrder);
        EXPECT_LE(panel.tableModel().index(0, 16).data().toString(), panel.tableModel().index(1, 16).data().toString());
        EXPECT_TRUE(header.isSectionHidden(2));
        EXPECT_FALSE(entry(*panel.columnsMenu(), "Name and location")->isChecked());
        EXPECT_EQ(shownColumns(header).size(), 18u);

        selectRows(panel, {0});
        gridphoto_t* first = photoAt(panel, 0);
        EXPECT_EQ(panel.commands().selectedPhoto(), first);
        EXPECT_EQ(app->actions().selectedPhoto(), nullptr);
        EXPECT_EQ(text(panel, "labelSelection"), "2 photos, 1 selected");
        EXPECT_EQ(text(panel, "label_photoName"), string_cstr(first->info.name));
        EXPECT_EQ(text(panel, "label_photoSize"), "6000 x 4000");
        EXPECT_EQ(text(panel, "label_photoFormat"), "JPEG");
        apptest::keep(panel.grab().toImage(), "photodb_panel");

        // The texts as the record holds them; empty ones undecorated, an
        // empty name gives the computed name, 0 x 0 is shown as such.
        struct Case {
            const char* name;
            const char* aperture;
            const char* iso;
            const char* focal;
            const char* shutter;
            u32 width;
            std::string shown_name, shown_aperture, shown_iso, shown_focal;
        };
        const std::string computed = string_cstr(first->info.computed_name);
        const Case cases[] = {
            {"A.jpg", "5.6", "200", "35", "1/125", 6000, "A.jpg", "\U0001D453 5.6", "ISO 200", "35 mm"},
            {"", "", "", "", "", 0, computed, "", "", ""},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.shown_name);
            string_copy_cstr(first->info.name, c.name);
            string_copy_cstr(first->info.aperture, c.aperture);
            string_copy_cstr(first->info.iso, c.iso);
            string_copy_cstr(first->info.focal_length, c.focal);
            string_copy_cstr(first->info.shutter_speed, c.shutter);
            first->info.width = first->info.height = c.width;
            selectRows(panel, {});
            selectRows(panel, {0});
            EXPECT_EQ(text(panel, "label_photoName"), c.shown_name);
            EXPECT_EQ(text(panel, "label_photoAperture"), c.shown_aperture);
            EXPECT_EQ(text(panel, "label_photoISO"), c.shown_iso);
            EXPECT_EQ(text(panel, "label_photoFocalLength"), c.shown_focal);
            EXPECT_EQ(text(panel, "label_photoShutterSpeed"), c.shutter);
            EXPECT_EQ(text(panel, "label_photoSize"), c.width ? "6000 x 6000" : "0 x 0");
        }
        // A change of the shown photo's record (a rename) reaches the box
        // without a change of the selection.
        string_copy_cstr(first->info.name, "Renamed.jpg");
        grid_photo_updated(grid(), first, false);
        EXPECT_TRUE(waitFor([&] { return text(panel, "label_photoName") == "Renamed.jpg"; }))
            << text(panel, "label_photoName");

        // Several rows: the first photo of the selection list.
        selectRows(panel, {1, 0});
        EXPECT_EQ(text(panel, "labelSelection"), "2 photos, 2 selected");
        ASSERT_NE(panel.commands().selectedPhoto(), nullptr);
        EXPECT_EQ(text(panel, "label_photoSize"), panel.commands().selectedPhoto() == first ? "0 x 0" : "6000 x 4000");
        selectRows(panel, {});
        EXPECT_EQ(text(panel, "labelSelection"), "2 photos, 0 selected");
        EXPECT_EQ(text(panel, "label_photoName"), "");
        EXPECT_EQ(text(panel, "label_photoFormat"), "");

        // A photo hidden elsewhere leaves the rows shown, and the count.
        app->actions().selectPhoto(first);
        app->actions().photoHide();
        ASSERT_TRUE(waitFor([&] { return panel.tableModel().rowCount() == 1; }));
        EXPECT_EQ(text(panel, "labelSelection"), "1 photo, 0 selected");
    });
}

// "Hide selected photos" acts on the panel's row and "Show hidden" brings it
// back; "Show deleted" (on by default) keeps a Deleted photo.
TEST_F(PhotoTableTest, HiddenAndDeletedFilters) {
    const std::string photos = zwtest::make_temp_dir("photos");
    directory_set(ctx->options.photoPath, string_scope_t(photos.c_str()));
    zwtest::set_option("zwcamera.num_test_devices", "2");
    runApp([&] {
        PhotoTablePanel panel(zw::gui_deps(app), nullptr);
        ASSERT_NO_FATAL_FAILURE(shootTwo());
        EXPECT_TRUE(child<QCheckBox>(panel, "checkShowDeleted").isChecked());
        EXPECT_FALSE(child<QCheckBox>(panel, "checkShowHidden").isChecked());
        selectRows(panel, {0});
        gridphoto_t* hidden = photoAt(panel, 0);
        gridphoto_t* other = photoAt(panel, 1);
        QMenu* hide = child<QPushButton>(panel, "buttonHide").menu();
        ASSERT_NE(hide, nullptr);
        entry(*hide, "Hide selected photos")->trigger();
        ASSERT_TRUE(waitFor([&] { return panel.tableModel().rowCount() == 1; }));
        EXPECT_TRUE(hidden->info.is_hidden);
        EXPECT_FALSE(other->info.is_hidden);
        // The summary follows the toggle; the selected photo stays selected
        // and current, and stays the one the commands act on.
        selectRows(panel, {0});
        QTableView& table = child<QTableView>(panel, "table");
        table.selectionModel()->setCurrentIndex(panel.tableModel().index(0, 1), QItemSelectionModel::NoUpdate);
        child<QCheckBox>(panel, "checkShowHidden").setChecked(true);
        EXPECT_EQ(panel.tableModel().rowCount(), 2);
        EXPECT_EQ(text(panel, "labelSelection"), "2 photos, 1 selected");
        child<QCheckBox>(panel, "checkShowHidden").setChecked(false);
        EXPECT_EQ(text(panel, "labelSelection"), "1 photo, 1 selected");
        ASSERT_EQ(photoAt(panel, 0), other);
        EXPECT_EQ(table.selectionModel()->currentIndex(), panel.tableModel().index(0, 1));
        EXPECT_EQ(panel.commands().selectedPhoto(), other);
        // A selected, current hidden photo hidden away leaves nothing selected
        // and passes the current row to the row staying beside it.
        child<QCheckBox>(panel, "checkShowHidden").setChecked(true);
        const int hiddenRow = photoAt(panel, 0) == hidden ? 0 : 1;
        table.selectionModel()->setCurrentIndex(panel.tableModel().index(hiddenRow, 1),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        EXPECT_EQ(panel.commands().selectedPhoto(), hidden);
        child<QCheckBox>(panel, "checkShowHidden").setChecked(false);
        EXPECT_EQ(text(panel, "labelSelection"), "1 photo, 0 selected");
        EXPECT_EQ(table.selectionModel()->currentIndex(), panel.tableModel().index(0, 1));
        EXPECT_EQ(panel.commands().selectedPhoto(), nullptr);

        other->info.location = PHOTOLOCATION_Deleted;
        Q_EMIT app->photoUpdated(other);
        EXPECT_EQ(panel.tableModel().rowCount(), 1);
        child<QCheckBox>(panel, "checkShowDeleted").setChecked(false);
        EXPECT_EQ(panel.tableModel().rowCount(), 0);

        // The drop-down menus, in order, with their entries.
        std::vector<std::vector<std::string>> menus;
        for (const char* name : {"buttonDelete", "buttonHide", "buttonDownload", "buttonRestore", "buttonTransfer"}) {
            std::vector<std::string> texts;
            for (QAction* a : child<QPushButton>(panel, name).menu()->actions())
                texts.push_back(a->text().toStdString());
            menus.push_back(texts);
        }
        EXPECT_EQ(menus[0], (std::vector<std::string>{"Delete selected photos", "Delete all photos"}));
        EXPECT_EQ(menus[3], (std::vector<std::string>{"Restore photos from previous sessions"}));
        EXPECT_EQ(menus[4], (std::vector<std::string>{"Transfer selected photos", "Transfer all photos"}));
    });
}

// Checking "Play Sound" writes the option, raises the options version and
// plays the photo sound; unchecking plays nothing.
TEST_F(PhotoTableTest, PlaySound) {
    runApp([&] {
        ASSERT_TRUE(soundsSettled());
        PhotoTablePanel panel(zw::gui_deps(app), nullptr);
        QCheckBox& box = child<QCheckBox>(panel, "check_playPhotoSound");
        EXPECT_FALSE(box.isChecked());
        QSoundEffect& sound = app->soundPhoto();
        sound.stop();
        const version_t before = ctx->options.changeVersion;
        box.setChecked(true);
        EXPECT_TRUE(ctx->options.playPhotoSound);
        EXPECT_TRUE(version_ne(ctx->options.changeVersion, before));
        EXPECT_EQ(sound.isPlaying(), sound.isLoaded());
        sound.stop();
        box.setChecked(false);
        EXPECT_FALSE(ctx->options.playPhotoSound);
        EXPECT_FALSE(sound.isPlaying());

        ctx->options.wakeScreenSaver = false;
        Q_EMIT app->optionsChanged();
        EXPECT_FALSE(child<QCheckBox>(panel, "check_wakeScreenSaver").isChecked());
    });
}

// The header state: a first start shows every title whole; the chooser
// writes it at once; the destructor writes moves and the sort; a panel built
// from it restores them. Bytes the header cannot read leave the first-start
// layout.
TEST_F(PhotoTableTest, HeaderState) {
    runApp([&] {
        // Without a saved state each title shows whole: its section is as
        // wide as the title with the header's padding (4 on each side).
        {
            PhotoTablePanel panel(zw::gui_deps(app), nullptr);
            panel.show();
            QHeaderView& header = *child<QTableView>(panel, "table").horizontalHeader();
            for (int i = 0; i < header.count(); ++i) {
                if (header.isSectionHidden(i)) continue;
                const QString title = header.model()->headerData(i, Qt::Horizontal).toString();
                EXPECT_GE(header.sectionSize(i), header.fontMetrics().horizontalAdvance(title) + 8)
                    << title.toStdString();
            }
        }
        buffer_clear(ctx->options.photodbState);
        {
            PhotoTablePanel panel(zw::gui_deps(app), nullptr);
            QAction* camera = entry(*panel.columnsMenu(), "Camera");
            ASSERT_NE(camera, nullptr);
            camera->trigger();
            EXPECT_FALSE(buffer_is_empty(ctx->options.photodbState));
            QHeaderView& header = *child<QTableView>(panel, "table").horizontalHeader();
            EXPECT_TRUE(header.isSectionHidden(3));
            entry(*panel.columnsMenu(), "Name and location")->trigger();
            EXPECT_FALSE(header.isSectionHidden(2));
            header.moveSection(header.visualIndex(9), 0);
            child<QTableView>(panel, "table").sortByColumn(12, Qt::DescendingOrder);
        }
        {
            PhotoTablePanel panel(zw::gui_deps(app), nullptr);
            QHeaderView& header = *child<QTableView>(panel, "table").horizontalHeader();
            EXPECT_TRUE(header.isSectionHidden(3));
            EXPECT_FALSE(header.isSectionHidden(2));
            EXPECT_FALSE(entry(*panel.columnsMenu(), "Camera")->isChecked());
            EXPECT_EQ(header.logicalIndex(0), 9);
            EXPECT_EQ(header.sortIndicatorSection(), 12);
            EXPECT_EQ(header.sortIndicatorOrder(), Qt::DescendingOrder);
        }
        for (const auto& [name, bytes] : badStates(19, 30)) {
            SCOPED_TRACE(name);
            setState(ctx->options.photodbState, bytes);
            PhotoTablePanel panel(zw::gui_deps(app), nullptr);
            QHeaderView& header = *child<QTableView>(panel, "table").horizontalHeader();
            EXPECT_TRUE(header.isSectionHidden(2));
            EXPECT_EQ(shownColumns(header).size(), 18u);
            EXPECT_EQ(header.sortIndicatorSection(), 16);
        }
    });
}

}  // namespace
