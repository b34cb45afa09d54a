// The record table panels' shared parts.
#include "widget_tables.h"

#include <QAction>
#include <QByteArray>
#include <QItemSelectionModel>
#include <QScrollBar>

namespace zw {

void tables_setup_view(QTableView& table) {
    table.setSortingEnabled(true);
    table.verticalHeader()->hide();
    table.setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table.setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table.setAlternatingRowColors(true);
    table.setSelectionBehavior(QAbstractItemView::SelectRows);
    table.setSelectionMode(QAbstractItemView::ExtendedSelection);
    table.setContextMenuPolicy(Qt::CustomContextMenu);
}

bool tables_restore_header(QHeaderView& header, const buffer_t& state) {
    if (buffer_is_empty(state)) return false;
    // restoreState reads through the bytes; a copy keeps the record's own
    // buffer out of Qt's hands.
    const QByteArray bytes(reinterpret_cast<const char*>(buffer_ptr(state)), qsizetype(buffer_num_bytes(state)));
    return header.restoreState(bytes);
}

void tables_finish_header(QHeaderView& header) {
    header.setSectionsMovable(true);
    header.setStretchLastSection(true);
    header.setSectionResizeMode(QHeaderView::Interactive);
}

void tables_save_header(const QHeaderView& header, buffer_t& state) {
    const QByteArray bytes = header.saveState();
    buffer_set(state, bytes.constData(), u64(bytes.size()));
}

QAction* tables_add_column_entry(QMenu& menu, const QHeaderView& header, int column) {
    const QString text = header.model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    QAction* entry = menu.addAction(text);
    entry->setCheckable(true);
    entry->setChecked(!header.isSectionHidden(column));
    entry->setData(column);
    return entry;
}

int tables_sender_column(QObject* sender) {
    auto* entry = qobject_cast<QAction*>(sender);
    if (!entry) return -1;
    bool ok = false;
    const int column = entry->data().toInt(&ok);
    return ok ? column : -1;
}

QString tables_selection_text(const char* noun, int shown, int selected) {
    return QString::asprintf("%d %s%s, %d selected", shown, noun, shown == 1 ? "" : "s", selected);
}

int tables_selected_rows(const QTableView& table) {
    const QItemSelectionModel* selection = table.selectionModel();
    return selection ? int(selection->selectedRows().size()) : 0;
}

}  // namespace zw
