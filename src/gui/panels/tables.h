// What the record table panels share: the table view's common settings, the
// previews' fitted photo, the header state kept as bytes in an options field,
// the column chooser and the "%d thing%s, %d selected" text.
#pragma once

#include <QAction>
#include <QByteArray>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QString>
#include <QTableView>

#include "zw/gui/actions.h"
#include "zw/gui/gpu/photo.h"
#include "zw/gui/gpu/vector.h"
#include "zw/gui/gpu/window.h"
#include "zw/app/options.h"
#include "zw/core/buffer.h"

namespace zw {

// Sorting on, vertical header hidden, horizontal scroll bar as needed and
// the vertical one always, per-pixel scrolling, alternating rows, whole
// rows selected several at once, a custom context menu.
void tables_setup_view(QTableView& table);
// Restores the header from state when it holds any bytes; false when it is
// empty, is no state of a header with as many sections, or the header cannot
// read it (the header keeps its layout then, with each section at least as
// wide as its title).
bool tables_restore_header(QHeaderView& header, const buffer_t& state);
// The section count a saved header state holds; -1 for bytes that are no
// header state.
int tables_state_sections(const QByteArray& bytes);
// Sections movable, last one stretching, resized by the user.
void tables_finish_header(QHeaderView& header);
// The header's state bytes replace state.
void tables_save_header(const QHeaderView& header, buffer_t& state);
// One checkable entry per column of the header's model, in column order,
// with its column index as data and checked while the column is shown;
// each entry's signal (toggled or triggered) goes to slot of receiver.
template <typename Receiver>
void tables_build_columns_menu(QMenu& menu, const QHeaderView& header, void (QAction::*signal)(bool),
                               Receiver* receiver, void (Receiver::*slot)(bool));
// The column index of the chooser entry that sent a signal; -1 for another
// sender.
int tables_sender_column(QObject* sender);
// "%d <noun>%s, %d selected": no "s" only for a count of 1.
QString tables_selection_text(const char* noun, int shown, int selected);
// The number of distinct selected rows of the table.
int tables_selected_rows(const QTableView& table);

// Where a photo of width by height is drawn fitted and centred into the
// window rectangle, its sides exchanged when transform swaps the axes; a
// zero size counts as square.
Rect2 tables_fit_photo(u32 width, u32 height, gpuorientation_t transform, const Rect2& window);
// The preview's photo drawn fitted and centred into window: the rectangle
// of the photo record's size under its display transform, then, when a
// suitable texture level is loaded, that level fitted again by its own size
// and drawn (loaded set). The rectangle of the last fit.
Rect2 tables_draw_photo(gpu_t& gpu, gpuview_t& view, gpuvg_t& vg, gridphoto_t& photo, gpuphoto_t& gp,
                        bool photo_rotation, bool camera_rotation, const Rect2& window, bool& loaded);

// The table's header state into its options field (cameradbState, ...).
void tables_save_state(const QTableView& table, buffer_t& state);
// The column chooser's slot: shows or hides the column of the sending
// entry, then stores the header state into the options field.
void tables_set_column_visible(QObject* sender, QTableView& table, buffer_t& state, bool visible);
// Puts the GPU window into frame through a container made for owner, with
// producer drawing it; null (and no producer) when no container was made.
QWidget* tables_attach_preview(GpuWindow& window, QWidget* owner, QWidget* frame, GpuWindow::ContentProducer* producer);

// One entry of a drop-down menu and the command it runs.
struct tablemenuentry_t {
    const char* text;
    void (Actions::*slot)();
};
// A drop-down menu of owner's on button, its entries running their commands
// on actions.
QMenu* tables_build_menu(QWidget* owner, QPushButton& button, Actions& actions, const tablemenuentry_t* entries,
                         size_t count);
template <size_t N>
QMenu* tables_build_menu(QWidget* owner, QPushButton& button, Actions& actions, const tablemenuentry_t (&entries)[N]) {
    return tables_build_menu(owner, button, actions, entries, N);
}

// The chooser entry of one column.
QAction* tables_add_column_entry(QMenu& menu, const QHeaderView& header, int column);

template <typename Receiver>
void tables_build_columns_menu(QMenu& menu, const QHeaderView& header, void (QAction::*signal)(bool),
                               Receiver* receiver, void (Receiver::*slot)(bool)) {
    const QAbstractItemModel* model = header.model();
    const int columns = model ? model->columnCount() : 0;
    for (int c = 0; c < columns; ++c)
        QObject::connect(tables_add_column_entry(menu, header, c), signal, receiver, slot);
}

}  // namespace zw
