// The add-preset dialog.
#include "zw/gui/dialogs/add_preset.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QMessageBox>

#include "ui_add_preset.h"
#include "zw/gui/application.h"
#include "zw/gui/scope.h"
#include "zw/app/appcontext.h"

namespace zw {

namespace {

// Builds a camera preset from the settings the selected camera offers at that moment. The
// constructor lays out one row for each entry of PRESETS_SETTINGS, a check box and a list of
// values; the row number ties the box, the list and the table entry together throughout.
// execForSelectedCamera has to be the way in, as it fills the lists from the camera before it runs
// the dialog. While it runs, validateName decides from the typed name whether the add button
// works, and accept copies the chosen values into the preset list.
presets_t& preset_list() {
    appscope_t scope;
    return scope.presets();
}

}  // namespace

AddPresetDialog::AddPresetDialog(const guideps_t& deps, QWidget* parent)
    : Dialog(parent, "Add New Camera Preset"), ui(new Ui::AddPresetDialog), includeBoxes{}, valueBoxes{}, deps(deps) {
    ui->setupUi(this);
    auto* grid = new QGridLayout;
    for (int row = 0; row < ADDPRESET_ROWS; ++row) {
        auto* value = new QComboBox;
        value->setEditable(false);
        value->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
        auto* include = new QCheckBox(QString::fromUtf8(PRESETS_SETTINGS[row].label));
        include->setChecked(false);
        grid->addWidget(include, row, 0);
        grid->addWidget(value, row, 1);
        connect(include, &QCheckBox::toggled, value, &QWidget::setEnabled);
        includeBoxes[row] = include;
        valueBoxes[row] = value;
    }
    ui->groupSettings->setLayout(grid);
    // Ticked once, here: later runs keep whatever boxes the user left ticked.
    includeBoxes[0]->setChecked(true);  // Aperture
    includeBoxes[1]->setChecked(true);  // Shutter Speed

    ui->checkReplace->hide();
    connect(ui->textName, &QLineEdit::textChanged, this, &AddPresetDialog::validateName);
    connect(ui->checkReplace, &QCheckBox::toggled, ui->buttonAddPreset, &QWidget::setEnabled);
    connect(ui->buttonAddPreset, &QPushButton::clicked, this, &AddPresetDialog::accept);
    connect(ui->buttonCancel, &QPushButton::clicked, this, &AddPresetDialog::reject);
}

AddPresetDialog::~AddPresetDialog() { delete ui; }

void AddPresetDialog::execForSelectedCamera() {
    gridcamera_t* camera = deps.app->actions().selectedCamera();
    if (!camera) {
        QMessageBox::warning(this, QCoreApplication::translate("AddPresetDialog", "Unable to add camera preset"),
                             QCoreApplication::translate(
                                 "AddPresetDialog",
                                 "Please connect a camera first, so that available camera settings can be retrieved."),
                             QMessageBox::Close);
        return;
    }
    ui->textName->setText(QString());
    ui->textName->setFocus();
    for (int row = 0; row < ADDPRESET_ROWS; ++row) {
        const camerapropertyslot_t& slot = camera->camera.properties[PRESETS_SETTINGS[row].property];
        QCheckBox* include = includeBoxes[row];
        QComboBox* value = valueBoxes[row];
        value->clear();
        if (stringarray_is_empty(slot.range)) {
            // The camera does not offer the setting; the include box keeps its state.
            value->setEnabled(false);
            include->setEnabled(false);
            continue;
        }
        include->setEnabled(true);
        value->setEnabled(include->isChecked());
        for (u64 i = 0; i < stringarray_size(slot.range); ++i) {
            const string_t& text = stringarray_get(slot.range, i);
            value->addItem(QString::fromUtf8(string_cstr(text), qsizetype(string_length(text))));
        }
        // findText gives -1 when the current value is not in the range, which leaves nothing
        // selected: with a range of 1/60 and 1/125 and a value of 1/250 the list shows blank, and
        // a ticked row would store an empty text.
        value->setCurrentIndex(
            value->findText(QString::fromUtf8(string_cstr(slot.value), qsizetype(string_length(slot.value))),
                            Qt::MatchExactly | Qt::MatchCaseSensitive));
    }
    // Called directly because setText sends textChanged only when the text differs: with a field
    // already empty, the button and the replace box would stay in their earlier state.
    validateName(ui->textName->text());
    exec();
}

void AddPresetDialog::accept() {
    const QByteArray utf8 = ui->textName->text().toUtf8();
    string_scope_t name;
    string_copy_bytes(name, utf8.constData(), u64(utf8.size()));
    presets_t& list = preset_list();
    if (camerapreset_t* preset = presets_add(list, name)) {
        for (int row = 0; row < ADDPRESET_ROWS; ++row) {
            string_t& field = camerapreset_setting(*preset, PRESETS_SETTINGS[row]);
            // A row the camera does not offer may still be ticked; its list was cleared, so
            // currentText is empty and so is the stored field.
            if (includeBoxes[row]->isChecked()) {
                const QByteArray text = valueBoxes[row]->currentText().toUtf8();
                string_copy_bytes(field, text.constData(), u64(text.size()));
            } else {
                string_clear(field);
            }
        }
        // Sent once, after the last row, so that the preset is complete when it is announced.
        presets_notify_updated(list, preset);
    }
    QDialog::accept();
}

void AddPresetDialog::validateName(const QString& text) {
    if (text.isEmpty()) {
        ui->buttonAddPreset->setEnabled(false);
        ui->checkReplace->hide();
        return;
    }
    const QByteArray utf8 = text.toUtf8();
    string_scope_t name;
    string_copy_bytes(name, utf8.constData(), u64(utf8.size()));
    if (presets_contains(preset_list(), name)) {
        // An existing name needs the replace box ticked first. Unticking sends toggled, which
        // disables the button, only if the box was ticked; the next line covers the other case.
        ui->checkReplace->setChecked(false);
        ui->buttonAddPreset->setEnabled(false);
        ui->checkReplace->show();
    } else {
        ui->buttonAddPreset->setEnabled(true);
        ui->checkReplace->hide();
        ui->checkReplace->setChecked(true);
    }
}

}  // namespace zw
