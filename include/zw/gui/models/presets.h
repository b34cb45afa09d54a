// The camera presets as a read-only table: one row per preset in list
// order, the name and the 13 settings as columns. It follows the preset list
// as presets are added, changed and removed.
#pragma once

#include <QAbstractTableModel>

#include "zw/gui/metatypes.h"
#include "zw/app/presets.h"

namespace zw {

constexpr int PRESETSMODEL_COLUMNS = 14;

class CameraPresetsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit CameraPresetsModel(QObject* parent);
    ~CameraPresetsModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

public Q_SLOTS:
    void presetAdded(zw::camerapreset_t* preset);
    void presetUpdated(zw::camerapreset_t* preset);
    void presetRemoved(zw::camerapreset_t* preset);

private:
    s32 rows;
    s32 removing;  // the row being removed, -1 outside a removal
    presetsclient_t client;
};

}  // namespace zw
