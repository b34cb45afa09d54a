// The record table panels' shared parts.
#include "tables.h"

#include <QAction>
#include <QByteArray>
#include <QDataStream>
#include <QHash>
#include <QIODevice>
#include <QItemSelectionModel>
#include <QList>
#include <QScrollBar>
#include <QVBoxLayout>

#include "zw/gui/tableview.h"

namespace zw {

// Gives the record tables one common look and handles their header layout, column chooser, preview
// drawing and selection text. A header layout is kept as the bytes of QHeaderView::saveState in a
// buffer; before such bytes are restored, their section count is read and compared with the
// header's. The chooser stores a column index in each menu entry, reads it back from the sending
// entry, and saves the layout after each change of visibility. For previews, a photo is fitted
// into the window twice: by its record's size to choose a texture, then by the loaded texture's
// own size.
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

// Walks the stream without keeping the arrays: each has a 32-bit count followed by its items,
// which are skipped. Returns the section count found behind them.
int tables_state_sections(const QByteArray& bytes) {
    // The layout QHeaderView::saveState writes: a marker and a version, then
    // the header's fields up to its section count. Counts are checked
    // against the bytes left before anything is skipped.
    QDataStream in(bytes);
    // Pinned, so that the reading does not depend on the default of the Qt in use.
    in.setVersion(QDataStream::Qt_5_0);
    qint32 marker = 0, version = -1, orientation = 0, order = 0, sort_section = 0;
    in >> marker >> version;
    if (in.status() != QDataStream::Ok || marker != 0xff || version != 0) return -1;
    bool sort_shown = false;
    in >> orientation >> order >> sort_section >> sort_shown;
    auto skip = [&](qint64 count, qint64 item_bytes) {
        const qint64 left = bytes.size() - in.device()->pos();
        // The product is formed in 64 bits, where even the largest 32-bit count times 8 cannot
        // overflow. A damaged count thus fails here instead of moving the reader past the end.
        if (count < 0 || count * item_bytes > left) return false;
        return in.skipRawData(int(count * item_bytes)) == count * item_bytes;
    };
    quint32 visual = 0, logical = 0, hidden_bits = 0, hidden_sizes = 0;
    in >> visual;
    if (!skip(visual, 4)) return -1;
    in >> logical;
    if (!skip(logical, 4)) return -1;
    in >> hidden_bits;
    // Bits are packed eight to a byte and rounded up: 10 sections take (10 + 7) / 8 = 2 bytes.
    // Widening first keeps the + 7 from wrapping.
    if (!skip((qint64(hidden_bits) + 7) / 8, 1)) return -1;
    in >> hidden_sizes;
    // Each entry is a pair of 32-bit integers, a section and its size, hence 8 bytes.
    if (!skip(hidden_sizes, 8)) return -1;
    qint32 length = 0, sections = -1;
    in >> length >> sections;
    // A stream keeps its first error, so this one check also covers the reads above that were not
    // tested singly.
    return in.status() == QDataStream::Ok ? sections : -1;
}

namespace {

// The model must be set on the header first: without one count() is 0, and the state of a filled
// table would be refused.
bool restore_header(QHeaderView& header, const buffer_t& state) {
    if (buffer_is_empty(state)) return false;
    const QByteArray bytes(reinterpret_cast<const char*>(buffer_ptr(state)), qsizetype(buffer_num_bytes(state)));
    // Qt fits a state of another section count to the model; a state of
    // another table is refused here instead.
    if (tables_state_sections(bytes) != header.count()) return false;
    // Kept so that the present layout can be put back if restoreState refuses the bytes.
    const QByteArray before = header.saveState();
    if (header.restoreState(bytes)) return true;
    header.restoreState(before);
    return false;
}

}  // namespace

bool tables_restore_header(QHeaderView& header, const buffer_t& state) {
    if (restore_header(header, state)) return true;
    // The sizes the user gave are not there: each title shows whole.
    tableview_fit_sections(header);
    return false;
}

// Belongs after a restore, because a saved state carries its own movable, stretch and resize
// settings and would replace these.
void tables_finish_header(QHeaderView& header) {
    header.setSectionsMovable(true);
    header.setStretchLastSection(true);
    header.setSectionResizeMode(QHeaderView::Interactive);
}

void tables_save_header(const QHeaderView& header, buffer_t& state) {
    const QByteArray bytes = header.saveState();
    buffer_set(state, bytes.constData(), u64(bytes.size()));
}

Rect2 tables_draw_photo(gpu_t&, gpuview_t& view, gpuvg_t& vg, gridphoto_t& photo, gpuphoto_t& gp, bool photo_rotation,
                        bool camera_rotation, const Rect2& window, bool& loaded) {
    // Cleared first, so that the early return below reports that nothing was drawn.
    loaded = false;
    // No texture is known yet, so the orientation comes from the photo's record. The resulting
    // rectangle decides which texture is asked for.
    const gpuorientation_t t =
        gpuorientation_for_photo(nullptr, &photo, photo.camera, photo_rotation, camera_rotation, false);
    Rect2 drawn = tables_fit_photo(photo.info.width, photo.info.height, t, window);
    gputexture_t* texture = gpuphoto_texture_for_rect(gp, drawn, t);
    // The caller still gets the rectangle the photo will take up, although it is empty for now.
    if (!texture || !gputexture_is_loaded(*texture)) return drawn;
    gpuview_use_texture(view, texture);
    const imageinfo_t& header = gputexture_header(*texture);
    // The loaded texture has its own header, whose size and orientation can differ from the
    // record's, so both the transform and the fit are worked out again.
    const gpuorientation_t t2 =
        gpuorientation_for_photo(&header, &photo, photo.camera, photo_rotation, camera_rotation, false);
    drawn = tables_fit_photo(header.width, header.height, t2, window);
    gpuvg_draw_texture(vg, *texture, Rect2(1.0f, 1.0f), drawn, t2, 1.0f);
    loaded = true;
    return drawn;
}

// Sides are exchanged before fitting: a 6000 by 4000 photo on its side counts as 4000 by 6000, and
// in a 300 by 300 window it takes 200 by 300.
Rect2 tables_fit_photo(u32 width, u32 height, gpuorientation_t transform, const Rect2& window) {
    const bool swap = gpuorientation_swaps_axes(transform);
    return rect2_fit(Rect2(f32(swap ? height : width), f32(swap ? width : height)), window);
}

void tables_save_state(const QTableView& table, buffer_t& state) {
    tables_save_header(*table.horizontalHeader(), state);
}

// The index is logical, not the position on screen, so an entry still names its column after the
// user has moved columns. A sender without a column changes nothing and saves nothing.
void tables_set_column_visible(QObject* sender, QTableView& table, buffer_t& state, bool visible) {
    const int column = tables_sender_column(sender);
    if (column < 0) return;
    table.horizontalHeader()->setSectionHidden(column, !visible);
    tables_save_state(table, state);
}

QWidget* tables_attach_preview(GpuWindow& window, QWidget* owner, QWidget* frame,
                               GpuWindow::ContentProducer* producer) {
    QWidget* container = GpuWindow::createContainer(&window, owner);
    if (!container) return nullptr;
    // Created after the null check, so a failed container leaves the frame untouched. A widget
    // holds one layout, so a frame should be attached once.
    auto* layout = new QVBoxLayout(frame);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(container);
    window.setContentProducer(producer);
    return container;
}

QMenu* tables_build_menu(QWidget* owner, QPushButton& button, Actions& actions, const tablemenuentry_t* entries,
                         size_t count) {
    // The owner must be the parent: QPushButton::setMenu does not take ownership.
    auto* menu = new QMenu(owner);
    for (size_t i = 0; i < count; ++i)
        QObject::connect(menu->addAction(QString::fromUtf8(entries[i].text)), &QAction::triggered, &actions,
                         entries[i].slot);
    button.setMenu(menu);
    return menu;
}

// Needs a header with a model. The check mark is set before the caller connects the entry, so
// building the menu does not trigger the chooser's slot.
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
    // A failed conversion yields 0, which is also a valid column; ok tells them apart.
    return ok ? column : -1;
}

// With the noun "photo": "0 photos, 0 selected", "1 photo, 1 selected", "2 photos, 1 selected".
QString tables_selection_text(const char* noun, int shown, int selected) {
    return QString::asprintf("%d %s%s, %d selected", shown, noun, shown == 1 ? "" : "s", selected);
}

// A table without a model has no selection model and counts as 0. selectedRows() lists rows
// selected in full, which matches the row selection set in tables_setup_view.
int tables_selected_rows(const QTableView& table) {
    const QItemSelectionModel* selection = table.selectionModel();
    return selection ? int(selection->selectedRows().size()) : 0;
}

}  // namespace zw
