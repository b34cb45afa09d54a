// The common set-up of the record tables: sorted by one column, no row
// header, per-pixel scrolling with the vertical bar always shown,
// alternating rows, whole-row extended selection, movable interactive
// columns with the last one stretched.
#pragma once

class QAbstractItemModel;
class QHeaderView;
class QTableView;

namespace zw {

// Also sizes the sections as tableview_fit_sections does.
void tableview_setup(QTableView* table, QAbstractItemModel* model, int sort_column);
// Widens every shown section that is narrower than its title (with the
// header's padding and sort indicator): a header without a saved state
// starts with each title whole.
void tableview_fit_sections(QHeaderView& header);

}  // namespace zw
