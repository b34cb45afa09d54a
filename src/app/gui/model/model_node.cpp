// The node table model.
#include "zw/app/gui/model_node.h"

namespace zw {

// Presents nodes to Qt views as a flat, read-only table that starts with zero rows, and adds two
// free helpers for node state and clock text. The model owns a scratch string from constructor to
// destructor.
NodeGridModel::NodeGridModel(QObject* parent) : QAbstractTableModel(parent), rows(0), scratch{} {
    string_init(scratch);
}
NodeGridModel::~NodeGridModel() { string_term(scratch); }
// Zero under a valid parent keeps the table flat, since a cell has no child rows.
int NodeGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows; }
int NodeGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : NODEMODEL_COLUMNS; }
QVariant NodeGridModel::data(const QModelIndex&, int) const { return QVariant(); }
bool NodeGridModel::setData(const QModelIndex&, const QVariant&, int) { return false; }
// An invalid variant leaves header labels blank, in place of the section numbers the base class
// would give.
QVariant NodeGridModel::headerData(int, Qt::Orientation, int) const { return QVariant(); }
Qt::ItemFlags NodeGridModel::flags(const QModelIndex& index) const { return QAbstractTableModel::flags(index); }
void NodeGridModel::nodeAdded(gridnode_t*) {}
void NodeGridModel::nodeUpdated(gridnode_t*) {}
void NodeGridModel::nodeStatsUpdated(gridnode_t*) {}
void NodeGridModel::warningsUpdated() {}
void NodeGridModel::reset() {}

bool nodemodel_is_absent(const gridnode_t*) { return false; }
// Whatever the time passed, the caller's string comes back empty; it must already be initialised.
void gui_format_clock(string_t& text, i64) { string_clear(text); }

}  // namespace zw
