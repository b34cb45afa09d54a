// The photo table model: its cells, icons and headers over photo records in
// the application's grid, and how its rows follow the grid, every change
// watched by Qt's model tester.
#include <QAbstractItemModelTester>
#include <QIcon>
#include <QSignalSpy>

#include "model_fixture.h"
#include "zw/gui/models/photo_table.h"

using namespace zw;

namespace {

constexpr u32 NONE = ICONS_COUNT;

class PhotoModelTest : public apptest::ModelTest {
protected:
    // A photo record made as the grid makes one, then updated through the
    // grid so its listeners run.
    gridphoto_t* addPhoto(const std::function<void(gridphoto_t&)>& fill = nullptr) {
        const std::string key = "5e0c0000-0000-4000-8000-" + std::to_string(100000000000 + next++);
        gridphoto_t* p = grid_find_photo(grid(), string_scope_t(key.c_str()), true);
        EXPECT_NE(p, nullptr);
        if (fill) fill(*p);
        grid_photo_updated(grid(), p, false);
        return p;
    }
    static std::string text(const QAbstractItemModel& m, int row, int column) {
        return m.data(m.index(row, column), Qt::DisplayRole).toString().toStdString();
    }
    // The icon entry a cell shows, NONE without icon, -1 for an icon that is
    // no entry of the table.
    u32 icon(const QAbstractItemModel& m, int row, int column) {
        const QVariant v = m.data(m.index(row, column), Qt::DecorationRole);
        if (!v.isValid()) return NONE;
        const qint64 key = qvariant_cast<QIcon>(v).cacheKey();
        for (u32 e = 0; e < ICONS_COUNT; ++e)
            if (zw::icons_icon(zw::gui_icons(), e)->cacheKey() == key) return e;
        return u32(-1);
    }
    int next = 0;
};

// Location text and icon over location × file here × hidden: a Local Disk
// photo saved elsewhere reads "Network", a hidden one shows location_4 in
// both the Location and the Name and location columns whatever its location.
TEST_F(PhotoModelTest, LocationTable) {
    struct Case {
        u32 location;
        bool saved;
        bool hidden;
        const char* text;
        u32 icon;
    } cases[] = {
        {PHOTOLOCATION_Camera, false, false, "Camera", 20},        // location_2
        {PHOTOLOCATION_LocalDisk, true, false, "Local Disk", 23},  // location_1
        {PHOTOLOCATION_LocalDisk, false, false, "Network", 24},    // drive-network
        {PHOTOLOCATION_Deleted, false, false, "Deleted", 21},      // location_3
        {PHOTOLOCATION_Orphaned, true, false, "Orphaned", 21},
        {PHOTOLOCATION_Unknown, false, false, "Unknown", NONE},
        {PHOTOLOCATION_Camera, false, true, "Camera", 22},  // location_4
        {PHOTOLOCATION_LocalDisk, true, true, "Local Disk", 22},
        {PHOTOLOCATION_LocalDisk, false, true, "Network", 22},
        {PHOTOLOCATION_Unknown, false, true, "Unknown", 22},
    };
    PhotoTableModel model(ctx->grid, app, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    for (const Case& c : cases) {
        addPhoto([&](gridphoto_t& p) {
            p.info.location = c.location;
            p.is_saved = c.saved;
            p.info.is_hidden = c.hidden;
            string_copy_cstr(p.info.name, "IMG_1.JPG");
        });
    }
    ASSERT_EQ(model.rowCount(), int(std::size(cases)));
    for (int r = 0; r < model.rowCount(); ++r) {
        const Case& c = cases[r];
        SCOPED_TRACE(std::string(c.text) + (c.saved ? " saved" : "") + (c.hidden ? " hidden" : ""));
        EXPECT_EQ(text(model, r, 0), c.text);
        EXPECT_EQ(icon(model, r, 0), c.icon);
        EXPECT_EQ(text(model, r, 2), "IMG_1.JPG");
        EXPECT_EQ(icon(model, r, 2), c.icon);
        for (int column : {1, 3, 17}) EXPECT_EQ(icon(model, r, column), NONE) << column;
    }
}

// The cells of a photo with every field set, and of one with none: the
// computed name stands in for a missing name, "unknown" for a missing
// camera; numbers are numbers; the size in MB is single precision.
TEST_F(PhotoModelTest, CellsOfAFullAndAnEmptyPhoto) {
    gridcamera_t* camera = peerCamera("Nikon|D5300|TEST_0_0");
    ASSERT_NE(camera, nullptr);
    camerametadatarecord_set_name(camera->camera.metadata, string_scope_t("left"));
    string_copy_cstr(peer->node->name, "rig-2");
    gridphoto_t* full = addPhoto([&](gridphoto_t& g) {
        photo_t& p = g.info;
        p.location = PHOTOLOCATION_LocalDisk;
        g.is_saved = true;
        g.camera = camera;
        g.node = peer->node;
        string_copy_cstr(p.name, "left_0001.jpg");
        string_copy_cstr(p.computed_name, "computed.jpg");
        string_copy_cstr(p.session_name, "Portraits");
        string_copy_cstr(p.aperture, "f/8");
        string_copy_cstr(p.shutter_speed, "1/125");
        string_copy_cstr(p.iso, "200");
        string_copy_cstr(p.focal_length, "50mm");
        string_copy_cstr(p.date_captured, "2024:03:05 14:07:09");
        string_copy_cstr(g.created, "20240305 14:07:10.123");
        string_copy_cstr(p.barcode_info, "ABC-123");
        p.batch_num = 9;
        p.session_num = 10;
        p.width = 6000;
        p.height = 4000;
        p.format = CODECTYPE_JPEG;
        p.filesize = 1572864;
        p.backup_status = PHOTOBACKUPSTATUS_Complete;
    });
    addPhoto([&](gridphoto_t& g) { string_copy_cstr(g.info.computed_name, "computed_0002.jpg"); });

    PhotoTableModel model(ctx->grid, app, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    ASSERT_EQ(model.rowCount(), 2);
    const char* headers[] = {"Location",
                             "Name",
                             "Name and location",
                             "Camera",
                             "Node",
                             "Batch",
                             "Session Number",
                             "Session Name",
                             "Size",
                             "Format",
                             "Aperture",
                             "Shutter Speed",
                             "ISO",
                             "Focal Length",
                             "Filesize",
                             "Captured",
                             "Added",
                             "Barcode",
                             "Backup"};
    const char* cells[2][19] = {
        {"Local Disk", "left_0001.jpg", "left_0001.jpg", "left", "rig-2", "9", "10", "Portraits", "6000x4000", "JPEG",
         "f/8", "1/125", "200", "50mm", "1.50 MB", "2024:03:05 14:07:09", "20240305 14:07:10.123", "ABC-123",
         "Complete"},
        {"Unknown", "computed_0002.jpg", "computed_0002.jpg", "unknown", "", "0", "0", "", "", "", "", "", "", "",
         "0.00 MB", "", nullptr, "", "Unknown"},
    };
    // The grid stamps a record with its creation time.
    const std::string created = string_cstr(array_get(grid_photos(grid()), 1)->created);
    ASSERT_FALSE(created.empty());
    cells[1][16] = created.c_str();
    ASSERT_EQ(model.columnCount(), 19);
    for (int c = 0; c < 19; ++c) {
        SCOPED_TRACE(headers[c]);
        EXPECT_EQ(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), headers[c]);
        EXPECT_EQ(model.headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), 129);
        EXPECT_FALSE(model.headerData(c, Qt::Horizontal, Qt::DecorationRole).isValid());
        for (int r = 0; r < 2; ++r) {
            const QModelIndex cell = model.index(r, c);
            EXPECT_EQ(text(model, r, c), cells[r][c]) << "row " << r;
            // An empty text is an empty cell, not an empty string.
            EXPECT_EQ(model.data(cell, Qt::DisplayRole).isValid(), *cells[r][c] != 0) << "row " << r;
            EXPECT_EQ(model.data(cell, Qt::EditRole), model.data(cell, Qt::DisplayRole));
            EXPECT_EQ(model.data(cell, Qt::TextAlignmentRole).toInt(), 129);
            EXPECT_EQ(model.data(cell, Qt::UserRole).value<gridphoto_t*>(), array_get(grid_photos(grid()), u64(r)));
            EXPECT_FALSE(model.data(cell, Qt::ToolTipRole).isValid());
            EXPECT_FALSE(model.flags(cell) & Qt::ItemIsEditable);
        }
    }
    EXPECT_EQ(model.data(model.index(0, 0), Qt::UserRole).value<gridphoto_t*>(), full);
    // Batch and session number carry numbers, so sorting puts 9 before 10.
    for (int c : {5, 6}) EXPECT_EQ(model.data(model.index(0, c), Qt::DisplayRole).typeId(), QMetaType::UInt) << c;
    EXPECT_FALSE(model.setData(model.index(0, 1), "renamed", Qt::EditRole));
    EXPECT_EQ(text(model, 0, 1), "left_0001.jpg");

    // Beyond the table: nothing.
    EXPECT_FALSE(model.headerData(19, Qt::Horizontal, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.headerData(-1, Qt::Horizontal, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(model.index(0, 19), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(model.index(2, 0), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(QModelIndex(), Qt::UserRole).isValid());
}

// Backup status text and icon; a status never set reads "Unknown" without
// icon, and a value beyond the enumeration has no icon either.
TEST_F(PhotoModelTest, BackupTable) {
    struct Case {
        u32 status;
        const char* text;
        u32 icon;
    } cases[] = {
        {PHOTOBACKUPSTATUS_None, "None", 40},        // status-offline
        {PHOTOBACKUPSTATUS_Pending, "Pending", 37},  // status-away
        {PHOTOBACKUPSTATUS_InProgress, "In Progress", 37},
        {PHOTOBACKUPSTATUS_Complete, "Complete", 36},  // status
        {PHOTOBACKUPSTATUS_Failed, "Failed", 38},      // status-busy
        {PHOTOBACKUPSTATUS_Unknown, "Unknown", NONE},
        {PHOTOBACKUPSTATUS_Unknown + 7, nullptr, NONE},
    };
    for (const Case& c : cases) addPhoto([&](gridphoto_t& p) { p.info.backup_status = c.status; });
    PhotoTableModel model(ctx->grid, app, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    for (int r = 0; r < int(std::size(cases)); ++r) {
        SCOPED_TRACE(r);
        if (cases[r].text) {
            EXPECT_EQ(text(model, r, 18), cases[r].text);
        }
        EXPECT_EQ(icon(model, r, 18), cases[r].icon);
    }
}

// Texts from cameras and peers are shown as sent: any script, invalid UTF-8
// with replacement characters, markup literally, a 64 KB name whole; numbers
// out of any sensible range are formatted as they are.
TEST_F(PhotoModelTest, OutsideTextsAndNumbersAreShownAsSent) {
    const std::string big(65536, 'x');
    addPhoto([&](gridphoto_t& g) {
        photo_t& p = g.info;
        string_copy_cstr(p.name, "<b>bold</b>");
        string_copy_cstr(p.session_name, "\xe5\x86\x99\xe7\x9c\x9f \xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe");
        string_copy_cstr(p.aperture, "f/\xff\xfe");
        string_copy_cstr(p.barcode_info, big.c_str());
        p.width = 4294967295u;
        p.height = 1;
        p.filesize = ~u64(0);
        p.location = 77;
        p.format = 77;
    });
    PhotoTableModel model(ctx->grid, app, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(text(model, 0, 1), "<b>bold</b>");
    EXPECT_EQ(model.data(model.index(0, 7)).toString(), QString::fromUtf8("写真 Фото"));
    EXPECT_EQ(model.data(model.index(0, 10)).toString(), QString("f/") + QChar(0xFFFD) + QChar(0xFFFD));
    EXPECT_EQ(text(model, 0, 17), big);
    EXPECT_EQ(text(model, 0, 8), "4294967295x1");
    EXPECT_EQ(text(model, 0, 14), "17592186044416.00 MB");
    EXPECT_EQ(icon(model, 0, 0), NONE);
    for (int c = 0; c < 19; ++c) model.data(model.index(0, c), Qt::DisplayRole);  // no crash, no read outside
}

// Rows follow the grid: a photo added while the model lives is a new row,
// several added before one signal arrive as one insertion, a repeated
// signal inserts nothing, an update refreshes columns 0-18 of its row, and
// a reset keeps the rows.
TEST_F(PhotoModelTest, RowsFollowTheGrid) {
    addPhoto();
    PhotoTableModel model(ctx->grid, app, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    EXPECT_EQ(model.rowCount(), 1);

    gridphoto_t* second = addPhoto([](gridphoto_t& p) { string_copy_cstr(p.info.name, "second"); });
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 1);
    EXPECT_EQ(inserted[0][2].toInt(), 1);
    EXPECT_EQ(text(model, 1, 1), "second");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>(), model.index(1, 0));
    EXPECT_EQ(changed[0][1].value<QModelIndex>(), model.index(1, 18));
    EXPECT_TRUE(changed[0][2].value<QList<int>>().isEmpty());

    // A burst: the signals of two new photos are held back, one arrives.
    inserted.clear();
    app->blockSignals(true);
    addPhoto();
    addPhoto();
    app->blockSignals(false);
    Q_EMIT app->photoAdded(second);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 2);
    EXPECT_EQ(inserted[0][2].toInt(), 3);
    Q_EMIT app->photoAdded(second);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(model.rowCount(), 4);

    // An update of a shown photo changes what its row reads.
    changed.clear();
    string_copy_cstr(second->info.name, "renamed");
    grid_photo_updated(grid(), second, false);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>(), model.index(1, 0));
    EXPECT_EQ(text(model, 1, 1), "renamed");

    model.reset();
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model.rowCount(), 4);
}

// Photos the grid restored before the model existed are rows at once.
TEST_F(PhotoModelTest, StartsWithTheGridsPhotos) {
    for (int i = 0; i < 3; ++i) addPhoto();
    PhotoTableModel model(ctx->grid, app, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
}

}  // namespace
