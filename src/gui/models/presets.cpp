// The camera presets model.
#include "zw/gui/models/presets.h"

#include "zw/gui/scope.h"
#include "zw/app/appcontext.h"

namespace zw {

namespace {

constexpr int ALIGNMENT = Qt::AlignLeft | Qt::AlignVCenter;  // 129

presets_t& preset_list() {
    appscope_t scope;
    return scope.presets();
}

// The text of a column: the name, then the settings in preset order.
const string_t& column_text(const camerapreset_t* preset, int column) {
    return column == 0 ? preset->name : camerapreset_setting(*preset, PRESETS_SETTINGS[column - 1]);
}

}  // namespace

CameraPresetsModel::CameraPresetsModel(QObject* parent) : QAbstractTableModel(parent), rows(0), removing(-1), client{} {
    presets_t& list = preset_list();
    rows = s32(presets_count(list));
    presets_add_client(
        list, &client, this, [](void* u, camerapreset_t* p) { static_cast<CameraPresetsModel*>(u)->presetAdded(p); },
        [](void* u, camerapreset_t* p) { static_cast<CameraPresetsModel*>(u)->presetUpdated(p); },
        [](void* u, camerapreset_t* p) { static_cast<CameraPresetsModel*>(u)->presetRemoved(p); });
}

CameraPresetsModel::~CameraPresetsModel() { presets_remove_client(preset_list(), &client); }

// A cell has no children: views and Qt's model checks ask with a cell as the
// parent and must get 0.
int CameraPresetsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows; }

int CameraPresetsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : PRESETSMODEL_COLUMNS;
}

QVariant CameraPresetsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows || index.column() >= PRESETSMODEL_COLUMNS) return QVariant();
    // While a removal is announced the removed preset still holds its place
    // in the list: the rows after it read the preset one further on.
    const int row = removing >= 0 && index.row() >= removing ? index.row() + 1 : index.row();
    camerapreset_t* preset = presets_at(preset_list(), u64(row));
    if (!preset) return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: {
        const string_t& text = column_text(preset, index.column());
        return QString::fromUtf8(string_cstr(text), qsizetype(string_length(text)));
    }
    case Qt::TextAlignmentRole: return ALIGNMENT;
    case Qt::UserRole: return QVariant::fromValue(preset);
    default: return QVariant();
    }
}

QVariant CameraPresetsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Vertical || section < 0 || section >= PRESETSMODEL_COLUMNS) return QVariant();
    if (role == Qt::TextAlignmentRole) return ALIGNMENT;
    if (role == Qt::DisplayRole) return QString::fromUtf8(section == 0 ? "Name" : PRESETS_SETTINGS[section - 1].label);
    return QAbstractTableModel::headerData(section, orientation, role);
}

void CameraPresetsModel::presetAdded(camerapreset_t*) {
    const s32 n = s32(presets_count(preset_list()));
    if (rows >= n) return;
    beginInsertRows(QModelIndex(), rows, n - 1);
    rows = n;
    endInsertRows();
}

void CameraPresetsModel::presetUpdated(camerapreset_t* preset) {
    if (!preset || preset->index >= u64(rows)) return;
    const int row = int(preset->index);
    Q_EMIT dataChanged(index(row, 0), index(row, PRESETSMODEL_COLUMNS - 1), {});
}

void CameraPresetsModel::presetRemoved(camerapreset_t* preset) {
    if (!preset || preset->index >= u64(rows)) return;
    const int row = int(preset->index);
    beginRemoveRows(QModelIndex(), row, row);
    rows -= 1;
    removing = row;
    endRemoveRows();
    removing = -1;
}

}  // namespace zw
