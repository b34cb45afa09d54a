// The session panel.
#include "zw/gui/panels/session.h"

#include <QColor>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <limits>

#include "ui_session.h"
#include "internal.h"
#include "zw/gui/actions.h"
#include "zw/gui/application.h"
#include "zw/gui/panels/session_options.h"
#include "zw/app/platform.h"

namespace zw {

namespace {

// Ties a form to the shared options and the grid's counters, in both directions. User edits reach
// the update methods through field signals; these write the options or the grid's counters, and
// options edits are then announced with options_notify_changed. The populate methods carry outside
// changes back into the fields. Two guards keep this from looping: number boxes are filled with
// their signals blocked, and text updates stop when the options already hold the text. The barcode
// differs from the other texts: it is committed when editing finishes, not at each keystroke.
constexpr u32 kBatchWarning = 4;

// Sets a text that differs from the field's; the field's change signal runs.
void set_text(QLineEdit* field, const string_t& value) {
    const QString text = qstring_from_string(value);
    // QLineEdit::setText moves the cursor to the end and drops the undo history, so a refresh that
    // brings the same text must not reach it while the user types.
    if (field->text() != text) field->setText(text);
}

// Sets a number that differs from the box's, without its signals.
void set_number(QSpinBox* box, u32 value) {
    // Clamped before the cast: 3000000000 becomes 2147483647 instead of a negative int.
    const int n = int(std::min<u32>(value, u32(std::numeric_limits<int>::max())));
    if (box->value() == n) return;
    // The earlier blocking state is kept and put back, so a caller that had already blocked the
    // box finds it still blocked.
    const bool blocked = box->blockSignals(true);
    box->setValue(n);
    box->blockSignals(blocked);
}

// A session edit starts the numbering again when the options say so.
void reset_numbering(grid_t& grid, const options_t& o) {
    if (o.resetSequenceNumOnEdit) grid_set_sequence_num(grid, 1);
    if (o.resetBatchNumOnEdit) grid_set_batch_num(grid, 1);
}

}  // namespace

// Signals are connected before the fields are first filled. That filling starts no numbering
// reset: a text signal finds its own text already in the options, and the number boxes are filled
// with signals blocked.
SessionPanel::SessionPanel(const guideps_t& deps, QWidget* parent)
    : QWidget(parent), ui(new Ui::SessionPanel), options(nullptr), barcodeEnded(false), optionsVersion{}, deps(deps) {
    ui->setupUi(this);
    // Must come before populateOptions, which compares this version with that of the options.
    version_init(optionsVersion);
    // Without keyboard tracking a typed number is reported once, when it is complete. Otherwise
    // typing 120 would report 1, 12 and 120, and each could restart the numbering.
    for (QSpinBox* box : {ui->spinSessionNum, ui->spinSequenceNum, ui->spinBatchNum}) box->setKeyboardTracking(false);
    // Names, tags and codes are kept whole, however long.
    for (QLineEdit* field : {ui->textSessionName, ui->textUniqueTag, ui->textBarcode})
        field->setMaxLength(std::numeric_limits<int>::max());
    ui->warningBatchNum->hide();

    options = new SessionOptionsWidget(deps, nullptr);
    ui->buttonOptions->setMenu(widget_popup_menu(ui->buttonOptions, options));

    GUIApplication* app = deps.app;
    // Without an application the fields still edit the options, but the panel follows no outside
    // changes and the resync button has no effect.
    if (app) {
        connect(app, &GUIApplication::optionsChanged, this, &SessionPanel::populateOptions);
        connect(app, &GUIApplication::numberingChanged, this, &SessionPanel::populateNumbering);
        connect(app, &GUIApplication::warningsUpdated, this, &SessionPanel::warningsUpdated);
        connect(ui->buttonResyncBatchNum, &QPushButton::clicked, &app->actions(), &Actions::syncBatchNumber);
    }
    connect(ui->textSessionName, &QLineEdit::textChanged, this, &SessionPanel::updateSessionName);
    connect(ui->textUniqueTag, &QLineEdit::textChanged, this, &SessionPanel::updateUniqueTag);
    // textEdited, unlike textChanged, stays silent on setText. So neither populateOptions nor
    // feedBarcode's own setText is taken for typing.
    connect(ui->textBarcode, &QLineEdit::textEdited, this, &SessionPanel::feedBarcode);
    connect(ui->textBarcode, &QLineEdit::editingFinished, this, &SessionPanel::endBarcode);
    connect(ui->spinSessionNum, &QSpinBox::valueChanged, this, &SessionPanel::updateSessionNum);
    connect(ui->spinSequenceNum, &QSpinBox::valueChanged, this, &SessionPanel::updateSequenceNum);
    connect(ui->spinBatchNum, &QSpinBox::valueChanged, this, &SessionPanel::updateBatchNum);
    // Each box appears twice, first with its decrement button, then with its increment button. The
    // loop below relies on this order: index 2 steps the sequence number down, index 3 steps it
    // up.
    const std::pair<QToolButton*, QSpinBox*> steps[] = {
        {ui->buttonDecrSessionNum, ui->spinSessionNum},   {ui->buttonIncrSessionNum, ui->spinSessionNum},
        {ui->buttonDecrSequenceNum, ui->spinSequenceNum}, {ui->buttonIncrSequenceNum, ui->spinSequenceNum},
        {ui->buttonDecrBatchNum, ui->spinBatchNum},       {ui->buttonIncrBatchNum, ui->spinBatchNum},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        QSpinBox* box = steps[i].second;
        if (i % 2 == 0)
            connect(steps[i].first, &QToolButton::clicked, box, &QSpinBox::stepDown);
        else
            connect(steps[i].first, &QToolButton::clicked, box, &QSpinBox::stepUp);
    }
    connect(ui->buttonPasteSessionName, &QPushButton::clicked, this, &SessionPanel::pasteSessionName);
    connect(ui->buttonPasteUniqueTag, &QPushButton::clicked, this, &SessionPanel::pasteUniqueTag);
    connect(ui->buttonPasteBarcode, &QPushButton::clicked, this, &SessionPanel::pasteBarcode);

    populateOptions();
    populateNumbering();
    // The signal reports later updates, so the state at construction is read here.
    const gridwarnings_t warnings = *grid_warnings(deps.grid);
    warningsUpdated(warnings);
}

SessionPanel::~SessionPanel() { delete ui; }

// Fills the session fields from the options, unless this version was shown before. The values are
// copied first, because set_text emits signals whose slots work on the same options.
void SessionPanel::populateOptions() {
    string_scope_t name, tag, barcode;
    u32 sessionNum = 0;
    {
        const options_t& o = deps.options;
        if (version_eq(o.changeVersion, optionsVersion)) return;
        // Recorded before the fields change, so that a nested call for the same version returns at
        // once.
        version_copy(optionsVersion, o.changeVersion);
        string_copy(name.s, o.sessionName);
        string_copy(tag.s, o.uniqueTag);
        string_copy(barcode.s, o.barcode);
        sessionNum = o.sessionNum;
    }
    set_text(ui->textSessionName, name.s);
    set_text(ui->textUniqueTag, tag.s);
    set_text(ui->textBarcode, barcode.s);
    set_number(ui->spinSessionNum, sessionNum);
}

// Has no version check, unlike populateOptions; set_number skips equal values by itself. With
// signals blocked, the shown counters are not sent back to the grid.
void SessionPanel::populateNumbering() {
    const options_t& o = deps.options;
    set_number(ui->spinSequenceNum, o.sequenceNum);
    set_number(ui->spinBatchNum, o.batchNum);
}

// Stores one text field, chosen by member pointer. Equal text ends here, which stops the echo from
// populateOptions and avoids a needless numbering reset. The counters are reset before the change
// is announced.
void SessionPanel::updateText(string_t options_t::*field, const QString& text) {
    options_t& o = deps.options;
    string_scope_t value;
    string_from_qstring(value.s, text);
    if (string_eq(o.*field, value.s)) return;
    string_copy(o.*field, value.s);
    reset_numbering(deps.grid, o);
    options_notify_changed(o);
}

void SessionPanel::updateSessionName(const QString& text) { updateText(&options_t::sessionName, text); }

void SessionPanel::updateUniqueTag(const QString& text) { updateText(&options_t::uniqueTag, text); }

void SessionPanel::updateBarcode(const QString& text) {
    options_t& o = deps.options;
    string_scope_t value;
    string_from_qstring(value.s, text);
    // Return emits editingFinished, and leaving the field can emit it again. The second call finds
    // the code already stored and creates no second barcode in the grid.
    if (string_eq(o.barcode, value.s)) return;
    string_copy(o.barcode, value.s);
    options_notify_changed(o);
    reset_numbering(deps.grid, o);
    // Clearing the field is still an edit that is stored, announced and may reset the numbering,
    // but it creates no barcode.
    if (string_is_empty(value.s)) return;
    string_scope_t format;
    const rect_t nowhere{};
    grid_create_barcode(deps.grid, nullptr, value.s, format.s, nowhere);
}

// Runs on each user edit but acts on the first one after a code ended. With "12345" ended, typing
// 6 gives "123456", and the field is cut to "6". Deleting a character instead leaves nothing past
// the old length, so the field is emptied.
void SessionPanel::feedBarcode(const QString& text) {
    if (!barcodeEnded) return;
    // The first character of a new code replaces the code that ended.
    const QString rest = text.mid(endedBarcodeText.size());
    barcodeEnded = false;
    endedBarcodeText.clear();
    ui->textBarcode->setText(rest);
}

void SessionPanel::endBarcode() {
    updateBarcode(ui->textBarcode->text());
    barcodeEnded = true;
    // Read again instead of reusing the earlier text, since the notification in updateBarcode can
    // lead to the field being refilled.
    endedBarcodeText = ui->textBarcode->text();
}

void SessionPanel::updateSessionNum(int n) {
    options_t& o = deps.options;
    if (u32(n) == o.sessionNum) return;
    o.sessionNum = u32(n);
    reset_numbering(deps.grid, o);
    options_notify_changed(o);
}

// Goes straight to the grid: setting a counter by hand is no session edit, so it must not run
// reset_numbering.
void SessionPanel::updateSequenceNum(int n) { grid_set_sequence_num(deps.grid, u32(n)); }

void SessionPanel::updateBatchNum(int n) { grid_set_batch_num(deps.grid, u32(n)); }

void SessionPanel::warningsUpdated(const gridwarnings_t& warnings) {
    const bool flagged = warnings.flags[kBatchWarning] != 0;
    // Equality here means the icon is in the wrong state: hidden while flagged, or shown while
    // not. isHidden() is used because isVisible() is also false whenever the panel itself is not
    // on screen.
    if (ui->warningBatchNum->isHidden() == flagged) ui->warningBatchNum->setVisible(flagged);
    const QColor colour = flagged ? QColor(244, 129, 32) : QColor(255, 255, 255);
    ui->labelBatchNum->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
}

// Replaces the whole field with the clipboard text and commits it once. With signals on, clear()
// would first commit an empty text, resetting the numbering and notifying a first time. If nothing
// can be pasted, the field stays empty and the empty text is committed.
void SessionPanel::paste(QLineEdit* field, void (SessionPanel::*update)(const QString&)) {
    const bool blocked = field->blockSignals(true);
    field->clear();
    field->paste();
    (this->*update)(field->text());
    field->blockSignals(blocked);
}

void SessionPanel::pasteSessionName() { paste(ui->textSessionName, &SessionPanel::updateSessionName); }

void SessionPanel::pasteUniqueTag() { paste(ui->textUniqueTag, &SessionPanel::updateUniqueTag); }

// Commits at once instead of waiting for editingFinished. If that signal follows with the same
// text, updateBarcode's comparison stops it.
void SessionPanel::pasteBarcode() { paste(ui->textBarcode, &SessionPanel::updateBarcode); }

}  // namespace zw
