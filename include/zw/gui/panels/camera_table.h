// The camera table panel: every camera the grid knows, on every node, in one
// filterable table whose property cells are edited through drop-down lists,
// the camera commands on the selected rows, the camera clocks and formats,
// and the camera options of the options record.
#pragma once

#include <QStyledItemDelegate>
#include <QWidget>

#include "zw/gui/deps.h"
#include "zw/gui/models/filters.h"

class QMenu;

namespace Ui {
class CameraTablePanel;
}

namespace zw {

class Actions;
class CameraMenu;

// The camera table's property columns (CAMERATABLE_FIRST_PROPERTY_COLUMN to
// CAMERATABLE_LAST_PROPERTY_COLUMN, zw/gui/models/camera_table.h) are edited
// with a list of the camera's values (cameratable_column_property).

// The camera table's editors: a drop-down list of the camera's values for
// the property columns, the standard editors for the others. Each editor is
// filled once, so that camera updates never disturb an edit in progress.
class CameraTableDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // grid: the grid whose cameras' values the editors offer.
    CameraTableDelegate(grid_t& grid, QObject* parent);
    ~CameraTableDelegate() override;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

public Q_SLOTS:
    void closeWidgetEditor();

private:
    grid_t& grid;
    // Set by every editor creation, cleared by the editor's first fill.
    mutable bool fillPending;
};

class CameraTablePanel : public QWidget {
    Q_OBJECT

public:
    CameraTablePanel(const guideps_t& deps, QWidget* parent);
    ~CameraTablePanel() override;
    // Writes the table header's layout into the options record.
    void saveHeaderState();

    // For the tests.
    Actions* commands() const { return actions; }
    QMenu* clocksMenu() const { return menuClocks; }
    QMenu* formatMenu() const { return menuFormat; }
    QMenu* columnsMenu() const { return menuColumns; }
    CameraTableDelegate* delegate() const { return editors; }
    FilteredCameraModel& tableModel() { return cameraModel; }

public Q_SLOTS:
    void setColumnVisible(bool visible);
    void updateSelection();
    void populateOptions();
    void handleOptionsUpdated();
    void addDebugCamera();

private:
    Ui::CameraTablePanel* ui;
    FilteredCameraModel cameraModel;
    FilteredNodeModel nodeModel;
    Actions* actions;
    CameraMenu* menuCamera;
    QMenu* menuClocks;
    QMenu* menuFormat;
    QMenu* menuColumns;
    CameraTableDelegate* editors;
    // What the panel reads of the running GUI.
    guideps_t deps;
};

}  // namespace zw
