// The presets panel.
#include "zw/gui/panels/presets.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QSortFilterProxyModel>

#include "ui_presets.h"
#include "internal.h"
#include "zw/gui/actions.h"
#include "zw/gui/application.h"
#include "zw/gui/dialogs/add_preset.h"
#include "zw/gui/models/presets.h"
#include "zw/app/appcontext.h"
#include "zw/core/debug.h"

namespace zw {

// Lets the user choose, inspect, apply, add and delete camera presets. A combo box shows them
// through a sorting proxy, so its indexes are sorted positions; presetAt turns such an index into
// a preset and the other methods rely on it. Picking an entry applies it through the application's
// actions, while a change made by code only refreshes the settings shown. Rows inserted or changed
// in the proxy become the current entry. The caption and value labels share their index with
// PRESETS_SETTINGS.
PresetControls::PresetControls(const guideps_t& deps, QWidget* parent)
    : QWidget(parent),
      ui(new Ui::PresetControls),
      model(nullptr),
      proxy(nullptr),
      addDialog(nullptr),
      captions{},
      values{},
      deps(deps) {
    ui->setupUi(this);
    ui->button_Remove->setEnabled(false);
    ui->button_Apply->setEnabled(false);
    auto* grid = new QGridLayout;
    // The rows are built in the order of PRESETS_SETTINGS; updateCameraPreset uses the same index
    // to fill them in.
    for (u32 row = 0; row < PRESETS_NUM_SETTINGS; ++row) {
        auto* caption = new QLabel(tr(PRESETS_SETTINGS[row].label) + QStringLiteral(":"));
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* value = new QLabel;
        value->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
        grid->addWidget(caption, int(row), 0);
        grid->addWidget(value, int(row), 1);
        captions[row] = caption;
        values[row] = value;
    }
    ui->groupSettings->setLayout(grid);

    model = new CameraPresetsModel(this);
    proxy = new QSortFilterProxyModel(this);
    proxy->setSourceModel(model);
    proxy->setDynamicSortFilter(true);
    proxy->setSortCaseSensitivity(Qt::CaseSensitive);
    proxy->setSortLocaleAware(false);
    proxy->sort(0, Qt::AscendingOrder);
    ui->comboCameraPreset->setModel(proxy);
    ui->comboCameraPreset->setModelColumn(0);

    connect(ui->button_Add, &QPushButton::clicked, this, &PresetControls::showAddPresetDialog);
    connect(ui->button_Remove, &QPushButton::clicked, this, &PresetControls::deleteCameraPreset);
    connect(ui->button_Apply, &QPushButton::clicked, this, &PresetControls::applyCameraPreset);
    // activated comes from the user's choice alone, even of the entry already current, whereas
    // currentIndexChanged also follows changes made by code. That is why only the first one
    // applies the preset.
    connect(ui->comboCameraPreset, qOverload<int>(&QComboBox::activated), this, &PresetControls::activateCameraPreset);
    connect(ui->comboCameraPreset, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &PresetControls::updateCameraPreset);
    // Connected to the proxy and not the model, so that the row numbers received are positions in
    // the combo box.
    connect(proxy, &QAbstractItemModel::rowsInserted, this, &PresetControls::updateCameraPresetRow);
    connect(proxy, &QAbstractItemModel::dataChanged, this, &PresetControls::updateCameraPresetData);
    // The combo box may have chosen an entry before the connections were made, so the first one is
    // shown by hand.
    updateCameraPreset(ui->comboCameraPreset->currentIndex());
}

PresetControls::~PresetControls() { delete ui; }

// Returns null for an index of -1, as in an empty list, and for an entry that carries no preset;
// callers have to test for it.
camerapreset_t* PresetControls::presetAt(int index) const {
    const QVariant v = ui->comboCameraPreset->itemData(index, Qt::UserRole);
    if (!v.isValid() || !v.canConvert<camerapreset_t*>()) return nullptr;
    return v.value<camerapreset_t*>();
}

void PresetControls::apply(camerapreset_t* preset) {
    GUIApplication* app = deps.app;
    zw_ASSERT(app != nullptr);
    if (!app) return;
    presets_apply(deps.presets, preset, app->actions());
}

void PresetControls::updateButtons() {
    const bool any = proxy->rowCount() > 0;
    ui->button_Remove->setEnabled(any);
    ui->button_Apply->setEnabled(any);
}

void PresetControls::showAddPresetDialog() {
    // Made on first use and kept for later calls, as a child of this panel.
    if (!addDialog) addDialog = new AddPresetDialog(deps, this);
    addDialog->execForSelectedCamera();
}

void PresetControls::applyCameraPreset() {
    if (camerapreset_t* preset = presetAt(ui->comboCameraPreset->currentIndex())) apply(preset);
}

// Asks which preset to delete, with the current one chosen beforehand, and removes it only if the
// dialog is accepted and the entry still has the same name.
void PresetControls::deleteCameraPreset() {
    if (presetAt(ui->comboCameraPreset->currentIndex())) {
        // The list shows long names cut in the middle, so that the dialog
        // fits the screen; the whole name is the entry's tooltip and data,
        // and the entry chosen is taken by its position.
        const QScreen* screen = this->screen();
        // Half the screen's width is the limit. With an average character of 7 and a screen 1920
        // wide, names are cut at 420, as 7 * 60 is less than 960.
        const int room = screen ? screen->availableGeometry().width() / 2 : 640;
        const QFontMetrics metrics = fontMetrics();
        const int width = qMin(metrics.averageCharWidth() * 60, room);
        // Both lists keep the order of the combo box, so one index serves the full name, the
        // shortened one and the preset.
        QStringList full, shown;
        for (int i = 0; i < ui->comboCameraPreset->count(); ++i) {
            full.append(ui->comboCameraPreset->itemText(i));
            shown.append(metrics.elidedText(full.back(), Qt::ElideMiddle, width));
        }
        // exec runs an event loop in which the dialog can be destroyed along with its parent. The
        // QPointer then turns null, the index becomes -1, and the method returns before using any
        // member.
        QPointer<QInputDialog> dialog = new QInputDialog(this);
        dialog->setWindowTitle(tr("Delete Camera Preset"));
        dialog->setLabelText(tr("Select camera preset to delete:"));
        dialog->setComboBoxItems(shown);
        dialog->setComboBoxEditable(false);
        const int current = ui->comboCameraPreset->currentIndex();
        dialog->setTextValue(shown.value(current));
        QComboBox* list = dialog->findChild<QComboBox*>();
        if (list) {
            for (int i = 0; i < full.size(); ++i) {
                list->setItemData(i, full[i], Qt::UserRole);
                list->setItemData(i, widget_tooltip(full[i]), Qt::ToolTipRole);
            }
            // Needed besides setTextValue, because two long names can look the same once
            // shortened; the position tells them apart.
            list->setCurrentIndex(current);
        }
        const bool ok = dialog->exec() == QDialog::Accepted;
        // dialog is tested before list is used, since the list goes away with it. Without a list
        // nothing is deleted.
        const int index = ok && dialog && list ? list->currentIndex() : -1;
        delete dialog;
        // The list may have changed while the dialog was open.
        if (index < 0 || index >= full.size() || ui->comboCameraPreset->itemText(index) != full[index]) return;
        if (camerapreset_t* preset = presetAt(index)) presets_remove(deps.presets, preset);
    }
    updateButtons();
}

void PresetControls::activateCameraPreset(int index) {
    if (camerapreset_t* preset = presetAt(index))
        apply(preset);
    else
        updateCameraPreset(index);
}

// An index without a preset clears the values and greys the captions. With a preset, a caption is
// greyed where that setting is empty.
void PresetControls::updateCameraPreset(int index) {
    updateButtons();
    const camerapreset_t* preset = presetAt(index);
    for (u32 row = 0; row < PRESETS_NUM_SETTINGS; ++row) {
        if (preset) {
            const string_t& value = camerapreset_setting(*preset, PRESETS_SETTINGS[row]);
            captions[row]->setEnabled(string_not_empty(value));
            values[row]->setText(widget_qstring(value));
        } else {
            captions[row]->setEnabled(false);
            values[row]->clear();
        }
    }
}

// Makes a new preset the current one. The direct call is needed because setCurrentIndex sends no
// signal if the row is current already, as can happen with the first entry of an empty list.
void PresetControls::updateCameraPresetRow(const QModelIndex&, int first, int) {
    ui->comboCameraPreset->setCurrentIndex(first);
    updateCameraPreset(first);
}

// An edited preset is often the current one, so the index stays the same and the values have to be
// refreshed directly.
void PresetControls::updateCameraPresetData(const QModelIndex& topLeft, const QModelIndex&, const QList<int>&) {
    ui->comboCameraPreset->setCurrentIndex(topLeft.row());
    updateCameraPreset(topLeft.row());
}

}  // namespace zw
