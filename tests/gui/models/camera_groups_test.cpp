// The camera groups model: the distinct groups in camera-list order, rebuilt
// on the grid's groups notification, and a reset only when they changed.
#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "model_fixture.h"
#include "zw/gui/models/camera_groups.h"

using namespace zw;

namespace {

class CameraGroups : public apptest::ModelTest {
protected:
    gridcamera_t* camera(const char* key, const char* group) {
        gridcamera_t* c = grid_find_camera(grid(), string_scope_t(key), true);
        setGroup(c, group);
        return c;
    }
    void setGroup(gridcamera_t* c, const char* group) {
        camerametadatarecord_set_group(c->camera.metadata, string_scope_t(group));
    }
    // Tells the GUI, as the grid does after metadata changed.
    void notify() { grid_notify_camera_groups(grid()); }
    static std::string names(const QStringListModel& m) { return m.stringList().join(",").toStdString(); }
};

// Each group once, in the order the camera list first names it; names
// compare exactly; cameras without group add no row.
TEST_F(CameraGroups, DistinctInCameraOrder) {
    camera("M|X|1", "B");
    camera("M|X|2", "");
    camera("M|X|3", "A");
    camera("M|X|4", "B");
    camera("M|X|5", "b");
    CameraGroupsModel model(ctx->grid, app, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(names(model), "B,A,b");
    EXPECT_EQ(model.rowCount(), 3);
}

TEST_F(CameraGroups, EmptyWhenNoCameraHasAGroup) {
    camera("M|X|1", "");
    CameraGroupsModel model(ctx->grid, app, nullptr);
    EXPECT_EQ(model.rowCount(), 0);
    camera("M|X|2", "Left");
    notify();
    EXPECT_EQ(names(model), "Left");
}

// Over a small grid of its own and no application, the model lists that
// grid's groups only, and follows it only when its slot is called.
TEST_F(CameraGroups, OwnGridWithoutApplication) {
    camera("M|X|1", "Elsewhere");
    grid_t own;
    grid_init(own);
    setGroup(grid_find_camera(own, string_scope_t("M|Y|1"), true), "Own");
    {
        CameraGroupsModel model(own, nullptr, nullptr);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
        EXPECT_EQ(names(model), "Own");
        setGroup(grid_find_camera(own, string_scope_t("M|Y|2"), true), "Later");
        notify();  // the application's notification: not heard
        EXPECT_EQ(names(model), "Own");
        model.cameraGroupsUpdated();
        EXPECT_EQ(names(model), "Own,Later");
    }
    grid_term(own);
}

// Moving a camera from A to C while another stays in A: the order follows
// the camera still in A. An unchanged list resets nothing, a changed one
// resets once.
TEST_F(CameraGroups, RebuildOnNotification) {
    for (bool staying_first : {true, false}) {
        SCOPED_TRACE(staying_first);
        const std::string base = staying_first ? "first|" : "second|";
        gridcamera_t* a = camera((base + "1").c_str(), "A");
        gridcamera_t* b = camera((base + "2").c_str(), "A");
        gridcamera_t* moving = staying_first ? b : a;
        // Only this pair: the cameras of the previous round leave their groups.
        for (gridcamera_t* c : grid_cameras(grid()))
            if (c != a && c != b) setGroup(c, "");
        CameraGroupsModel model(ctx->grid, app, nullptr);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        EXPECT_EQ(names(model), "A");

        notify();
        EXPECT_EQ(reset.count(), 0);

        setGroup(moving, "C");
        notify();
        EXPECT_EQ(reset.count(), 1);
        EXPECT_EQ(names(model), staying_first ? "A,C" : "C,A");

        // A view's edit changes only the local list, the next rebuild
        // restores the cameras' names.
        model.setData(model.index(0, 0), "Edited");
        notify();
        EXPECT_EQ(names(model), staying_first ? "A,C" : "C,A");

        // The last camera in A leaves it: A goes.
        setGroup(staying_first ? a : b, "C");
        notify();
        EXPECT_EQ(names(model), "C");
    }
}

}  // namespace
