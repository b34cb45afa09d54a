// The recent photos list: the grid's photos in arrival order, one column,
// following new photos to the bottom while it is shown. Selecting a photo
// shows it in the main view; the photo menu acts on the list's selection.
#pragma once

#include <QItemSelection>
#include <QWidget>

#include "zw/gui/deps.h"
#include "zw/gui/models/filters.h"
#include "zw/core/types.h"

namespace Ui {
class PhotoList;
}

namespace zw {

class Actions;
class PhotoMenu;

class PhotoList : public QWidget {
    Q_OBJECT

public:
    PhotoList(const guideps_t& deps, QWidget* parent);
    ~PhotoList() override;

    // For the tests.
    Actions* commands() const { return actions; }
    FilteredPhotoModel& listModel() { return photoModel; }

public Q_SLOTS:
    void handleSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void checkScrollToBottom();

private:
    grid_t& grid;
    Ui::PhotoList* ui;
    Actions* actions;
    PhotoMenu* menu;
    FilteredPhotoModel photoModel;
    u64 lastCount;
};

}  // namespace zw
