// The preview panel's option forms.
#include "zw/gui/panels/preview_options.h"

#include <QColorDialog>
#include <QCoreApplication>
#include <QSignalBlocker>

#include "ui_preview_liveview_options.h"
#include "ui_preview_options.h"
#include "zw/gui/application.h"
#include "zw/gui/platform.h"
#include "zw/app/appcontext.h"
#include "zw/app/platform.h"

namespace zw {

namespace {

// HexRgb leaves the alpha out, so pure red gives "background-color: #ff0000" and a button looks
// the same whatever alpha its colour has.
QString style_for(const QColor& c) { return QStringLiteral("background-color: %1").arg(c.name(QColor::HexRgb)); }

QString percent_text(int value) { return QStringLiteral("%1 %").arg(value); }

// Opens the colour dialog from the button's colour; on a choice shows it on
// the button and stores it opaque. False when cancelled.
bool choose_colour(QWidget* parent, QWidget* button, colour_t& field, const char* title, const char* context) {
    // The dialog starts from what the button shows, read from its palette, and not from field.
    const QColor initial = button->palette().color(QPalette::Window);
    const QColor chosen = QColorDialog::getColor(initial, parent, QCoreApplication::translate(context, title));
    // A cancelled dialog returns an invalid colour. Leaving here keeps both the button and the
    // stored field as they were, and the callers then announce nothing.
    if (!chosen.isValid()) return false;
    button->setStyleSheet(style_for(chosen));
    field = colour_from_qcolor(chosen);
    field.a = 1.0f;
    return true;
}

}  // namespace

// ---- PreviewOptionsWidget ----

PreviewOptionsWidget::PreviewOptionsWidget(const guideps_t& deps, QWidget* parent)
    : QWidget(parent), ui(new Ui::PreviewOptionsWidget), deps(deps) {
    ui->setupUi(this);
    // The application pointer may be null. The form then still edits the options but hears of no
    // changes made elsewhere.
    if (GUIApplication* app = deps.app)
        connect(app, &GUIApplication::optionsChanged, this, &PreviewOptionsWidget::populateOptions);
    connect(ui->check_applyPhotoRotation, &QCheckBox::toggled, this, &PreviewOptionsWidget::updateOptions);
    connect(ui->check_applyCameraRotation, &QCheckBox::toggled, this, &PreviewOptionsWidget::updateOptions);
    connect(ui->spin_gridRows, &QSpinBox::valueChanged, this, &PreviewOptionsWidget::updateOptions);
    connect(ui->spin_gridColumns, &QSpinBox::valueChanged, this, &PreviewOptionsWidget::updateOptions);
    connect(ui->button_selectBackgroundColour, &QToolButton::clicked, this,
            &PreviewOptionsWidget::selectBackgroundColour);
    connect(ui->button_selectGridColour, &QToolButton::clicked, this, &PreviewOptionsWidget::selectGridColour);
    connect(ui->button_resetBackgroundColour, &QPushButton::clicked, this,
            &PreviewOptionsWidget::resetBackgroundColour);
    connect(ui->button_resetGridColour, &QPushButton::clicked, this, &PreviewOptionsWidget::resetGridColour);
    // Filling the form after the connections are made is harmless, because populateOptions blocks
    // the signals of the four value controls while it sets them.
    populateOptions();
}

// This frees the struct of pointers made in the constructor. The controls themselves are children
// of this widget and go with it.
PreviewOptionsWidget::~PreviewOptionsWidget() { delete ui; }

// Copies the stored options into the form. It also runs as the slot for the application's
// optionsChanged, which announceEdit emits, so an edit made here comes back through this method.
// It must therefore not emit optionsChanged itself, or the two would call each other without end.
void PreviewOptionsWidget::populateOptions() {
    const previewoptions_t& p = *previewOptions();
    {
        // Without the blockers the first setChecked that changes a box would run updateOptions,
        // which reads all four controls. The spin boxes would still hold their old numbers, and
        // those would overwrite the stored gridRows and gridColumns before they were shown.
        const QSignalBlocker b1(ui->check_applyPhotoRotation), b2(ui->check_applyCameraRotation), b3(ui->spin_gridRows),
            b4(ui->spin_gridColumns);
        ui->check_applyPhotoRotation->setChecked(p.applyPhotoRotation);
        ui->check_applyCameraRotation->setChecked(p.applyCameraRotation);
        ui->spin_gridRows->setValue(p.gridRows);
        ui->spin_gridColumns->setValue(p.gridColumns);
    }
    ui->button_selectBackgroundColour->setStyleSheet(style_for(qcolor_from_colour(p.backgroundColour)));
    ui->button_selectGridColour->setStyleSheet(style_for(qcolor_from_colour(p.gridColour)));
    // Sent on a refill too, so a change made elsewhere reaches this widget's listeners just as a
    // local edit does.
    Q_EMIT optionsUpdated();
}

// The panel redraws first, then every listener of the application's options.
void PreviewOptionsWidget::announceEdit() {
    // With an application present, the signal below leads back to populateOptions, which emits
    // optionsUpdated once more. Without one, this is the sole notice of the edit.
    Q_EMIT optionsUpdated();
    if (GUIApplication* app = deps.app) Q_EMIT app->optionsChanged();
}

// One slot serves all four controls and stores every value, whichever one changed. This relies on
// populateOptions having kept the other three equal to the options.
void PreviewOptionsWidget::updateOptions() {
    previewoptions_t& p = *previewOptions();
    p.applyPhotoRotation = ui->check_applyPhotoRotation->isChecked();
    p.applyCameraRotation = ui->check_applyCameraRotation->isChecked();
    p.gridRows = ui->spin_gridRows->value();
    p.gridColumns = ui->spin_gridColumns->value();
    announceEdit();
}

void PreviewOptionsWidget::selectBackgroundColour() {
    if (!choose_colour(this, ui->button_selectBackgroundColour, previewOptions()->backgroundColour,
                       "Choose the colour for the display background", "PreviewOptionsWidget"))
        return;
    announceEdit();
}

void PreviewOptionsWidget::selectGridColour() {
    if (!choose_colour(this, ui->button_selectGridColour, previewOptions()->gridColour,
                       "Choose the colour for the grid overlay", "PreviewOptionsWidget"))
        return;
    announceEdit();
}

void PreviewOptionsWidget::resetBackgroundColour() {
    // The button and the stored colour are set apart and must agree: QColor counts from 0 to 255,
    // colour_t from 0.0 to 1.0, so both lines say opaque black.
    ui->button_selectBackgroundColour->setStyleSheet(style_for(QColor(0, 0, 0, 255)));
    previewOptions()->backgroundColour = colour_t{0.0f, 0.0f, 0.0f, 1.0f};
    announceEdit();
}

void PreviewOptionsWidget::resetGridColour() {
    ui->button_selectGridColour->setStyleSheet(style_for(QColor(255, 255, 255, 255)));
    // Opaque white, the same colour as the button above in the 0.0 to 1.0 scale.
    previewOptions()->gridColour = colour_t{1.0f, 1.0f, 1.0f, 1.0f};
    announceEdit();
}

// ---- PreviewLVOptionsWidget ----

PreviewLVOptionsWidget::PreviewLVOptionsWidget(const guideps_t& deps, QWidget* parent)
    : QWidget(parent), ui(new Ui::PreviewLVOptionsWidget), deps(deps) {
    ui->setupUi(this);
    // Sized for the widest value, so the row does not move as it changes.
    for (QLabel* label : {ui->label_overlayTransparency, ui->label_brightnessBoost}) {
        label->setText(QStringLiteral("000 %"));
        label->setFixedSize(label->sizeHint());
    }
    if (GUIApplication* app = deps.app)
        connect(app, &GUIApplication::optionsChanged, this, &PreviewLVOptionsWidget::populateOptions);
    connect(ui->check_showLiveview, &QCheckBox::toggled, this, &PreviewLVOptionsWidget::updateOptions);
    connect(ui->slider_overlayTransparency, &QSlider::valueChanged, this, &PreviewLVOptionsWidget::updateOptions);
    connect(ui->slider_brightnessBoost, &QSlider::valueChanged, this, &PreviewLVOptionsWidget::updateOptions);
    // Has to come after the labels are measured, since it replaces their "000 %" with the real
    // values.
    populateOptions();
}

PreviewLVOptionsWidget::~PreviewLVOptionsWidget() { delete ui; }

void PreviewLVOptionsWidget::populateOptions() {
    const previewoptions_t& p = deps.options.preview;
    {
        // A signal let through here would run updateOptions halfway, storing old slider positions
        // over the options still to be shown. It would also round a stored brightness to a
        // multiple of ten.
        const QSignalBlocker b1(ui->check_showLiveview), b2(ui->slider_overlayTransparency),
            b3(ui->slider_brightnessBoost);
        ui->check_showLiveview->setChecked(p.showLiveview);
        ui->slider_overlayTransparency->setValue(p.liveviewTransparency);
        // The slider moves in steps of ten percent: a stored 150 sits at 15 and is written back as
        // 150. A stored 155 also sits at 15, while the label still says 155 % until an edit stores
        // 150.
        ui->slider_brightnessBoost->setValue(p.liveviewBrightness / 10);
    }
    ui->label_overlayTransparency->setText(percent_text(p.liveviewTransparency));
    ui->label_brightnessBoost->setText(percent_text(p.liveviewBrightness));
    Q_EMIT optionsUpdated();
}

// An edit here emits this widget's own optionsUpdated and not the application's optionsChanged.
// populateOptions does not run afterwards, which is why the labels are set here as well.
void PreviewLVOptionsWidget::updateOptions() {
    previewoptions_t& p = deps.options.preview;
    p.showLiveview = ui->check_showLiveview->isChecked();
    p.liveviewTransparency = ui->slider_overlayTransparency->value();
    p.liveviewBrightness = ui->slider_brightnessBoost->value() * 10;
    ui->label_overlayTransparency->setText(percent_text(p.liveviewTransparency));
    ui->label_brightnessBoost->setText(percent_text(p.liveviewBrightness));
    Q_EMIT optionsUpdated();
}

}  // namespace zw
