// The four filter proxies.
#include "zw/gui/models/filters.h"

#include <algorithm>

#include "zw/gui/models/barcode_table.h"
#include "zw/gui/models/camera_table.h"
#include "zw/gui/models/node_table.h"
#include "zw/gui/models/photo_table.h"
#include "zw/app/platform.h"
#include "zw/core/debug.h"

namespace zw {

namespace {

constexpr int RECORD_ROLE = 256;

// The record behind a source row: role 256 of its first cell, taken out of
// the variant directly or through a registered conversion; null when the
// row has none.
template <typename T>
T* source_record(const QSortFilterProxyModel& proxy, int sourceRow, const QModelIndex& sourceParent) {
    const QAbstractItemModel* source = proxy.sourceModel();
    if (!source) return nullptr;
    const QModelIndex index = source->index(sourceRow, 0, sourceParent);
    const QVariant value = index.model() ? index.data(RECORD_ROLE) : QVariant();
    const QMetaType type = QMetaType::fromType<T*>();
    if (value.metaType() == type) return value.value<T*>();
    T* record = nullptr;
    QMetaType::convert(value.metaType(), value.constData(), type, &record);
    return record;
}

}  // namespace

// Each proxy is made over the shared model it is given.

// ---- barcodes ----

FilteredBarcodeModel::FilteredBarcodeModel(BarcodeTableModel* source, QObject* parent)
    : QSortFilterProxyModel(parent), hidden(true) {
    if (source) setSourceModel(source);
}

FilteredBarcodeModel::~FilteredBarcodeModel() {}

void FilteredBarcodeModel::showHidden(bool show) {
    hidden = show;
    invalidateFilter();
}

bool FilteredBarcodeModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const gridbarcode_t* barcode = source_record<gridbarcode_t>(*this, sourceRow, sourceParent);
    if (!barcode) {
        zw_ASSERT(barcode != nullptr);
        return true;
    }
    return hidden || !barcode->hidden;
}

// ---- cameras ----

FilteredCameraModel::FilteredCameraModel(CameraTableModel* source, QObject* parent)
    : QSortFilterProxyModel(parent),
      lost(true),
      absent(true),
      byGroup(false),
      byNode(false),
      status(FILTER_NO_STATUS),
      groupText{},
      nodeText{} {
    if (source) setSourceModel(source);
}

FilteredCameraModel::~FilteredCameraModel() {
    string_term(nodeText);
    string_term(groupText);
}

void FilteredCameraModel::showLost(bool show) {
    lost = show;
    invalidateFilter();
}

void FilteredCameraModel::showAbsent(bool show) {
    absent = show;
    invalidateFilter();
}

void FilteredCameraModel::filterGroup(bool filter) {
    byGroup = filter;
    invalidateFilter();
}

void FilteredCameraModel::filterNode(bool filter) {
    byNode = filter;
    invalidateFilter();
}

void FilteredCameraModel::setStatus(camerastatus_t value) {
    status = value;
    invalidateFilter();
}

void FilteredCameraModel::setGroup(QString group) {
    string_from_qstring(groupText, group);
    invalidateFilter();
}

void FilteredCameraModel::setNode(QString node) {
    string_from_qstring(nodeText, node);
    invalidateFilter();
}

bool FilteredCameraModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    gridcamera_t* camera = source_record<gridcamera_t>(*this, sourceRow, sourceParent);
    if (!camera) {
        zw_ASSERT(camera != nullptr);
        return true;
    }
    const camerastatus_t current = camera->camera.status;
    if (status != FILTER_NO_STATUS) {
        if (current != status) return false;
    } else {
        if (!lost && current == CAMERASTATUS_Lost) return false;
        if (!absent && current == CAMERASTATUS_Absent) return false;
    }
    if (byGroup && string_ne(camerametadata_group(camerametadatarecord_get(camera->camera.metadata)), groupText))
        return false;
    if (byNode && (!camera->node || string_ne(camera->node->name, nodeText))) return false;
    return true;
}

// ---- nodes ----

FilteredNodeModel::FilteredNodeModel(NodeTableModel* source, QObject* parent)
    : QSortFilterProxyModel(parent), absent(true), privateNodes(false) {
    if (source) setSourceModel(source);
}

FilteredNodeModel::~FilteredNodeModel() {}

void FilteredNodeModel::showAbsent(bool show) {
    absent = show;
    invalidateFilter();
}

void FilteredNodeModel::showPrivate(bool show) {
    privateNodes = show;
    invalidateFilter();
}

bool FilteredNodeModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const gridnode_t* node = source_record<gridnode_t>(*this, sourceRow, sourceParent);
    if (!node) {
        zw_ASSERT(node != nullptr);
        return true;
    }
    if (!absent) {
        const bool never_seen = node->is_network && !node->is_manual && node->num_connections == 0;
        if (never_seen || node->status == GRIDNODESTATUS_Removed) return false;
    }
    if (!privateNodes && node->internal) return false;
    return true;
}

// ---- photos ----

FilteredPhotoModel::FilteredPhotoModel(PhotoTableModel* source, QObject* parent)
    : QSortFilterProxyModel(parent),
      hidden(true),
      deleted(true),
      onCard(true),
      videos(true),
      notBackedUp(true),
      photoRows(nullptr) {
    connect(this, &QAbstractProxyModel::sourceModelChanged, this,
            [this] { photoRows = qobject_cast<const PhotoTableModel*>(sourceModel()); });
    if (source) setSourceModel(source);
}

FilteredPhotoModel::~FilteredPhotoModel() {}

void FilteredPhotoModel::setViewSelection(QItemSelectionModel* selection) { viewSelection = selection; }

void FilteredPhotoModel::showHidden(bool show) {
    hidden = show;
    refilter();
}

void FilteredPhotoModel::showDeleted(bool show) {
    deleted = show;
    refilter();
}

void FilteredPhotoModel::showOnCard(bool show) {
    onCard = show;
    refilter();
}

void FilteredPhotoModel::showVideos(bool show) {
    videos = show;
    refilter();
}

void FilteredPhotoModel::showNotBackedUp(bool show) {
    notBackedUp = show;
    refilter();
}

// A view pays for each range inserted or removed across all its rows (its
// row header walks every section for each removed range), and a filter
// flag shows or hides rows in as many places as they lie apart. The proxy
// re-filters as always, range by range, so that rows, order and persistent
// indexes come out exactly as they would; only the views hear of it once,
// as a layout change of the rows alone.
void FilteredPhotoModel::refilter() {
    const QAbstractItemModel* source = sourceModel();
    if (!viewSelection || viewSelection->model() != this || !source) {
        invalidateFilter();
        return;
    }
    const int shown = rowCount();
    std::vector<int> leaving;
    for (int row = 0; row < shown; ++row) {
        const QModelIndex at = mapToSource(index(row, 0));
        if (!filterAcceptsRow(at.row(), at.parent())) leaving.push_back(row);
    }
    // Rows coming in matter only when none go (see prepareSelection): then
    // whether the source has more accepted rows than are shown.
    bool arriving = false;
    if (leaving.empty()) {
        int accepted = 0;
        const int sourceRows = source->rowCount();
        for (int row = 0; row < sourceRows && !arriving; ++row)
            arriving = (accepted += int(filterAcceptsRow(row, QModelIndex()))) > shown;
    }
    if (leaving.empty() && !arriving) {
        invalidateFilter();
        return;
    }
    prepareSelection(leaving, arriving);
    // Rows only: the columns, and the column header's sections, stay as they are.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const bool blocked = blockSignals(true);
    invalidateFilter();
    blockSignals(blocked);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    // Range signals tell the selection's watchers that the selected rows
    // moved; a layout change does not, so they hear it here.
    if (viewSelection && viewSelection->hasSelection())
        Q_EMIT viewSelection->selectionChanged(QItemSelection(), QItemSelection());
}

// What the selection model does on each removed or inserted range, done
// before the rows change: leaving holds the proxy rows going out, in order.
void FilteredPhotoModel::prepareSelection(const std::vector<int>& leaving, bool arriving) {
    QItemSelectionModel& selection = *viewSelection;
    const int shown = rowCount();
    const QModelIndex current = selection.currentIndex();
    const auto at = std::lower_bound(leaving.begin(), leaving.end(), current.row());
    if (current.isValid() && at != leaving.end() && *at == current.row()) {
        // The run of leaving rows around the current one.
        auto first = at, last = at;
        while (first != leaving.begin() && *(first - 1) == *first - 1) --first;
        while (last + 1 != leaving.end() && *(last + 1) == *last + 1) ++last;
        int row = -1;
        if (*first > 0)
            row = *first - 1;
        else if (*last < shown - 1)
            row = *last + 1;
        if (row >= 0)
            selection.setCurrentIndex(index(row, current.column()), QItemSelectionModel::NoUpdate);
        else
            selection.clearCurrentIndex();
    }
    if (!selection.hasSelection()) return;
    if (leaving.empty()) {
        // Inserted rows never join a selected range: commit the interactive
        // selection so that none of its ranges spans them.
        if (arriving) selection.select(QItemSelection(), QItemSelectionModel::Select);
        return;
    }
    QItemSelection going;
    const int lastColumn = columnCount() - 1;
    for (size_t i = 0; i < leaving.size();) {
        size_t j = i;
        while (j + 1 < leaving.size() && leaving[j + 1] == leaving[j] + 1) ++j;
        going.append(QItemSelectionRange(index(leaving[i], 0), index(leaving[j], lastColumn)));
        i = j + 1;
    }
    selection.select(going, QItemSelectionModel::Deselect);
}

bool FilteredPhotoModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (photoRows && !sourceParent.isValid() && sourceModel() == photoRows) {
        const u8 f = photoRows->rowFlags(sourceRow);
        if (!(f & PHOTOROW_Record)) {
            zw_ASSERT_MSG(false, "a photo row without its photo record");
            return true;
        }
        if (!deleted && (f & PHOTOROW_Deleted)) return false;
        if (!hidden && (f & PHOTOROW_Hidden)) return false;
        if (!onCard && !(f & PHOTOROW_Saved)) return false;
        if (!videos && !(f & PHOTOROW_Image)) return false;
        if (!notBackedUp && !(f & PHOTOROW_BackupQueued)) return false;
        return true;
    }
    const gridphoto_t* photo = source_record<gridphoto_t>(*this, sourceRow, sourceParent);
    if (!photo) {
        zw_ASSERT(photo != nullptr);
        return true;
    }
    const photo_t& info = photo->info;
    if (!deleted && info.location == PHOTOLOCATION_Deleted) return false;
    if (!hidden && info.is_hidden) return false;
    if (!onCard && !photo->is_saved) return false;
    if (!videos && !info.is_image) return false;
    if (!notBackedUp) {
        const photobackupstatus_t backup = info.backup_status;
        if (backup < PHOTOBACKUPSTATUS_Pending || backup > PHOTOBACKUPSTATUS_Failed) return false;
    }
    return true;
}

}  // namespace zw
