// The camera table model: its cells for cameras in every state, which cells
// are editable and what an edit asks of the camera's node, how rows and
// headers follow the grid's notifications; Qt's model tester watches every
// change.
#include <QAbstractItemModelTester>
#include <QIcon>
#include <QSignalSpy>
#include <QSortFilterProxyModel>

#include "model_fixture.h"
#include "zw/gui/models/camera_table.h"

using namespace zw;
using apptest::field_s32;
using apptest::field_str;
using gridtest::Msg;

namespace {

// The clock text of now plus an offset, as the model writes it.
std::string clock_text(i64 offset_ms) {
    datetime_t dt;
    datetime_now(dt);
    datetime_add(dt, offset_ms, TIMEUNIT_Milliseconds);
    char text[64];
    snprintf(text, sizeof text, "%02u.%02u.%04u %02u:%02u:%02u", unsigned(dt.day), unsigned(dt.month),
             unsigned(dt.year), unsigned(dt.hour), unsigned(dt.minute), unsigned(dt.second));
    return text;
}

class CameraModel : public apptest::ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        string_copy_cstr(peer->node->name, "Rig B");
    }

    // A camera of this computer made as the grid makes one (the listener
    // announces it), with every field that has a cell filled, then updated.
    gridcamera_t* localCamera(const char* key, camerastatus_t status) {
        gridcamera_t* c = grid_find_camera(grid(), string_scope_t(key), true);
        fill(c, status);
        grid_camera_updated(grid(), c, CAMERAUPDATEFLAG_Status | CAMERAUPDATEFLAG_Metadata, 0, 0, false);
        return c;
    }

    void fill(gridcamera_t* c, camerastatus_t status) {
        camera_t& cam = c->camera;
        cam.status = status;
        string_copy_cstr(cam.make, "Nikon");
        string_copy_cstr(cam.model, "D5300");
        string_copy_cstr(cam.serial, "TEST_0_0");
        camerametadatarecord_set_name(cam.metadata, string_scope_t("Front"));
        camerametadatarecord_set_group(cam.metadata, string_scope_t("Left"));
        camerametadatarecord_set_trigger_index(cam.metadata, 7);
        camerametadatarecord_set_orientation(cam.metadata, 3);
        string_copy_cstr(c->power_text, "85 %");
        cam.download_rate = 12.5f;
        cam.batch_num = 9;
        cam.liveview.is_enabled = true;
        cam.powerzoom.position = -4;
        cam.num_cards = 2;
        for (u32 t = 0; t < CAMERA_NUM_PROPERTIES; ++t)
            string_copy_cstr(cam.properties[t].value, ("p" + std::to_string(t)).c_str());
    }

    static QVariant cell(const QAbstractItemModel& m, int row, int column, int role = Qt::DisplayRole) {
        return m.data(m.index(row, column), role);
    }
    static std::string text(const QAbstractItemModel& m, int row, int column) {
        return cell(m, row, column).toString().toStdString();
    }
};

// Every cell of a Ready camera of a peer: the texts, the numbers, the
// property columns in their own order, alignment and the record in role 256.
TEST_F(CameraModel, CellsOfAReadyCamera) {
    gridcamera_t* c = peerCamera("Nikon|D5300|TEST_0_0");
    ASSERT_NE(c, nullptr);
    fill(c, CAMERASTATUS_Ready);
    CameraTableModel model(ctx->grid, app, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.columnCount(), 30);

    const char* texts[30] = {"Ready", "Front", "Left", "Rig B", "Nikon", "D5300",   "TEST_0_0", "85 %",
                             "12.50", "9",     "On",   "p0",    "p1",    "p2",      "p3",       "p4",
                             "p5",    "p6",    "p9",   "p10",   "p7",    "p8",      "p11",      "p12",
                             "p13",   "-4",    "2",    nullptr, "7",     "Rotate90"};
    for (int col = 0; col < 30; ++col) {
        SCOPED_TRACE(col);
        if (texts[col]) {
            EXPECT_EQ(text(model, 0, col), texts[col]);
            EXPECT_EQ(cell(model, 0, col, Qt::EditRole), cell(model, 0, col));
        }
        EXPECT_EQ(cell(model, 0, col, Qt::TextAlignmentRole).toInt(), 129);
        EXPECT_EQ(cell(model, 0, col, Qt::UserRole).value<gridcamera_t*>(), c);
        EXPECT_EQ(cell(model, 0, col, Qt::DecorationRole).isValid(), col == 0);
        EXPECT_FALSE(cell(model, 0, col, Qt::ToolTipRole).isValid());
    }
    // Integer cells carry numbers.
    EXPECT_EQ(cell(model, 0, 9).typeId(), QMetaType::UInt);
    EXPECT_EQ(cell(model, 0, 25).typeId(), QMetaType::Int);
    EXPECT_EQ(cell(model, 0, 26).typeId(), QMetaType::UInt);
    EXPECT_EQ(cell(model, 0, 28).typeId(), QMetaType::Int);
    // Out of range: nothing.
    for (QModelIndex bad : {QModelIndex(), model.index(1, 0), model.index(0, 30)})
        EXPECT_FALSE(model.data(bad, Qt::DisplayRole).isValid());
}

// A camera that is not connected shows only the cells that do not need the
// camera; a rate of 0 is empty, any other rate shows.
TEST_F(CameraModel, CellsOfCamerasNotConnected) {
    const std::vector<int> shown = {0, 1, 2, 3, 4, 5, 6, 8, 28, 29};
    struct Case {
        camerastatus_t status;
        f32 rate;
        const char* status_text;
    };
    const Case cases[] = {{CAMERASTATUS_Disconnected, 12.5f, "Disconnected"},
                          {CAMERASTATUS_Lost, 0.25f, "Lost"},
                          {CAMERASTATUS_Absent, 0.0f, "Absent"}};
    std::vector<gridcamera_t*> cams;
    for (const Case& k : cases) {
        gridcamera_t* c = peerCamera(std::string("M|X|") + k.status_text);
        fill(c, k.status);
        c->camera.download_rate = k.rate;
        cams.push_back(c);
    }
    CameraTableModel model(ctx->grid, app, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    for (int row = 0; row < 3; ++row) {
        const Case& k = cases[row];
        SCOPED_TRACE(k.status_text);
        for (int col = 0; col < 30; ++col) {
            bool expected = std::find(shown.begin(), shown.end(), col) != shown.end();
            if (col == 8) expected = k.rate != 0.0f;
            EXPECT_EQ(cell(model, row, col).isValid(), expected) << col;
        }
        EXPECT_EQ(text(model, row, 0), k.status_text);
    }
    EXPECT_EQ(text(model, 0, 8), "12.50");
    EXPECT_EQ(text(model, 1, 8), "0.25");
}

// The status icon follows the status; a status outside the enumeration gets
// none and reads "Unknown".
TEST_F(CameraModel, StatusIcons) {
    const std::pair<camerastatus_t, u32> table[] = {{CAMERASTATUS_Absent, 39},       {CAMERASTATUS_Lost, 38},
                                                    {CAMERASTATUS_Disconnected, 40}, {CAMERASTATUS_Ready, 36},
                                                    {CAMERASTATUS_Busy, 37},         {CAMERASTATUS_Error, 38}};
    gridcamera_t* c = localCamera("M|X|1", CAMERASTATUS_Ready);
    CameraTableModel model(ctx->grid, app, nullptr);
    for (const auto& [status, entry] : table) {
        c->camera.status = status;
        QVariant icon = cell(model, 0, 0, Qt::DecorationRole);
        ASSERT_EQ(icon.typeId(), QMetaType::QIcon) << status;
        EXPECT_EQ(icon.value<QIcon>().cacheKey(), zw::icons_icon(zw::gui_icons(), entry)->cacheKey()) << status;
    }
    c->camera.status = 99;
    EXPECT_FALSE(cell(model, 0, 0, Qt::DecorationRole).isValid());
    EXPECT_EQ(text(model, 0, 0), "Unknown");
}

// The clock: a camera without node adds its own offset only; a camera on a
// peer whose clock runs 10 minutes ahead shows the peer's time plus the
// camera's offset.
TEST_F(CameraModel, Clock) {
    gridcamera_t* local = localCamera("M|X|1", CAMERASTATUS_Ready);
    local->camera.datetime_offset = -3600 * 1000;
    gridcamera_t* remote = peerCamera("M|X|2");
    fill(remote, CAMERASTATUS_Ready);
    remote->camera.datetime_offset = 5000;
    peer->node->clock_offset = -10 * 60 * 1000;  // local clock minus the peer's
    ASSERT_EQ(local->node, nullptr);
    ASSERT_EQ(remote->node, peer->node);

    CameraTableModel model(ctx->grid, app, nullptr);
    const struct {
        int row;
        i64 expected;
    } cases[] = {{0, -3600 * 1000}, {1, 10 * 60 * 1000 + 5000}};
    for (const auto& k : cases) {
        // The second may tick between the reads: one of the two texts.
        const std::string before = clock_text(k.expected);
        const std::string got = text(model, k.row, 27);
        const std::string after = clock_text(k.expected);
        EXPECT_TRUE(got == before || got == after) << got << " vs " << before;
    }
    EXPECT_FALSE(cell(model, 0, 3).isValid());  // no node: empty
}

// Outside texts are shown as they are: any script, invalid UTF-8 with
// replacement characters, mark-up literally, 64 KB names, empty texts as
// empty cells; out-of-range numbers as formatted.
TEST_F(CameraModel, OutsideTexts) {
    gridcamera_t* c = localCamera("M|X|1", CAMERASTATUS_Ready);
    CameraTableModel model(ctx->grid, app, nullptr);
    const std::string big(65536, 'n');
    struct Case {
        std::string name;
        QString shown;
    };
    const Case cases[] = {{"Kamera \xe6\x97\xa5\xe6\x9c\xac", QString::fromUtf8("Kamera 日本")},
                          {"bad \xff\xfe", QString("bad ") + QChar(0xFFFD) + QChar(0xFFFD)},
                          {"<b>bold</b>", "<b>bold</b>"},
                          {big, QString::fromStdString(big)}};
    for (const Case& k : cases) {
        string_copy_bytes(c->camera.make, k.name.data(), k.name.size());
        EXPECT_EQ(cell(model, 0, 4).toString(), k.shown);
    }
    string_clear(c->camera.make);
    EXPECT_FALSE(cell(model, 0, 4).isValid());
    string_copy_cstr(c->power_text, "250 %");
    c->camera.batch_num = 4294967295u;
    EXPECT_EQ(text(model, 0, 7), "250 %");
    EXPECT_EQ(cell(model, 0, 9).toUInt(), 4294967295u);
}

// Integer cells sort as numbers: batch 9 before 10.
TEST_F(CameraModel, SortsNumbers) {
    localCamera("M|X|1", CAMERASTATUS_Ready)->camera.batch_num = 10;
    localCamera("M|X|2", CAMERASTATUS_Ready)->camera.batch_num = 9;
    CameraTableModel model(ctx->grid, app, nullptr);
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    proxy.sort(9);
    EXPECT_EQ(text(proxy, 0, 9), "9");
    EXPECT_EQ(text(proxy, 1, 9), "10");
}

// Name, Group, Node and Trigger Index are always editable; the property
// columns only while connected and writeable; no other column ever.
TEST_F(CameraModel, Flags) {
    gridcamera_t* c = localCamera("M|X|1", CAMERASTATUS_Ready);
    CameraTableModel model(ctx->grid, app, nullptr);
    auto editable = [&](int col) { return (model.flags(model.index(0, col)) & Qt::ItemIsEditable) != 0; };
    for (u32 t = 0; t < CAMERA_NUM_PROPERTIES; ++t) c->camera.properties[t].is_writeable = true;
    c->camera.properties[CAMERAPROPERTYTYPE_ColourTemperature].is_writeable = false;  // column 19
    for (camerastatus_t status : {CAMERASTATUS_Ready, CAMERASTATUS_Busy, CAMERASTATUS_Error, CAMERASTATUS_Lost,
                                  CAMERASTATUS_Disconnected, CAMERASTATUS_Absent}) {
        c->camera.status = status;
        const bool connected =
            status == CAMERASTATUS_Ready || status == CAMERASTATUS_Busy || status == CAMERASTATUS_Error;
        for (int col = 0; col < 30; ++col) {
            bool expected = col == 1 || col == 2 || col == 3 || col == 28;
            if (col >= 11 && col <= 24) expected = connected && col != 19;
            EXPECT_EQ(editable(col), expected) << "status " << status << " column " << col;
            EXPECT_TRUE(model.flags(model.index(0, col)) & Qt::ItemIsSelectable);
        }
    }
    EXPECT_FALSE(model.flags(QModelIndex()) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(model.index(0, 30)) & Qt::ItemIsEditable);
}

// Each editable column asks the camera's node for its change; an empty text
// or another role is refused and sends nothing; a trigger index that is not
// a number sends 0; a property is sent even when the camera went away since
// the editor opened.
TEST_F(CameraModel, EditsBecomeRequests) {
    gridcamera_t* c = peerCamera("M|X|1");
    CameraTableModel model(ctx->grid, app, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    struct Row {
        int column;
        QVariant value;
        u16 id;
        u16 field;
        std::string text;  // the field's text, or its number for an integer
    };
    const Row table[] = {
        {1, "Front", GRIDMSG_RenameCamera, CAMERAKEY_CameraName, "Front"},
        {2, "Left", GRIDMSG_SetCameraGroup, CAMERAKEY_CameraGroup, "Left"},
        {3, "Rig C", GRIDMSG_RenameNode, GRIDKEY_NodeName, "Rig C"},
        {28, "12", GRIDMSG_SetCameraTriggerIndex, CAMERAKEY_CameraTriggerIndex, "12"},
        {28, "twelve", GRIDMSG_SetCameraTriggerIndex, CAMERAKEY_CameraTriggerIndex, "0"},
        {11, "f/8", GRIDMSG_SetProperty, CAMERAKEY_CameraPropertyValue, "f/8"},
        {18, "Daylight", GRIDMSG_SetProperty, CAMERAKEY_CameraPropertyValue, "Daylight"},
        {20, "AF-S", GRIDMSG_SetProperty, CAMERAKEY_CameraPropertyValue, "AF-S"},
        {24, "On", GRIDMSG_SetProperty, CAMERAKEY_CameraPropertyValue, "On"},
    };
    const char* property_of[] = {"Aperture",     nullptr, nullptr,     nullptr, nullptr, nullptr, nullptr,
                                 "WhiteBalance", nullptr, "FocusMode", nullptr, nullptr, nullptr, "PixelShiftMode"};
    for (const Row& row : table) {
        SCOPED_TRACE(row.value.toString().toStdString());
        const size_t from = peer->sent.size();
        changed.clear();
        const QModelIndex index = model.index(0, row.column);
        ASSERT_TRUE(model.setData(index, row.value, Qt::EditRole));
        std::vector<Msg> got = sentTo(*peer, row.id, from);
        ASSERT_EQ(got.size(), 1u);
        if (row.column == 28) {
            EXPECT_EQ(field_s32(got[0], row.field), std::stoi(row.text));
        } else {
            EXPECT_EQ(field_str(got[0], row.field), row.text);
        }
        if (row.id == GRIDMSG_SetProperty) {
            EXPECT_EQ(field_str(got[0], CAMERAKEY_CameraPropertyType), property_of[row.column - 11]);
        }
        if (row.id == GRIDMSG_RenameNode) {
            EXPECT_EQ(field_str(got[0], GRIDKEY_NodeKey), "10.9.0.2");
        }
        // The cell itself redraws last (a request the grid applies here
        // at once may refresh the row before it).
        ASSERT_GE(changed.count(), 1);
        EXPECT_EQ(changed.last()[0].toModelIndex(), index);
        EXPECT_EQ(changed.last()[1].toModelIndex(), index);
    }

    // Refused: an empty text in every editable column, another role, a
    // column that cannot be edited, an index out of range.
    const size_t from = peer->sent.size();
    changed.clear();
    for (int col : {1, 2, 3, 11, 28}) EXPECT_FALSE(model.setData(model.index(0, col), QString(), Qt::EditRole));
    EXPECT_FALSE(model.setData(model.index(0, 1), "Front", Qt::DisplayRole));
    EXPECT_FALSE(model.setData(model.index(0, 0), "Ready", Qt::EditRole));
    EXPECT_FALSE(model.setData(model.index(0, 29), "Rotate90", Qt::EditRole));
    EXPECT_FALSE(model.setData(model.index(1, 1), "Front", Qt::EditRole));
    EXPECT_FALSE(model.setData(QModelIndex(), "Front", Qt::EditRole));
    EXPECT_EQ(peer->sent.size(), from);
    EXPECT_EQ(changed.count(), 0);

    // The camera went away after the editor opened: the request still goes.
    c->camera.status = CAMERASTATUS_Disconnected;
    EXPECT_TRUE(model.setData(model.index(0, 12), "1/250", Qt::EditRole));
    std::vector<Msg> late = sentTo(*peer, GRIDMSG_SetProperty, from);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(field_str(late[0], CAMERAKEY_CameraPropertyType), "ShutterSpeed");
}

// Cameras the grid adds become rows: a burst of two before one notification
// is one insertion of two rows, and a notification without a new camera
// inserts nothing.
TEST_F(CameraModel, RowsFollowTheGrid) {
    localCamera("M|X|1", CAMERASTATUS_Ready);
    CameraTableModel model(ctx->grid, app, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    EXPECT_EQ(model.rowCount(), 1);

    // One camera through the grid's listener.
    localCamera("M|X|2", CAMERASTATUS_Ready);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 1);
    EXPECT_EQ(inserted[0][2].toInt(), 1);
    EXPECT_EQ(text(model, 1, 6), "TEST_0_0");

    // Two cameras while the application's signals are held, then one signal.
    inserted.clear();
    {
        QSignalBlocker hold(app);
        localCamera("M|X|3", CAMERASTATUS_Ready);
        localCamera("M|X|4", CAMERASTATUS_Ready);
    }
    EXPECT_EQ(model.rowCount(), 2);
    Q_EMIT app->cameraAdded(nullptr);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 2);
    EXPECT_EQ(inserted[0][2].toInt(), 3);
    EXPECT_EQ(model.rowCount(), 4);

    // A repeated notification, or a camera found again: nothing.
    Q_EMIT app->cameraAdded(nullptr);
    grid_find_camera(grid(), string_scope_t("M|X|1"), true);
    EXPECT_EQ(inserted.count(), 1);

    // A reset keeps the rows.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.reset();
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model.rowCount(), 4);
}

// A camera update through the grid's listener refreshes its whole row only
// for the flags that change a cell.
TEST_F(CameraModel, UpdatesRefreshTheRow) {
    localCamera("M|X|1", CAMERASTATUS_Ready);
    gridcamera_t* c = localCamera("M|X|2", CAMERASTATUS_Ready);
    CameraTableModel model(ctx->grid, app, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const std::pair<u32, bool> table[] = {{CAMERAUPDATEFLAG_Status, true},
                                          {CAMERAUPDATEFLAG_Metadata, true},
                                          {CAMERAUPDATEFLAG_PropertyValue, true},
                                          {CAMERAUPDATEFLAG_LiveviewImage, true},
                                          {CAMERAUPDATEFLAG_MemoryCard, true},
                                          {CAMERAUPDATEFLAG_PowerZoom, false},
                                          {CAMERAUPDATEFLAG_DeviceInfo, false},
                                          {CAMERAUPDATEFLAG_Photo, false},
                                          {CAMERAUPDATEFLAG_PendingDownload, false},
                                          {CAMERAUPDATEFLAG_DeviceAttached, false},
                                          {CAMERAUPDATEFLAG_PowerZoom | CAMERAUPDATEFLAG_Power, true}};
    for (const auto& [flags, refresh] : table) {
        SCOPED_TRACE(flags);
        changed.clear();
        grid_camera_updated(grid(), c, flags, 0, 0, false);
        ASSERT_EQ(changed.count(), refresh ? 1 : 0);
        if (!refresh) continue;
        EXPECT_EQ(changed[0][0].toModelIndex(), model.index(1, 0));
        EXPECT_EQ(changed[0][1].toModelIndex(), model.index(1, 29));
        EXPECT_TRUE(changed[0][2].value<QList<int>>().isEmpty());
    }
}

// Warnings refresh headers 0 to 24; each warning puts the icon on its own
// column only; the vertical header and section 30 give nothing.
TEST_F(CameraModel, HeaderWarnings) {
    CameraTableModel model(ctx->grid, app, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy headers(&model, &QAbstractItemModel::headerDataChanged);
    const char* names[30] = {
        "Status",      "Name",       "Group",     "Node",        "Make",          "Model",       "Serial",  "Power",
        "USB Rate",    "Batch",      "Live View", "Aperture",    "Shutter",       "ISO",         "Exp +/-", "Quality",
        "Program",     "Metering",   "WB",        "Colour Temp", "Focus",         "Drive",       "Storage", "MLU",
        "Pixel Shift", "Power Zoom", "Cards",     "Clock",       "Trigger Index", "Orientation",
    };
    for (int s = 0; s < 30; ++s) {
        EXPECT_EQ(model.headerData(s, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), names[s]);
        EXPECT_EQ(model.headerData(s, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), 129);
    }
    EXPECT_FALSE(model.headerData(30, Qt::Horizontal, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.headerData(-1, Qt::Horizontal, Qt::DisplayRole).isValid());

    // Warning entry → the one column that shows it.
    const std::pair<u32, int> table[] = {
        {0, 7}, {1, 0}, {3, 10}, {4, 9}, {5 + 0, 11}, {5 + 9, 18}, {5 + 10, 19}, {5 + 7, 20}, {5 + 13, 24},
    };
    for (const auto& [warning, column] : table) {
        SCOPED_TRACE(warning);
        gridwarnings_t w{};
        w.flags[warning] = 1;
        *grid_warnings(grid()) = w;
        headers.clear();
        grid_notify_warnings(grid(), &w);
        ASSERT_EQ(headers.count(), 1);
        EXPECT_EQ(headers[0][0].value<Qt::Orientation>(), Qt::Horizontal);
        EXPECT_EQ(headers[0][1].toInt(), 0);
        EXPECT_EQ(headers[0][2].toInt(), 24);
        for (int s = 0; s < 30; ++s) {
            QVariant icon = model.headerData(s, Qt::Horizontal, Qt::DecorationRole);
            EXPECT_EQ(icon.isValid(), s == column) << s;
            if (s == column) {
                EXPECT_EQ(icon.value<QIcon>().cacheKey(), zw::icons_icon(zw::gui_icons(), 19)->cacheKey());
            }
        }
    }
    // The version warning has no camera column.
    gridwarnings_t w{};
    w.flags[2] = 1;
    *grid_warnings(grid()) = w;
    for (int s = 0; s < 30; ++s) EXPECT_FALSE(model.headerData(s, Qt::Horizontal, Qt::DecorationRole).isValid());
}

}  // namespace
