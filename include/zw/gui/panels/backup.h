// The "Backup" panel: the three backup options, Backup Now and Cancel, the
// backup folder (revealed or chosen), and the photos in the backup process
// with a one-line count.
#pragma once

#include <QWidget>

#include "zw/gui/actions.h"
#include "zw/gui/deps.h"
#include "zw/gui/models/filters.h"
#include "zw/core/version.h"

namespace Ui {
class BackupPanel;
}

namespace zw {

class PhotoMenu;

class BackupPanel : public QWidget {
    Q_OBJECT

public:
    BackupPanel(const guideps_t& deps, QWidget* parent);
    ~BackupPanel() override;

    FilteredPhotoModel& filterModel() { return filter; }
    Actions& panelActions() { return actions; }

public Q_SLOTS:
    void populateOptions();
    void commitOptions();
    void checkStatus();
    void browseBackupPath();
    void selectBackupPath();

private:
    options_t& options;
    Ui::BackupPanel* ui;
    FilteredPhotoModel filter;
    Actions actions;
    version_t version;
    PhotoMenu* menu;
    // Set while a count is due from the event loop: status changes come
    // one photo at a time, and a backup of many photos brings many.
    bool statusDue;
};

}  // namespace zw
