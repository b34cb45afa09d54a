// The display panel's options pop-up.
#include "zw/gui/panels/display_options.h"

#include <QColorDialog>
#include <QCoreApplication>

#include "ui_display_options.h"
#include "internal.h"
#include "zw/gui/models/filters.h"
#include "zw/gui/platform.h"
#include "zw/gui/scene/scene.h"
#include "zw/app/options.h"
#include "zw/app/platform.h"

namespace zw {

namespace {

// Loads the stored options into the scene settings and the pop-up's widgets when the panel is
// built, then writes the user's changes straight into the settings. The options are written back
// in commitOptions, which the destructor runs, so both the options and the settings must outlive
// the widget. The box for photos on the card takes another path: it drives the photo model
// directly, and its state is read from the box itself at commit. The on/off flags share one macro
// list, which keeps loading, connecting, updating and committing in step.
constexpr u32 FONT_SMALL = 12;
constexpr u32 FONT_MEDIUM = 16;

// HexRgb leaves out alpha, so the button shows the colour as opaque whatever the field holds.
QString colour_style(const QColor& c) { return QStringLiteral("background-color: %1").arg(c.name(QColor::HexRgb)); }

// The colour dialog from the button's colour; a choice goes onto the button
// and into the field, opaque. Cancelling changes nothing.
void choose_colour(QWidget* parent, QToolButton* button, colour_t& field, const char* title) {
    const QColor chosen = QColorDialog::getColor(button->palette().color(QPalette::Window), parent,
                                                 QCoreApplication::translate("DisplayOptionsWidget", title));
    if (!chosen.isValid()) return;
    button->setStyleSheet(colour_style(chosen));
    field = colour_from_qcolor(chosen);
    field.a = 1.0f;
}

}  // namespace

// The flags the panel edits: options field, settings field, check box.
#define ZW_DISPLAY_FLAGS(X)                                                                                      \
    X(showFilmstripPanel)                                                                                        \
    X(showToolPanels) X(showQuickLoupe) X(showLiveviewQuickLoupe) X(showLiveviewIndicator) X(applyPhotoRotation) \
        X(applyCameraRotation) X(mouseWheelFocus)

DisplayOptionsWidget::DisplayOptionsWidget(options_t& options, scenesettings_t* settings_, QWidget* parent)
    : QWidget(parent), options(options), ui(new Ui::DisplayOptionsWidget), settings(settings_) {
    ui->setupUi(this);
    // The order matters: index 0 is Small and index 1 is Medium in both populateOptions and
    // handleFontSize. Filling an empty combo also moves its index from -1 to 0, so this has to
    // come before currentIndexChanged is connected, or the stored font size would be overwritten.
    ui->combo_fontSize->addItem(QCoreApplication::translate("DisplayOptionsWidget", "Small"));
    ui->combo_fontSize->addItem(QCoreApplication::translate("DisplayOptionsWidget", "Medium"));
    populateOptions();

    for (QSpinBox* spin : {ui->spin_reviewTime, ui->spin_gridRows, ui->spin_gridColumns})
        connect(spin, &QSpinBox::valueChanged, this, &DisplayOptionsWidget::handleUpdateOptions);
    for (QSlider* slider : {ui->slider_photoSpacing, ui->slider_quickLoupeSize})
        connect(slider, &QSlider::valueChanged, this, &DisplayOptionsWidget::handleUpdateOptions);
// Pastes the flag name onto check_, so showQuickLoupe connects ui->check_showQuickLoupe. A new
// entry in the list therefore needs a check box of that name as well as the options and settings
// fields.
#define ZW_X(name) connect(ui->check_##name, &QCheckBox::toggled, this, &DisplayOptionsWidget::handleUpdateOptions);
    ZW_DISPLAY_FLAGS(ZW_X)
#undef ZW_X
    connect(ui->combo_fontSize, &QComboBox::currentIndexChanged, this, &DisplayOptionsWidget::handleFontSize);
    connect(ui->button_backgroundColour, &QToolButton::clicked, this, &DisplayOptionsWidget::handleBackgroundColour);
    connect(ui->button_gridColour, &QToolButton::clicked, this, &DisplayOptionsWidget::handleGridColour);
    // With any other model, or none, the cast gives null and the box only matters when the options
    // are committed.
    if (auto* model = qobject_cast<FilteredPhotoModel*>(settings->photoModel))
        connect(ui->check_showPhotosOnCard, &QCheckBox::toggled, model, &FilteredPhotoModel::showOnCard);
}

DisplayOptionsWidget::~DisplayOptionsWidget() {
    // Has to come before the delete, because commitOptions still reads a check box from ui.
    commitOptions();
    delete ui;
}

// Runs before any handler is connected.
void DisplayOptionsWidget::populateOptions() {
    const options_t& o = options;
    scenesettings_t& s = *settings;
    // Negative stored values become 0 before the unsigned cast; without that, -1 would turn into
    // 4294967295.
    s.reviewTime = u32(std::max(o.reviewTime, 0));
    s.gridRows = u32(std::max(o.gridRows, 0));
    s.gridColumns = u32(std::max(o.gridColumns, 0));
    s.photoSpacing = u32(std::max(o.photoSpacing, 0));
    s.quickLoupeSize = u32(std::max(o.quickLoupeSize, 0));
    s.backgroundColour = o.backgroundColour;
    s.gridColour = o.gridColour;
    s.fontSize = u32(std::max(o.fontSize, 0));
#define ZW_X(name)   \
    s.name = o.name; \
    ui->check_##name->setChecked(o.name);
    ZW_DISPLAY_FLAGS(ZW_X)
#undef ZW_X
    ui->spin_reviewTime->setValue(o.reviewTime);
    ui->spin_gridRows->setValue(o.gridRows);
    ui->spin_gridColumns->setValue(o.gridColumns);
    ui->slider_photoSpacing->setValue(o.photoSpacing);
    ui->slider_quickLoupeSize->setValue(o.quickLoupeSize);
    ui->button_backgroundColour->setStyleSheet(colour_style(qcolor_from_colour(o.backgroundColour)));
    ui->button_gridColour->setStyleSheet(colour_style(qcolor_from_colour(o.gridColour)));
    // Any other size stays in the settings until the combo changes.
    ui->combo_fontSize->setCurrentIndex(o.fontSize == s32(FONT_MEDIUM) ? 1 : 0);
    ui->check_showPhotosOnCard->setChecked(o.showPhotosOnCard);
    // Passed on by hand, since the box is not connected to the model yet and setChecked would not
    // reach it.
    if (auto* model = qobject_cast<FilteredPhotoModel*>(settings->photoModel)) model->showOnCard(o.showPhotosOnCard);
}

// Takes the values from the settings rather than the widgets, so a font size the combo cannot show
// survives: a stored 14 displays as Small but is written back as 14 if the combo is left alone.
void DisplayOptionsWidget::commitOptions() {
    options_t& o = options;
    const scenesettings_t& s = *settings;
    o.reviewTime = s32(s.reviewTime);
    o.fontSize = s32(s.fontSize);
    o.gridRows = s32(s.gridRows);
    o.gridColumns = s32(s.gridColumns);
    o.photoSpacing = s32(s.photoSpacing);
    o.quickLoupeSize = s32(s.quickLoupeSize);
#define ZW_X(name) o.name = s.name;
    ZW_DISPLAY_FLAGS(ZW_X)
#undef ZW_X
    o.backgroundColour = s.backgroundColour;
    o.gridColour = s.gridColour;
    o.showPhotosOnCard = ui->check_showPhotosOnCard->isChecked();
}

// One handler serves the spin boxes, sliders and flags: whichever changed, it copies the whole
// group again. Font size and colours are left out because their own handlers write them.
void DisplayOptionsWidget::handleUpdateOptions() {
    scenesettings_t& s = *settings;
    s.reviewTime = u32(ui->spin_reviewTime->value());
    s.gridRows = u32(ui->spin_gridRows->value());
    s.gridColumns = u32(ui->spin_gridColumns->value());
    s.photoSpacing = u32(ui->slider_photoSpacing->value());
    s.quickLoupeSize = u32(ui->slider_quickLoupeSize->value());
#define ZW_X(name) s.name = ui->check_##name->isChecked();
    ZW_DISPLAY_FLAGS(ZW_X)
#undef ZW_X
}

void DisplayOptionsWidget::handleFontSize(int index) { settings->fontSize = index != 0 ? FONT_MEDIUM : FONT_SMALL; }

void DisplayOptionsWidget::handleBackgroundColour() {
    // The choice goes straight into the settings field and reaches the options at commit.
    choose_colour(this, ui->button_backgroundColour, settings->backgroundColour,
                  "Choose the colour for the display background");
}

void DisplayOptionsWidget::handleGridColour() {
    choose_colour(this, ui->button_gridColour, settings->gridColour, "Choose the colour for display grid");
}

#undef ZW_DISPLAY_FLAGS

}  // namespace zw
