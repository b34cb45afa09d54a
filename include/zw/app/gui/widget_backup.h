// The "Backup" panel: the three backup options, Backup Now and Cancel, the
// backup folder (revealed or chosen), and the photos in the backup process
// with a one-line count.
#pragma once

#include <QWidget>

#include "zw/app/gui/gui_actions.h"
#include "zw/app/gui/gui_deps.h"
#include "zw/app/gui/model_filter.h"
#include "zw/core/version.h"

namespace Ui {
class BackupWidget;
}

namespace zw {

class PhotoMenu;

class BackupWidget : public QWidget {
    Q_OBJECT

public:
    BackupWidget(const guideps_t& deps, QWidget* parent);
    ~BackupWidget() override;

    FilteredPhotoModel& filterModel() { return filter; }
    Actions& panelActions() { return actions; }

public Q_SLOTS:
    void populateOptions();
    void commitOptions();
    void checkStatus();
    void browseBackupPath();
    void selectBackupPath();

private:
    Ui::BackupWidget* ui;
    FilteredPhotoModel filter;
    Actions actions;
    version_t version;
    PhotoMenu* menu;
};

}  // namespace zw
