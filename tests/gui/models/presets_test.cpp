// The camera presets model: its cells and headers, and how it follows the
// preset list, every change watched by Qt's model tester.
#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "model_fixture.h"
#include "zw/gui/models/presets.h"

using namespace zw;

namespace {

class PresetsModel : public apptest::ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        while (presets_count(list()) > 0) presets_remove(list(), presets_at(list(), 0));
    }
    presets_t& list() { return ctx->presets; }
    camerapreset_t* add(const char* name) { return presets_add(list(), string_scope_t(name)); }
    static std::string text(const QAbstractItemModel& m, int row, int column) {
        return m.data(m.index(row, column), Qt::DisplayRole).toString().toStdString();
    }
    static std::string names(const QAbstractItemModel& m) {
        std::string out;
        for (int r = 0; r < m.rowCount(); ++r) out += text(m, r, 0) + " ";
        return out;
    }
};

// A model made while the list holds presets shows them at once; each cell
// shows its field, aligned 129, with the preset in the user role, and is
// never editable; only the columns have headers.
TEST_F(PresetsModel, CellsAndHeaders) {
    camerapreset_t* a = add("Studio");
    add("Outside");
    for (const presetsetting_t& s : PRESETS_SETTINGS) string_copy_cstr(camerapreset_setting(*a, s), s.key);
    string_clear(a->settings[CAMERAPROPERTYTYPE_ISO]);

    CameraPresetsModel model(nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.columnCount(), 14);
    EXPECT_EQ(names(model), "Studio Outside ");

    const char* headers[] = {"Name",       "Aperture",      "Shutter Speed", "ISO",         "Exposure +/-",
                             "Quality",    "Metering Mode", "White Balance", "Colour Temp", "Focus Mode",
                             "Drive Mode", "Storage",       "Mirror Lockup", "Pixel Shift"};
    const char* cells[] = {"Studio",        "aperture",      "shutter_speed", "",           "exposure",    "quality",
                           "metering_mode", "white_balance", "colour_temp",   "focus_mode", "drives_mode", "storage",
                           "mirror_lockup", "pixel_shift"};
    for (int c = 0; c < 14; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), headers[c]);
        EXPECT_EQ(model.headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), 129);
        EXPECT_FALSE(model.headerData(c, Qt::Vertical, Qt::DisplayRole).isValid());
        const QModelIndex cell = model.index(0, c);
        EXPECT_EQ(text(model, 0, c), cells[c]);
        EXPECT_EQ(model.data(cell, Qt::EditRole).toString().toStdString(), cells[c]);
        EXPECT_EQ(model.data(cell, Qt::TextAlignmentRole).toInt(), 129);
        EXPECT_EQ(model.data(cell, Qt::UserRole).value<camerapreset_t*>(), a);
        EXPECT_FALSE(model.data(cell, Qt::DecorationRole).isValid());
        EXPECT_FALSE(model.flags(cell) & Qt::ItemIsEditable);
        EXPECT_TRUE(model.flags(cell) & Qt::ItemIsSelectable);
        EXPECT_FALSE(model.setData(cell, "changed", Qt::EditRole));
    }
    EXPECT_FALSE(model.headerData(14, Qt::Horizontal, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.headerData(-1, Qt::Horizontal, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(model.index(0, 14), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(model.index(2, 0), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(QModelIndex(), Qt::DisplayRole).isValid());
    EXPECT_EQ(text(model, 1, 1), "");
}

// Additions append rows, replacing an existing preset only reports its row
// changed, and removing the first of three leaves the others in rows 0-1;
// two models follow the list side by side.
TEST_F(PresetsModel, FollowsTheList) {
    add("A");
    CameraPresetsModel model(nullptr);
    CameraPresetsModel other(nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    QAbstractItemModelTester otherTester(&other, QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

    // A new name, as the add-preset dialog stores it: appended, then updated.
    camerapreset_t* b = add("B");
    presets_notify_updated(list(), b);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 1);
    EXPECT_EQ(inserted[0][2].toInt(), 1);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>(), model.index(1, 0));
    EXPECT_EQ(changed[0][1].value<QModelIndex>(), model.index(1, 13));
    EXPECT_TRUE(changed[0][2].value<QList<int>>().isEmpty());

    // Replacing: the same preset comes back, and only its row changes.
    inserted.clear();
    changed.clear();
    EXPECT_EQ(add("B"), b);
    string_copy_cstr(b->settings[CAMERAPROPERTYTYPE_ISO], "800");
    presets_notify_updated(list(), b);
    EXPECT_EQ(inserted.count(), 0);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>(), model.index(1, 0));
    EXPECT_EQ(text(model, 1, 3), "800");

    add("C");
    EXPECT_EQ(names(model), "A B C ");
    presets_remove(list(), presets_at(list(), 0));
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 0);
    EXPECT_EQ(removed[0][2].toInt(), 0);
    EXPECT_EQ(names(model), "B C ");
    EXPECT_EQ(names(other), "B C ");
    EXPECT_EQ(model.data(model.index(1, 0), Qt::UserRole).value<camerapreset_t*>(), presets_at(list(), 1));

    presets_remove(list(), presets_at(list(), 1));
    presets_remove(list(), presets_at(list(), 0));
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(other.rowCount(), 0);
}

// A model that is gone no longer listens.
TEST_F(PresetsModel, UnregistersWhenDeleted) {
    {
        CameraPresetsModel model(nullptr);
        EXPECT_EQ(array_size(list().clients), 1u);
    }
    EXPECT_EQ(array_size(list().clients), 0u);
    add("A");  // would reach the deleted model
}

}  // namespace
