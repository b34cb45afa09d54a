// The filter proxies: each view puts its own proxy over one of the shared
// record models, so that panels filter independently while sharing the rows,
// refreshes and edits of the model. A proxy decides from the record behind a
// row (role 256) and the flags its view sets through the slots; it adds no
// columns, roles or ordering of its own. Every slot re-filters all rows.
#pragma once

#include <QItemSelectionModel>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QString>
#include <vector>

#include "zw/gui/metatypes.h"
#include "zw/core/string.h"

namespace zw {

class BarcodeTableModel;
class CameraTableModel;
class NodeTableModel;
class PhotoTableModel;

class FilteredBarcodeModel : public QSortFilterProxyModel {
    Q_OBJECT

public:
    // A proxy over source (none for null).
    FilteredBarcodeModel(BarcodeTableModel* source, QObject* parent);
    ~FilteredBarcodeModel() override;

public Q_SLOTS:
    void showHidden(bool show);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    bool hidden;
};

// The status filter is off while status is one past Error.
constexpr camerastatus_t FILTER_NO_STATUS = CAMERASTATUS_Unknown;

class FilteredCameraModel : public QSortFilterProxyModel {
    Q_OBJECT

public:
    // A proxy over source (none for null).
    FilteredCameraModel(CameraTableModel* source, QObject* parent);
    ~FilteredCameraModel() override;

public Q_SLOTS:
    void showLost(bool show);
    void showAbsent(bool show);
    void filterGroup(bool filter);
    void filterNode(bool filter);
    void setStatus(zw::camerastatus_t status);
    void setGroup(QString group);
    void setNode(QString node);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    bool lost;
    bool absent;
    bool byGroup;
    bool byNode;
    camerastatus_t status;
    string_t groupText;
    string_t nodeText;
};

class FilteredNodeModel : public QSortFilterProxyModel {
    Q_OBJECT

public:
    // A proxy over source (none for null).
    FilteredNodeModel(NodeTableModel* source, QObject* parent);
    ~FilteredNodeModel() override;

public Q_SLOTS:
    void showAbsent(bool show);
    void showPrivate(bool show);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    bool absent;
    bool privateNodes;
};

class FilteredPhotoModel : public QSortFilterProxyModel {
    Q_OBJECT

public:
    // A proxy over source (none for null).
    FilteredPhotoModel(PhotoTableModel* source, QObject* parent);
    ~FilteredPhotoModel() override;

    // The selection of the one view over this proxy (none for null). With
    // it, a slot that shows or hides rows tells the views in one layout
    // change instead of one signal per contiguous range, and first leaves
    // the selection as the range signals would: the rows going out are
    // deselected, a current row going out passes to the nearest row staying
    // above it (else below it), the interactive selection is committed, and
    // the selection signals a change when any stays selected. The rows and
    // their order are those of a range-by-range re-filter.
    void setViewSelection(QItemSelectionModel* selection);

public Q_SLOTS:
    void showHidden(bool show);
    void showDeleted(bool show);
    void showOnCard(bool show);
    void showVideos(bool show);
    void showNotBackedUp(bool show);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    void refilter();
    void prepareSelection(const std::vector<int>& leaving, bool arriving);

    bool hidden;
    bool deleted;
    bool onCard;
    bool videos;
    bool notBackedUp;
    // The source when it is the photo table model: its rows' flags are read
    // directly instead of through the record role.
    const PhotoTableModel* photoRows;
    QPointer<QItemSelectionModel> viewSelection;
};

}  // namespace zw
