// The common set-up of the record tables: sorted by one column, no row
// header, per-pixel scrolling with the vertical bar always shown,
// alternating rows, whole-row extended selection, movable interactive
// columns with the last one stretched.
#pragma once

class QAbstractItemModel;
class QTableView;

namespace zw {

void tableview_setup(QTableView* table, QAbstractItemModel* model, int sort_column);

}  // namespace zw
