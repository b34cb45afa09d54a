// The record table panels' shared parts.
#include "widget_tables.h"

#include <QAction>
#include <QBitArray>
#include <QByteArray>
#include <QDataStream>
#include <QHash>
#include <QItemSelectionModel>
#include <QList>
#include <QScrollBar>

namespace zw {

// Sets up the record tables' look and selection, saves and restores their header layouts, and
// builds the column menu entries and the selection summary. A stored layout is checked for its
// column count before it is applied. Column entries carry their column number as action data,
// which is how the receiving slot finds the column again.
void tables_setup_view(QTableView& table) {
    table.setSortingEnabled(true);
    table.verticalHeader()->hide();
    table.setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Always shown, so the width left for columns does not jump when rows start to overflow.
    table.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table.setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table.setAlternatingRowColors(true);
    table.setSelectionBehavior(QAbstractItemView::SelectRows);
    table.setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The view emits customContextMenuRequested instead of opening a menu, so the owner must
    // connect to it.
    table.setContextMenuPolicy(Qt::CustomContextMenu);
}

// Reads the section count out of a saved header state without touching a header, or returns -1
// when the bytes do not fit.
int tables_state_sections(const QByteArray& bytes) {
    // The layout QHeaderView::saveState writes: a marker and a version, then
    // the header's fields up to its section count.
    QDataStream in(bytes);
    // The version governs how the lists and the hash are decoded, so it must match the one the
    // state was written with.
    in.setVersion(QDataStream::Qt_5_0);
    int marker = 0, version = -1, orientation = 0, order = 0, sort_section = 0, length = 0, sections = -1;
    bool sort_shown = false;
    QList<int> visual, logical;
    QBitArray hidden;
    QHash<int, int> hidden_sizes;
    in >> marker >> version >> orientation >> order >> sort_section >> sort_shown >> visual >> logical >> hidden >>
        hidden_sizes >> length >> sections;
    // Bytes that end too early set the stream status. The -1 can never equal a header's count, so
    // the caller refuses them.
    if (in.status() != QDataStream::Ok || marker != 0xff || version != 0) return -1;
    return sections;
}

// Returns true only if the state was applied; an empty, foreign or unreadable state returns false
// and the header keeps its layout.
bool tables_restore_header(QHeaderView& header, const buffer_t& state) {
    if (buffer_is_empty(state)) return false;
    const QByteArray bytes(reinterpret_cast<const char*>(buffer_ptr(state)), qsizetype(buffer_num_bytes(state)));
    // Qt fits a state of another section count to the model; a state of
    // another table is refused here instead.
    if (tables_state_sections(bytes) != header.count()) return false;
    // Taken before the attempt so that a failed restoreState can be undone.
    const QByteArray before = header.saveState();
    if (header.restoreState(bytes)) return true;
    header.restoreState(before);
    return false;
}

// A saved header state carries these settings too, so a restore made after this call can replace
// them.
void tables_finish_header(QHeaderView& header) {
    header.setSectionsMovable(true);
    header.setStretchLastSection(true);
    header.setSectionResizeMode(QHeaderView::Interactive);
}

void tables_save_header(const QHeaderView& header, buffer_t& state) {
    const QByteArray bytes = header.saveState();
    buffer_set(state, bytes.constData(), u64(bytes.size()));
}

// Adds a checkable entry that is ticked while the column is visible. The column is a logical
// index, so it stays right when the user moves sections.
QAction* tables_add_column_entry(QMenu& menu, const QHeaderView& header, int column) {
    const QString text = header.model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    QAction* entry = menu.addAction(text);
    entry->setCheckable(true);
    entry->setChecked(!header.isSectionHidden(column));
    entry->setData(column);
    return entry;
}

// Gets the column back from the entry that sent the signal, or -1 if the sender is null, is no
// QAction or holds no number.
int tables_sender_column(QObject* sender) {
    auto* entry = qobject_cast<QAction*>(sender);
    if (!entry) return -1;
    bool ok = false;
    const int column = entry->data().toInt(&ok);
    return ok ? column : -1;
}

// Only a count of exactly 1 drops the plural s: "photo" with 1 and 0 gives "1 photo, 0 selected",
// with 3 and 2 "3 photos, 2 selected".
QString tables_selection_text(const char* noun, int shown, int selected) {
    return QString::asprintf("%d %s%s, %d selected", shown, noun, shown == 1 ? "" : "s", selected);
}

// A table has no selection model until it gets a model, hence the zero. selectedRows counts a row
// once, however many columns it has.
int tables_selected_rows(const QTableView& table) {
    const QItemSelectionModel* selection = table.selectionModel();
    return selection ? int(selection->selectedRows().size()) : 0;
}

}  // namespace zw
