// The distinct camera group names in use, one per row, in the order in which
// the grid's camera list first mentions them. Rebuilt on every groups
// notification; views are reset only when the list really changed.
#pragma once

#include <QStringListModel>

namespace zw {

class CameraGroupsModel : public QStringListModel {
    Q_OBJECT

public:
    explicit CameraGroupsModel(QObject* parent);
    ~CameraGroupsModel() override;

public Q_SLOTS:
    void cameraGroupsUpdated();
};

}  // namespace zw
