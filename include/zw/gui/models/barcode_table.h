// Every barcode record of the grid as one row of a read-only table. Nothing
// is copied: each cell reads the grid's record, and rows follow the
// application's barcode signals.
#pragma once

#include <QAbstractTableModel>

#include "zw/gui/metatypes.h"

namespace zw {

class GUIApplication;

constexpr int BARCODEMODEL_COLUMNS = 6;

class BarcodeTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // The rows are the records of grid; events, when not null, is the
    // application whose signals keep them current (without it only calls to
    // the slots do).
    BarcodeTableModel(grid_t& grid, GUIApplication* events, QObject* parent);
    ~BarcodeTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

public Q_SLOTS:
    void barcodeAdded(zw::gridbarcode_t* barcode);
    void barcodeUpdated(zw::gridbarcode_t* barcode);
    void reset();

private:
    grid_t& grid;
    s32 rows;
};

}  // namespace zw
