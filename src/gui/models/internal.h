// What the record table models share: the grid and the icon table reached
// through the application context, the cell alignment, texts and icons as
// cell values, and the row of a record.
#pragma once

#include <QIcon>
#include <QString>
#include <QVariant>

#include "zw/gui/icons.h"
#include "zw/app/platform.h"
#include "zw/grid/grid.h"

namespace zw {

// Left and vertically centred: every cell and header section.
constexpr int MODEL_ALIGNMENT = Qt::AlignLeft | Qt::AlignVCenter;  // 129

// The icon of a table entry; nothing while the table is not loaded.
inline QVariant model_icon(u32 entry) {
    const QIcon* icon = icons_icon(gui_icons(), entry);
    if (!icon) return QVariant();
    return *icon;
}

// The record at row of a grid list, or null when the row is outside it.
template <typename T>
T* model_record(const array_t<T*>& list, int row) {
    return row >= 0 && u64(row) < array_size(list) ? array_get(list, u64(row)) : nullptr;
}

// A text cell: an empty text is an empty cell.
inline QVariant model_text(const string_t& text) {
    if (string_is_empty(text)) return QVariant();
    return qstring_from_string(text);
}

// A photo's name as the tables show it: its computed name until it has one.
inline const string_t& model_photo_name(const photo_t& p) { return string_is_empty(p.name) ? p.computed_name : p.name; }

// The user's name of a camera.
inline const string_t& model_camera_name(gridcamera_t* camera) {
    return camerametadata_name(camerametadatarecord_get(camera->camera.metadata));
}

}  // namespace zw
