// Every photo the grid knows (downloaded, still on a card, on another node,
// deleted or orphaned) as one row of a read-only table. Nothing is copied:
// each cell reads the grid's record, and rows follow the application's photo
// signals.
#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "zw/gui/metatypes.h"

namespace zw {

class GUIApplication;

// The photo table's columns, in the order users see them, named for the
// model and the panel alike. A saved header state holds its column count: a
// changed count drops the saved layouts of the photo table (they no longer
// fit, and the table opens in its default layout).
enum photocolumn_t : int {
    PHOTOCOLUMN_Location,
    PHOTOCOLUMN_Name,
    PHOTOCOLUMN_NameAndLocation,
    PHOTOCOLUMN_Camera,
    PHOTOCOLUMN_Node,
    PHOTOCOLUMN_Batch,
    PHOTOCOLUMN_SessionNumber,
    PHOTOCOLUMN_SessionName,
    PHOTOCOLUMN_Size,
    PHOTOCOLUMN_Format,
    PHOTOCOLUMN_Aperture,
    PHOTOCOLUMN_ShutterSpeed,
    PHOTOCOLUMN_Iso,
    PHOTOCOLUMN_FocalLength,
    PHOTOCOLUMN_Filesize,
    PHOTOCOLUMN_Captured,
    PHOTOCOLUMN_Added,
    PHOTOCOLUMN_Barcode,
    PHOTOCOLUMN_Backup,
};
constexpr int PHOTOMODEL_COLUMNS = PHOTOCOLUMN_Backup + 1;

// What the photo filters test of a row, one byte a row: read by the filter
// proxy without an index, a variant or a look at the record.
enum photorowflag_t : u8 {
    PHOTOROW_Record = 1,   // the grid holds a record at this row
    PHOTOROW_Deleted = 2,  // location Deleted
    PHOTOROW_Hidden = 4,
    PHOTOROW_Saved = 8,  // the file is on this computer
    PHOTOROW_Image = 16,
    PHOTOROW_BackupQueued = 32,  // backup Pending, In Progress, Complete or Failed
};

class PhotoTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // The rows are the records of grid; events, when not null, is the
    // application whose signals keep them current (without it only calls to
    // the slots do).
    PhotoTableModel(grid_t& grid, GUIApplication* events, QObject* parent);
    ~PhotoTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The filter flags of a row as of the last signal about it; 0 outside
    // the rows.
    u8 rowFlags(int row) const {
        return row >= 0 && size_t(row) < filterFlags.size() ? filterFlags[size_t(row)] : u8(0);
    }

public Q_SLOTS:
    void photoAdded(zw::gridphoto_t* photo);
    void photoUpdated(zw::gridphoto_t* photo);
    void reset();

private:
    grid_t& grid;
    void refreshFlags(int first, int last);

    s32 rows;
    // One byte of photorowflag_t a row, in row order.
    std::vector<u8> filterFlags;
};

}  // namespace zw
