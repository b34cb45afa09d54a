// The record tables of the running GUI: the window's table panels over their
// proxies, and, with the real camera thread, two simulated cameras
// and their photos reaching the tables, checked by content on screenshots,
// with every model and proxy under Qt's model tester.
#include <QAbstractItemModelTester>
#include <QDockWidget>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTabWidget>
#include <QTableView>
#include <set>

#include "model_fixture.h"
#include "option_support.h"
#include "shot_support.h"
#include "zw/gui/icons.h"
#include "zw/gui/mainwindow.h"
#include "zw/gui/panels/camera_table.h"
#include "zw/gui/menus/camera.h"
#include "zw/gui/menus/photo.h"
#include "zw/gui/models/barcode_table.h"
#include "zw/gui/models/camera_table.h"
#include "zw/gui/models/camera_groups.h"
#include "zw/gui/models/filters.h"
#include "zw/gui/models/node_table.h"
#include "zw/gui/models/photo_table.h"
#include "zw/app/options.h"

using namespace zw;
using apptest::holdsColour;
using apptest::keep;

namespace {

class RecordsTest : public apptest::ModelTest {
protected:
    void TearDown() override {
        testers.clear();
        ModelTest::TearDown();
    }

    void watch(QAbstractItemModel* model) {
        testers.push_back(
            std::make_unique<QAbstractItemModelTester>(model, QAbstractItemModelTester::FailureReportingMode::Warning));
    }

    // Runs the event loop until reached holds; the progress is the rows of
    // the application's models, so a wait ends only when they stop growing.
    bool waitFor(const std::function<bool()>& reached, double stall_seconds = 60) {
        return zwtest::wait_on_progress(
            [&](std::string& progress) {
                progress = std::to_string(app->cameraModel()->rowCount()) + " " +
                           std::to_string(app->photoModel()->rowCount());
                for (const gridcamera_t* c : grid_cameras(grid())) progress += " " + std::to_string(c->camera.status);
                for (const gridphoto_t* p : grid_photos(grid())) progress += " " + std::to_string(p->info.location);
                return reached();
            },
            [] { QTest::qWait(20); }, stall_seconds);
    }

    static std::string text(const QAbstractItemModel& m, int row, int column) {
        return m.index(row, column).data().toString().toStdString();
    }

    QColor iconColour(const char* file) { return apptest::iconColour(zw::gui_icons(), file); }

    // The cell's decoration area in a grab of the view (viewport offset).
    static QRect cellArea(QTableView& view, int row, int column) {
        return view.visualRect(view.model()->index(row, column)).translated(view.viewport()->pos());
    }

    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
};

// The window's "Cameras", "Photos" and "Barcodes" docks each hold a record
// table over a proxy of its own of the application's model, sortable, whole
// rows, several at once, with the context menu asked for by the table; the
// camera table's selection is its panel's own. The release deletes every
// model.
TEST_F(RecordsTest, WindowTables) {
    runApp([&] {
        MainWindow* window = app->mainWindow();
        ASSERT_NE(window, nullptr);
        const char* titles[] = {"Cameras", "Photos", "Barcodes"};
        QAbstractItemModel* sources[] = {app->cameraModel(), app->photoModel(), app->barcodeModel()};
        QTableView* views[3] = {};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(titles[i]);
            QDockWidget* dock = window->dockWidget(QString::fromLatin1(titles[i]));
            ASSERT_NE(dock, nullptr);
            views[i] = dock->widget()->findChild<QTableView*>();
            ASSERT_NE(views[i], nullptr);
            EXPECT_TRUE(views[i]->isSortingEnabled());
            EXPECT_EQ(views[i]->selectionBehavior(), QAbstractItemView::SelectRows);
            EXPECT_EQ(views[i]->selectionMode(), QAbstractItemView::ExtendedSelection);
            EXPECT_EQ(views[i]->contextMenuPolicy(), Qt::CustomContextMenu);
            auto* proxy = qobject_cast<QSortFilterProxyModel*>(views[i]->model());
            ASSERT_NE(proxy, nullptr);
            EXPECT_EQ(proxy->sourceModel(), sources[i]);
            watch(sources[i]);
            watch(proxy);
        }
        EXPECT_NE(qobject_cast<FilteredCameraModel*>(views[0]->model()), nullptr);
        EXPECT_NE(qobject_cast<FilteredPhotoModel*>(views[1]->model()), nullptr);
        EXPECT_NE(qobject_cast<FilteredBarcodeModel*>(views[2]->model()), nullptr);

        // Two cameras on the peer; selecting a row makes it the camera
        // panel's own selection and leaves the application's alone.
        auto* panel = qobject_cast<CameraTablePanel*>(window->dockWidget("Cameras")->widget());
        ASSERT_NE(panel, nullptr);
        gridcamera_t* first = peerCamera("Nikon|D5300|S1");
        gridcamera_t* second = peerCamera("Nikon|D5300|S2");
        ASSERT_TRUE(waitFor([&] { return views[0]->model()->rowCount() == 2; }));
        gridcamera_t* const application = app->actions().selectedCamera();
        views[0]->sortByColumn(0, Qt::DescendingOrder);
        auto rowOf = [&](gridcamera_t* c) {
            for (int r = 0; r < 2; ++r)
                if (views[0]->model()->index(r, 0).data(256).value<gridcamera_t*>() == c) return r;
            return -1;
        };
        for (gridcamera_t* c : {second, first}) {
            views[0]->selectRow(rowOf(c));
            EXPECT_EQ(panel->commands()->selectedCamera(), c);
            EXPECT_EQ(app->actions().selectedCamera(), application);
        }
    });
    EXPECT_EQ(app->cameraModel(), nullptr);
    EXPECT_EQ(app->photoModel(), nullptr);
    EXPECT_EQ(app->nodeModel(), nullptr);
    EXPECT_EQ(app->barcodeModel(), nullptr);
    EXPECT_EQ(app->cameraGroupsModel(), nullptr);
    EXPECT_EQ(app->mainWindow(), nullptr);
}

// Through the real camera thread, two simulated cameras become two Ready
// rows with status.svg drawn in their first cell; a shot of all cameras adds
// one "Local Disk" photo row per camera, drawn with location_1.svg; a
// low-battery warning puts exclamation.svg on the Power header. Every model
// and proxy stays clean under the model tester meanwhile.
TEST_F(RecordsTest, SimulatedCamerasEndToEnd) {
    const std::string photos = zwtest::make_temp_dir("photos");
    directory_set(ctx->options.photoPath, string_scope_t(photos.c_str()));
    zwtest::set_option("zwcamera.num_test_devices", "2");
    runApp([&] {
        for (QAbstractItemModel* m : {(QAbstractItemModel*)app->cameraModel(), (QAbstractItemModel*)app->photoModel(),
                                      (QAbstractItemModel*)app->nodeModel(), (QAbstractItemModel*)app->barcodeModel(),
                                      (QAbstractItemModel*)app->cameraGroupsModel()})
            watch(m);
        MainWindow* window = app->mainWindow();
        for (const char* title : {"Cameras", "Photos", "Barcodes"})
            watch(window->dockWidget(QString::fromLatin1(title))->widget()->findChild<QTableView*>()->model());

        // Views of the test's own, whose layout the checks control.
        FilteredCameraModel cameras(app->cameraModel(), nullptr);
        FilteredPhotoModel photoRows(app->photoModel(), nullptr);
        watch(&cameras);
        watch(&photoRows);
        QTableView cameraView;
        cameraView.setModel(&cameras);
        cameraView.resize(900, 300);
        cameraView.show();
        QTableView photoView;
        photoView.setModel(&photoRows);
        photoView.resize(900, 300);
        photoView.show();

        auto ready = [&] {
            int n = 0;
            for (int r = 0; r < cameras.rowCount(); ++r) n += text(cameras, r, 0) == "Ready";
            return n;
        };
        ASSERT_TRUE(waitFor([&] { return ready() == 2; })) << cameras.rowCount();
        ASSERT_EQ(cameras.rowCount(), 2);
        for (int r = 0; r < 2; ++r) {
            SCOPED_TRACE(r);
            EXPECT_EQ(text(cameras, r, 4), "Nikon");
            EXPECT_EQ(text(cameras, r, 5), "D5300");
        }
        std::set<std::string> serials = {text(cameras, 0, 6), text(cameras, 1, 6)};
        EXPECT_EQ(serials.count("TEST_0_0"), 1u) << *serials.begin();

        QImage shot = cameraView.grab().toImage();
        keep(shot, "cameras");
        const QColor status = iconColour("status.svg");
        EXPECT_TRUE(holdsColour(shot, cellArea(cameraView, 0, 0), status));
        EXPECT_FALSE(holdsColour(shot, cellArea(cameraView, 0, 4), status));

        app->actions().cameraMultiShoot();
        auto local = [&] {
            int n = 0;
            for (int r = 0; r < photoRows.rowCount(); ++r) n += text(photoRows, r, 0) == "Local Disk";
            return n;
        };
        ASSERT_TRUE(waitFor([&] { return local() == 2; })) << photoRows.rowCount();
        EXPECT_EQ(photoRows.rowCount(), 2);
        std::set<gridcamera_t*> owners;
        for (int r = 0; r < photoRows.rowCount(); ++r)
            owners.insert(photoRows.index(r, 0).data(256).value<gridphoto_t*>()->camera);
        EXPECT_EQ(owners.size(), 2u);

        shot = photoView.grab().toImage();
        keep(shot, "photos");
        const QColor disk = iconColour("location_1.svg");
        EXPECT_TRUE(holdsColour(shot, cellArea(photoView, 0, 0), disk));
        EXPECT_FALSE(holdsColour(shot, cellArea(photoView, 0, 1), disk));

        // The grid's warnings as its tick reports them: low battery. The grab
        // comes before the next tick can work the flag out again.
        gridwarnings_t w{};
        w.flags[0] = 1;
        *grid_warnings(grid()) = w;
        grid_notify_warnings(grid(), &w);
        QHeaderView* header = cameraView.horizontalHeader();
        shot = header->grab().toImage();
        keep(shot, "header");
        const QColor warning = iconColour("exclamation.svg");
        auto section = [&](int s) {
            return QRect(header->sectionViewportPosition(s), 0, header->sectionSize(s), header->height());
        };
        EXPECT_TRUE(holdsColour(shot, section(7), warning));
        EXPECT_FALSE(holdsColour(shot, section(8), warning));
        EXPECT_FALSE(holdsColour(shot, section(0), warning));
    });
    zwtest::set_option("zwcamera.num_test_devices", "0");
}

}  // namespace
