// Every node of the grid (the local node, network peers, in-process service
// nodes) as one row of a table whose "Name" cell can be edited. Nothing is
// copied: each cell reads the grid's record, and rows follow the
// application's node signals.
#pragma once

#include <QAbstractTableModel>

#include "zw/gui/metatypes.h"
#include "zw/core/string.h"

namespace zw {

class GUIApplication;

constexpr int NODEMODEL_COLUMNS = 16;

class NodeTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // The rows are the records of grid; events, when not null, is the
    // application whose signals keep them current (without it only calls to
    // the slots do).
    NodeTableModel(grid_t& grid, GUIApplication* events, QObject* parent);
    ~NodeTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

public Q_SLOTS:
    void nodeAdded(zw::gridnode_t* node);
    void nodeUpdated(zw::gridnode_t* node);
    void nodeStatsUpdated(zw::gridnode_t* node);
    void warningsUpdated();
    void reset();

private:
    grid_t& grid;
    s32 rows;
    mutable string_t scratch;  // the clock and the up time are formatted here
};

// True for a network peer that was not added by hand, never connected and was
// not removed: it is only known from discovery.
bool nodemodel_is_absent(const gridnode_t* node);

// The clock of a computer whose clock runs offset_ms milliseconds ahead of
// this one's, formatted "dd.mm.yyyy hh:mm:ss" into text.
void gui_format_clock(string_t& text, i64 offset_ms);

}  // namespace zw
