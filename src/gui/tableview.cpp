// The common set-up of the record tables.
#include "zw/gui/tableview.h"

#include <QHeaderView>
#include <QTableView>

namespace zw {

// Binds a model to a table view, sorts it ascending by the given column, sets scrolling and
// whole-row selection, then widens header sections that are too narrow. The model goes in first
// because both the sort and the section widths work on its columns.
void tableview_setup(QTableView* table, QAbstractItemModel* model, int sort_column) {
    table->setModel(model);
    table->setSortingEnabled(true);
    table->sortByColumn(sort_column, Qt::AscendingOrder);
    table->verticalHeader()->hide();
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setAlternatingRowColors(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QHeaderView* header = table->horizontalHeader();
    header->setSectionsMovable(true);
    header->setStretchLastSection(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    tableview_fit_sections(*header);
}

void tableview_fit_sections(QHeaderView& header) {
    // The style sheet's padding and font count.
    header.ensurePolished();
    for (int i = 0; i < header.count(); ++i) {
        if (header.isSectionHidden(i)) continue;
        const int wanted = header.sectionSizeHint(i);
        // Sections only grow here: one of 80 pixels with a hint of 120 becomes 120, while one of
        // 200 keeps its width.
        if (header.sectionSize(i) < wanted) header.resizeSection(i, wanted);
    }
}

}  // namespace zw
