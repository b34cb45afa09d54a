// Every photo the grid knows (downloaded, still on a card, on another node,
// deleted or orphaned) as one row of a read-only table. Nothing is copied:
// each cell reads the grid's record, and rows follow the application's photo
// signals.
#pragma once

#include <QAbstractTableModel>

#include "zw/app/gui/gui_metatypes.h"

namespace zw {

constexpr int PHOTOMODEL_COLUMNS = 19;

class PhotoGridModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit PhotoGridModel(QObject* parent);
    ~PhotoGridModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

public Q_SLOTS:
    void photoAdded(zw::gridphoto_t* photo);
    void photoUpdated(zw::gridphoto_t* photo);
    void reset();

private:
    s32 rows;
};

}  // namespace zw
