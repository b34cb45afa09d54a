// The script parameter form and the script controls panel.
#include "zw/gui/panels/script.h"

#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDial>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <cmath>
#include <limits>
#include <string>

#include "ui_script.h"
#include "internal.h"
#include "zw/gui/application.h"
#include "zw/gui/scope.h"
#include "zw/app/app_ag.h"
#include "zw/app/appcontext.h"
#include "zw/app/args.h"
#include "zw/app/python.h"
#include "zw/core/debug.h"
#include "zw/core/file.h"
#include "zw/core/log.h"
#include "zw/core/msgnames.h"

namespace zw {

namespace {

// A JSON number as Qt's double controls take it: finite.
double finite(double v) {
    // NaN fails every comparison, so the clamp below would let it through. It becomes 0, while an
    // infinity becomes the largest finite double of its sign.
    if (std::isnan(v)) return 0.0;
    const double limit = std::numeric_limits<double>::max();
    return v > limit ? limit : (v < -limit ? -limit : v);
}

// The property of an action button that holds its value text.
const char* const kButtonValue = "parameterValue";

// Any JSON type counts as present, even a string or a boolean. is_number is the stricter test, and
// the two decide whether a wrongly typed member replaces a control's default or leaves it alone.
bool present(const scriptuinumber_t& n) { return n.json_type != JSONTYPE_None; }
bool is_number(const scriptuinumber_t& n) { return n.json_type == JSONTYPE_Number; }

// A control with its value label in one container: the label above a
// slider, below a dial.
QWidget* labelled(QAbstractSlider* control, bool label_above) {
    // The layout makes the control and the label children of box, so whoever places box in a
    // window owns all three.
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel;
    label->setAlignment(Qt::AlignHCenter);
    if (label_above) layout->addWidget(label);
    layout->addWidget(control);
    if (!label_above) layout->addWidget(label);
    // The label gets its text from valueChanged alone, so the caller sets the starting value after
    // this call and not before.
    QObject::connect(control, &QAbstractSlider::valueChanged, label, qOverload<int>(&QLabel::setNum));
    return box;
}

}  // namespace

// ---------------------------------------------------------------------------
// ScriptParameterWidget

ScriptParameterWidget::ScriptParameterWidget(const string_t& name_, QWidget* parent)
    : QGroupBox(widget_title(widget_qstring(name_)), parent),
      type(ParameterType::Unknown),
      kind(ControlKind::None),
      controlWidget(nullptr) {
    // The widget keeps its own copy of the name. The title shows that name until configure finds a
    // label, and the name stays the key for stored values and script locals either way.
    string_init(name);
    string_copy(name, name_);
    new QVBoxLayout(this);
}

ScriptParameterWidget::~ScriptParameterWidget() { string_term(name); }

// Builds the one control that fits the description and remembers it in controlWidget. It is meant
// to run once per widget, straight after construction: it adds to the layout and removes nothing,
// so a second call would leave two controls in the box.
void ScriptParameterWidget::configure(const scriptuiparam_t& p) {
    if (p.flags & SCRIPTUIPARAM_HasLabel) setTitle(widget_title(widget_qstring(p.label)));
    type = ParameterType(p.type);
    kind = ControlKind(p.kind);
    QWidget* placed = nullptr;
    switch (kind) {
    case ControlKind::SpinBox:
        // Decimal gets a QDoubleSpinBox, any other type a QSpinBox. The later methods tell them
        // apart by a cast on the control and not by type.
        if (type == ParameterType::Decimal) {
            auto* spin = new QDoubleSpinBox;
            // The range goes in before the value, because Qt clamps a value to the range in force.
            // With a minimum of -10 and a value of -5, setting the value first would turn it into
            // 0.
            spin->setRange(0.0, 999999999.0);
            spin->setSingleStep(1.0);
            spin->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
            if (present(p.min)) spin->setMinimum(finite(p.min.number));
            if (present(p.max)) spin->setMaximum(finite(p.max.number));
            if (present(p.step)) spin->setSingleStep(finite(p.step.number));
            if (present(p.value)) spin->setValue(finite(p.value.number));
            if (p.flags & SCRIPTUIPARAM_HasDecimals) spin->setDecimals(p.decimals);
            if (p.flags & SCRIPTUIPARAM_HasPrefix) spin->setPrefix(widget_qstring(p.prefix));
            if (p.flags & SCRIPTUIPARAM_HasSuffix) spin->setSuffix(widget_qstring(p.suffix));
            controlWidget = spin;
        } else {
            auto* spin = new QSpinBox;
            spin->setRange(0, 999999999);
            spin->setSingleStep(1);
            spin->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
            // JSON numbers are doubles and QSpinBox takes int, so each one passes through
            // scriptui_clamp_int rather than a bare cast, which is undefined for a double outside
            // int's range.
            if (present(p.min)) spin->setMinimum(scriptui_clamp_int(p.min.number));
            if (present(p.max)) spin->setMaximum(scriptui_clamp_int(p.max.number));
            if (present(p.step)) spin->setSingleStep(scriptui_clamp_int(p.step.number));
            if (present(p.value)) spin->setValue(scriptui_clamp_int(p.value.number));
            if (p.flags & SCRIPTUIPARAM_HasPrefix) spin->setPrefix(widget_qstring(p.prefix));
            if (p.flags & SCRIPTUIPARAM_HasSuffix) spin->setSuffix(widget_qstring(p.suffix));
            controlWidget = spin;
        }
        break;
    case ControlKind::Slider: {
        auto* slider = new QSlider(Qt::Horizontal);
        slider->setTickPosition(QSlider::TicksAbove);
        slider->setRange(0, 100);
        slider->setSingleStep(1);
        // A member that is not a number counts as 0.
        if (present(p.min)) slider->setMinimum(scriptui_clamp_int(p.min.number));
        if (present(p.max)) slider->setMaximum(scriptui_clamp_int(p.max.number));
        if (present(p.step)) slider->setSingleStep(scriptui_clamp_int(p.step.number));
        // The label must be connected before the value is set below, or it would miss that change
        // and stay blank.
        placed = labelled(slider, true);
        if (present(p.value)) slider->setValue(scriptui_clamp_int(p.value.number));
        controlWidget = slider;
        break;
    }
    case ControlKind::Dial: {
        auto* dial = new QDial;
        dial->setNotchesVisible(true);
        dial->setRange(0, 100);
        dial->setSingleStep(1);
        // A member that is not a number is ignored.
        if (is_number(p.min)) dial->setMinimum(scriptui_clamp_int(p.min.number));
        if (is_number(p.max)) dial->setMaximum(scriptui_clamp_int(p.max.number));
        if (is_number(p.step)) dial->setSingleStep(scriptui_clamp_int(p.step.number));
        placed = labelled(dial, false);
        if (is_number(p.value)) dial->setValue(scriptui_clamp_int(p.value.number));
        controlWidget = dial;
        break;
    }
    case ControlKind::Checkbox: {
        auto* check = new QCheckBox(tr("Enable"));
        check->setChecked(p.flags & SCRIPTUIPARAM_ValueTrue);
        controlWidget = check;
        break;
    }
    case ControlKind::List: {
        auto* combo = new QComboBox;
        QStringList items;
        items.reserve(qsizetype(stringarray_size(p.items)));
        for (u64 i = 0; i < stringarray_size(p.items); ++i) items.append(widget_qstring(stringarray_get(p.items, i)));
        combo->addItems(items);
        if (p.flags & SCRIPTUIPARAM_HasValue) {
            // The default has to match an item exactly, including case. When none matches, the
            // combo box stays on its first item, which Qt selects when items are added to an empty
            // box.
            const int index = combo->findText(widget_qstring(p.value_text), Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (index >= 0) combo->setCurrentIndex(index);
        }
        controlWidget = combo;
        break;
    }
    case ControlKind::Time: {
        auto* edit = new QTimeEdit;
        edit->setDisplayFormat(QStringLiteral("hh:mm:ss"));
        edit->setToolTip(tr("Time in Hour:Minute:Second"));
        // Midnight stands when the text below does not parse as a time. A text such as "01:30:00"
        // replaces it and is later handed to the script as 5400 seconds.
        edit->setTime(QTime(0, 0, 0));
        const QTime t = QTime::fromString(widget_qstring(p.value_text), Qt::TextDate);
        if (t.isValid()) edit->setTime(t);
        // Makes the arrow keys and step buttons act on the seconds first.
        edit->setCurrentSection(QDateTimeEdit::SecondSection);
        controlWidget = edit;
        break;
    }
    case ControlKind::DateTime: {
        auto* edit = new QDateTimeEdit;
        edit->setDisplayFormat(QStringLiteral("d MMM yy hh:mm:ss"));
        const QDateTime now = QDateTime::currentDateTime();
        // The fallback is the current hour with minutes and seconds cut off, so 14:37:12 is
        // offered as 14:00:00. A value that parses replaces it.
        edit->setDateTime(QDateTime(now.date(), QTime(now.time().hour(), 0, 0)));
        const QDateTime t = QDateTime::fromString(widget_qstring(p.value_text), Qt::TextDate);
        if (t.isValid()) edit->setDateTime(t);
        controlWidget = edit;
        break;
    }
    case ControlKind::Button: {
        // Shown as typed; the script is handed the text unchanged.
        auto* button = new QPushButton(widget_title(widget_qstring(p.value_text)));
        // parameterValue reads this property and not the button's text, which has been through
        // widget_title.
        button->setProperty(kButtonValue, widget_qstring(p.value_text));
        // A click travels from actionTriggered through the runAction signals of this widget and of
        // ScriptUIWidget to ScriptControls, which runs the script with this parameter's name as
        // the first argument.
        connect(button, &QPushButton::clicked, this, &ScriptParameterWidget::actionTriggered);
        controlWidget = button;
        break;
    }
    // Any kind without a case of its own becomes a line of text. parameterValue and
    // setParameterValue cast to QLineEdit in their own default, so a new kind needs a case in all
    // three switches.
    default: {
        auto* edit = new QLineEdit(widget_qstring(p.value_text));
        controlWidget = edit;
        break;
    }
    }
    // For a slider or dial the container goes into the layout, while controlWidget still points at
    // the control inside it, which is what the value methods cast.
    layout()->addWidget(placed ? placed : controlWidget);
    if (p.flags & SCRIPTUIPARAM_HasDescription) {
        auto* label = new QLabel(widget_qstring(p.description));
        // Keeps Qt from reading markup in the script's description as rich text; it is shown
        // literally.
        label->setTextFormat(Qt::PlainText);
        QFont font = label->font();
        font.setItalic(true);
        label->setFont(font);
        label->setWordWrap(true);
        layout()->addWidget(label);
    }
    if (p.flags & SCRIPTUIPARAM_Optional) {
        // Making a group box checkable ticks it, so the script's own choice has to be applied
        // after this.
        setCheckable(true);
        setChecked(p.flags & SCRIPTUIPARAM_Enabled);
    }
}

// A parameter that is not optional has no tick box and counts as enabled.
bool ScriptParameterWidget::isParameterEnabled() const { return !isCheckable() || isChecked(); }

// Turns the control's state into the text used both for storing the parameter and for passing it
// to the script. out is cleared first, so a widget not yet configured gives an empty text.
// setParameterValue reads these same formats, so a change here also affects values already stored.
void ScriptParameterWidget::parameterValue(string_t& out) const {
    string_clear(out);
    if (!controlWidget) return;
    switch (kind) {
    case ControlKind::SpinBox:
        // The cast gives null for a QSpinBox, which is how the whole-number branch is chosen.
        if (auto* d = qobject_cast<QDoubleSpinBox*>(controlWidget))
            scriptui_decimal_text(out, d->value());
        else
            string_format(out, "%d", static_cast<QSpinBox*>(controlWidget)->value());
        return;
    case ControlKind::Slider:
    case ControlKind::Dial: string_format(out, "%d", static_cast<QAbstractSlider*>(controlWidget)->value()); return;
    case ControlKind::Checkbox:
        string_copy_cstr(out, static_cast<QCheckBox*>(controlWidget)->isChecked() ? "1" : "0");
        return;
    case ControlKind::List: widget_set_string(out, static_cast<QComboBox*>(controlWidget)->currentText()); return;
    case ControlKind::Time:
        // A time becomes seconds since midnight: 01:02:03 gives 3600 + 120 + 3 = 3723.
        string_format(out, "%d", QTime(0, 0, 0).secsTo(static_cast<QTimeEdit*>(controlWidget)->time()));
        return;
    case ControlKind::DateTime:
        // The date and time are shown in local time but go out as seconds since the Unix epoch,
        // which do not depend on the time zone. The cast to long long matches %lld on every
        // platform.
        string_format(
            out, "%lld",
            static_cast<long long>(static_cast<QDateTimeEdit*>(controlWidget)->dateTime().toSecsSinceEpoch()));
        return;
    case ControlKind::Button: widget_set_string(out, controlWidget->property(kButtonValue).toString()); return;
    default: widget_set_string(out, static_cast<QLineEdit*>(controlWidget)->text()); return;
    }
}

// The way back from parameterValue, used to restore stored values over the defaults that configure
// has set. It does nothing before configure has made a control.
void ScriptParameterWidget::setParameterValue(bool enabled, const string_t& text) {
    if (!controlWidget) return;
    // The stored flag matters for optional parameters alone; on a plain group box setChecked has
    // no place here.
    if (isCheckable()) setChecked(enabled);
    switch (kind) {
    case ControlKind::SpinBox:
        if (auto* d = qobject_cast<QDoubleSpinBox*>(controlWidget))
            d->setValue(finite(widget_qstring(text).toDouble()));
        else
            static_cast<QSpinBox*>(controlWidget)->setValue(scriptui_text_to_int(text));
        return;
    case ControlKind::Slider:
    case ControlKind::Dial: static_cast<QAbstractSlider*>(controlWidget)->setValue(scriptui_text_to_int(text)); return;
    case ControlKind::Checkbox:
        // Matches the "1" and "0" written by parameterValue; any other number clears the box.
        static_cast<QCheckBox*>(controlWidget)->setChecked(scriptui_text_to_int(text) == 1);
        return;
    case ControlKind::List: {
        auto* combo = static_cast<QComboBox*>(controlWidget);
        const int index = combo->findText(widget_qstring(text), Qt::MatchExactly | Qt::MatchCaseSensitive);
        // A stored item that the script no longer lists is ignored, and the default chosen by
        // configure stays selected.
        if (index >= 0) combo->setCurrentIndex(index);
        return;
    }
    case ControlKind::Time:
        // The reverse of secsTo: 3723 gives 01:02:03. QTime wraps at midnight, so 86400 would give
        // 00:00:00.
        static_cast<QTimeEdit*>(controlWidget)->setTime(QTime(0, 0, 0).addSecs(scriptui_text_to_int(text)));
        return;
    // Both keep what configure set up from the script, though parameterValue does give a text for
    // them.
    case ControlKind::DateTime:
    case ControlKind::Button: return;
    default: static_cast<QLineEdit*>(controlWidget)->setText(widget_qstring(text)); return;
    }
}

void ScriptParameterWidget::actionTriggered() {
    string_scope_t scratch;
    log_print(LOGLEVEL_Info, LOGCATEGORY_App, "script action triggered: %s", log_clip(scratch, name));
    Q_EMIT runAction(name);
}

// ---------------------------------------------------------------------------
// ScriptUIWidget

ScriptUIWidget::ScriptUIWidget(scriptparameters_t& parameters, QWidget* parent)
    : QWidget(parent), scriptParameters(parameters), autorun(false), layout(new QVBoxLayout(this)) {
    string_init(name);
    string_init(description);
    filename_init(file);
    array_init(params);
}

// The values are stored first, while the parameter widgets that hold them still exist. The
// scriptparameters_t passed to the constructor is held by reference and so has to outlive this
// widget.
ScriptUIWidget::~ScriptUIWidget() {
    storeParameters();
    // Deleting a child takes it off its parent's list, so Qt does not delete it a second time when
    // this widget goes.
    for (ScriptParameterWidget* w : params) delete w;
    array_term(params);
    filename_term(file);
    string_term(description);
    string_term(name);
}

// Replaces the form with that of another script and says whether the script can run. On failure
// name, description and params are left empty and file stays cleared, which makes later calls to
// storeParameters do nothing.
bool ScriptUIWidget::loadScript(const filename_t& filename) {
    // Must come before anything is cleared: it reads the old widgets and files their values under
    // the old script. It also lets a reload of the same script keep the user's edits.
    storeParameters();
    string_scope_t scratch;
    log_print(LOGLEVEL_Info, LOGCATEGORY_App, "parsing script: %s", log_clip(scratch, filename_path(filename)));
    // Holds back painting while the form is taken apart and rebuilt; the matching call near the
    // end must be reached on every path.
    setUpdatesEnabled(false);
    string_clear(name);
    string_clear(description);
    autorun = false;
    filename_clear(file);
    for (ScriptParameterWidget* w : params) delete w;
    array_clear(params);
    // The parameter widgets left the layout when they were deleted. This takes out what remains,
    // such as the stretch from the previous load, which would otherwise pile up. For a stretch
    // widget() is null, and deleting null does nothing.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const bool runnable = parseDescription(filename);
    if (runnable) {
        // Set before the restore, because restoreParameters looks values up by file and returns at
        // once when it is empty.
        filename_copy(file, filename);
        restoreParameters();
    }
    // Takes up the spare height below the last parameter, so the group boxes stay together at the
    // top.
    layout->addStretch();
    setUpdatesEnabled(true);
    return runnable;
}

// Reads the script's description block through Python, parses it into a scriptui_t and builds a
// widget for each parameter. False means that no block could be extracted, and nothing has then
// been added to the form.
bool ScriptUIWidget::parseDescription(const filename_t& filename) {
    string_scope_t block;
    pythonhandle_t python;
    if (!python_extract_script_docs(python, filename_path(filename), block)) return false;
    scriptui_t ui;
    scriptui_init(ui);
    scriptui_parse(ui, block);
    // Copied, because ui is released before this method returns.
    string_copy(name, ui.name);
    string_copy(description, ui.description);
    autorun = ui.autorun;
    // The descriptions belong to ui, so configure has to run before scriptui_term. A parameter
    // whose widget could not be added is passed over.
    for (const scriptuiparam_t* p : ui.parameters)
        if (ScriptParameterWidget* w = addParameter(*p)) w->configure(*p);
    scriptui_term(ui);
    return true;
}

ScriptParameterWidget* ScriptUIWidget::addParameter(const scriptuiparam_t& param) {
    auto* w = new ScriptParameterWidget(param.name, this);
    // Only widgets listed in params are stored, restored and passed to the script, so one that
    // cannot be listed is removed rather than shown.
    if (!array_append(params, w)) {
        delete w;
        return nullptr;
    }
    layout->addWidget(w);
    connect(w, &ScriptParameterWidget::runAction, this, &ScriptUIWidget::runAction);
    return w;
}

// Stores every parameter under the script file and its own name, including disabled ones, whose
// text is kept along with the flag. Nothing is stored when no runnable script is loaded or its
// file has since gone from disk.
void ScriptUIWidget::storeParameters() {
    if (!filename_not_empty(file) || !filesys_exists(file)) return;
    string_scope_t value;
    for (ScriptParameterWidget* w : params) {
        w->parameterValue(value);
        scriptparameters_set(scriptParameters, file, w->parameterName(), w->isParameterEnabled(), value);
    }
}

void ScriptUIWidget::restoreParameters() {
    if (!filename_not_empty(file) || !filesys_exists(file)) return;
    string_scope_t value;
    for (ScriptParameterWidget* w : params) {
        // A parameter with nothing stored keeps the default and the tick that configure gave it.
        bool enabled = false;
        if (scriptparameters_get(scriptParameters, file, w->parameterName(), enabled, value))
            w->setParameterValue(enabled, value);
    }
}

// ---------------------------------------------------------------------------
// ScriptControls

namespace {

// The values index STATUS_LOOKS, so the order here and the order of its rows must change together.
enum ScriptStatus { STATUS_NoScript, STATUS_Ready, STATUS_Running, STATUS_Stopping, STATUS_Finished, STATUS_Error };

// run and stop say whether the Run and Stop buttons are offered in that state; setStatus further
// limits Run to scripts that can run.
struct StatusLook {
    const char* text;
    const char* colour;
    bool run;
    bool stop;
};

// One row per ScriptStatus, in the same order. No row offers both buttons, and while stopping
// neither is offered.
const StatusLook STATUS_LOOKS[] = {
    {"No script loaded", "#ffffff", false, false}, {"Ready", "#00ff00", true, false},
    {"Running...", "#ffff00", false, true},        {"Stopping...", "#f48120", false, false},
    {"Finished", "#00ff00", true, false},          {"Error", "#f48120", true, false},
};

}  // namespace

ScriptControls::ScriptControls(const guideps_t& deps, QWidget* parent)
    : QWidget(parent), ui(new Ui::ScriptControls), scriptUi(nullptr), m_runnable(false), deps(deps) {
    msgbuilder_init(builder);
    msgnode_init(node);
    msgnode_set_name(msgnode_id(node), zw_STR("scriptwidget"));
    // handleMessage has no object of its own, so this pointer comes back to it as userctx. The
    // node must be detached before the panel goes.
    msgnode_attach(node, &ScriptControls::handleMessage, this);
    ui->setupUi(this);
    scriptUi = new ScriptUIWidget(deps.scriptparameters, this);
    // The scroll area takes ownership of the form, so the destructor does not delete it.
    ui->scrollArea->setWidget(scriptUi);

    GUIApplication* app = deps.app;
    connect(ui->buttonRunScript, &QPushButton::clicked, this, &ScriptControls::runScript);
    connect(ui->buttonStopScript, &QPushButton::clicked, this, &ScriptControls::stopScript);
    if (app) connect(app, &GUIApplication::photoTaken, this, &ScriptControls::handlePhotoTaken);
    connect(scriptUi, &ScriptUIWidget::runAction, this, &ScriptControls::actionTriggered);
    if (app) connect(app, &GUIApplication::appStart, this, &ScriptControls::autorunScript);
    connect(ui->buttonLoadScript, &QPushButton::clicked, this, &ScriptControls::promptForScript);

    ui->labelName->setText(QString());
    // Needs the ui to be set up. m_runnable is still false here, so Run starts out disabled.
    setStatus(STATUS_NoScript);
    ui->labelDescription->hide();
    ui->checkboxAutoRun->setChecked(false);
    ui->checkboxAutoRun->hide();
    // Passing false means that no user chose the script in this session, which leaves Auto Run
    // unticked.
    if (deps.options.autoLoadScript) reloadScript(false);
}

ScriptControls::~ScriptControls() {
    // Frees the struct of pointers alone. The child widgets are destroyed after this body, and the
    // parameter form then still writes to deps.scriptparameters, so that object has to outlive the
    // panel.
    delete ui;
    // Detached before it is torn down, so the node no longer refers to this panel when its own
    // data is released.
    msgnode_detach(node);
    msgnode_term(node);
    msgbuilder_term(builder);
}

void ScriptControls::setStatus(int status) {
    // status is used directly as an index and must be one of the ScriptStatus values.
    const StatusLook& look = STATUS_LOOKS[status];
    ui->labelStatus->setText(tr(look.text));
    ui->labelStatus->setStyleSheet(QStringLiteral("color: %1;").arg(QColor(look.colour).name()));
    // A script that cannot run never offers Run, whatever a reply says.
    ui->buttonRunScript->setEnabled(look.run && m_runnable);
    ui->buttonStopScript->setEnabled(look.stop);
}

// Runs when the application signals appStart and handles a script given on the command line. A
// null or empty path means that none was given. The Auto Run box plays no part in this.
void ScriptControls::autorunScript() {
    const char* path = args_run_script();
    if (!path || !*path) return;
    log_print(LOGLEVEL_Info, LOGCATEGORY_App, "running script from command line: %s", path);
    string_scope_t p(path);
    // Checked before loadScript, which would replace the script file in the options and clear the
    // current form.
    if (!filesys_exists_path(p)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "script file does not exist: %s", path);
        return;
    }
    loadScript(p);
    if (parentWidget()) parentWidget()->show();
    show();
    // When the file has no description block, executeScript returns without starting anything and
    // the panel keeps showing the error state.
    runScript();
}

void ScriptControls::promptForScript() {
    // With a null buffer getcwd allocates the result, which is freed below. The folder is
    // remembered so the process can go back to it in case the file dialog has changed it.
    char* cwd = getcwd(nullptr, 0);
    QString folder;
    {
        const options_t& o = deps.options;
        // The dialog opens where the current script lies if that folder still exists, and
        // otherwise in the photo folder.
        const directory_t& dir = filename_directory(o.scriptFile);
        folder = directory_not_empty(dir) && filesys_exists_directory(dir)
                     ? widget_qstring(directory_path(dir))
                     : widget_qstring(directory_path(o.photoPath));
    }
    const QString chosen =
        QFileDialog::getOpenFileName(this, tr("Open Script"), folder, tr("Python Files (*.py);;All Files (*.*)"));
    // Cancelling gives an empty name, and the current script stays loaded.
    if (!chosen.isEmpty()) {
        string_scope_t path;
        widget_set_string(path, chosen);
        loadScript(path);
    }
    // getcwd returns null when it fails; there is then nowhere to return to and nothing to free.
    if (cwd) {
        if (chdir(cwd) != 0) log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "unable to return to folder: %s", cwd);
        free(cwd);
    }
}

// The path goes into the options first because reloadScript and executeScript both take it from
// there and not from an argument.
void ScriptControls::loadScript(const string_t& filename) {
    filename_set(deps.options.scriptFile, filename);
    reloadScript(true);
}

// Loads the file named in the options and brings the labels, the Auto Run box and the status into
// line with it. m_runnable is set first, since setStatus and the Auto Run choice both depend on
// it.
void ScriptControls::reloadScript(bool byUser) {
    filename_scope_t script;
    filename_copy(script.f, deps.options.scriptFile);
    m_runnable = scriptUi->loadScript(script.f);
    // The file's name stands in when the script gives no name or could not be parsed.
    ui->labelName->setText(
        widget_qstring(string_not_empty(scriptUi->scriptName()) ? scriptUi->scriptName() : filename_name(script.f)));
    if (string_not_empty(scriptUi->scriptDescription())) {
        ui->labelDescription->setText(widget_qstring(scriptUi->scriptDescription()));
        ui->labelDescription->show();
    } else {
        ui->labelDescription->clear();
        ui->labelDescription->hide();
    }
    // A script loaded without a user action offers Auto Run but leaves it
    // to the user to switch on: it has not been looked at.
    if (m_runnable && scriptUi->isAutorun()) {
        // Ticked at once when the user picked the script, so the next photo taken runs it.
        ui->checkboxAutoRun->setChecked(byUser);
        ui->checkboxAutoRun->show();
    } else {
        // Cleared as well as hidden, because handlePhotoTaken looks at the tick and not at whether
        // the box is visible.
        ui->checkboxAutoRun->setChecked(false);
        ui->checkboxAutoRun->hide();
    }
    // No description block: the script cannot run, and says so.
    setStatus(m_runnable ? STATUS_Ready : STATUS_Error);
}

// The empty name marks a plain run as opposed to an action. The selected photo may be null, and
// the script then gets no photo key.
void ScriptControls::runScript() {
    GUIApplication* app = deps.app;
    executeScript(string_empty(), app ? app->actions().selectedPhoto() : nullptr);
}

void ScriptControls::actionTriggered(const string_t& name) {
    GUIApplication* app = deps.app;
    executeScript(name, app ? app->actions().selectedPhoto() : nullptr);
}

void ScriptControls::stopScript() {
    // The thread is looked up inside the scope and the scope is closed before Python is acquired,
    // so the two are not held at the same time. python_stop runs just when there is a running
    // thread to stop.
    bool running = false;
    {
        appscope_t scope;
        running = thread_is_running(scope.logic().script_thread);
    }
    if (running) {
        pythonhandle_t python;
        python_acquire(python);
        python_stop(python);
        python_release(python);
    }
    setStatus(STATUS_Stopping);
}

// Photos with the origin "api" do not start a run. The new photo is passed on directly, not the
// one selected in the grid.
void ScriptControls::handlePhotoTaken(gridphoto_t* photo) {
    if (!photo || !ui->checkboxAutoRun->isChecked() || string_eq_cstr(photo->info.origin, "api")) return;
    executeScript(string_empty(), photo);
}

// Collects the arguments and hands them to startScript. An action "Sort" on a photo with key "k1"
// gives argv {"Sort", "k1"}; a plain run gives {"k1"}, and with no photo either, argv is empty.
void ScriptControls::executeScript(const string_t& name, gridphoto_t* photo) {
    if (!m_runnable) return;
    stringarray_t argv;
    stringarray_t locals;
    stringarray_init(argv);
    stringarray_init(locals);
    if (string_not_empty(name)) stringarray_append(argv, name);
    if (photo) stringarray_append(argv, photo->info.key);
    string_scope_t value;
    for (ScriptParameterWidget* w : scriptUi->parameters()) {
        // A parameter switched off is left out altogether, so the script sees no entry for it
        // rather than an empty one.
        if (!w->isParameterEnabled()) continue;
        zw_ASSERT_MSG(string_not_empty(w->parameterName()), "parameter name not empty");
        // An unnamed parameter is skipped here even where the assertion lets the code go on.
        if (string_is_empty(w->parameterName())) continue;
        w->parameterValue(value);
        // The list is flat, names and values taking turns, as in {"Steps", "20", "Scale", "7.5"}.
        // The two appends belong together, since startScript checks that the count is even.
        stringarray_append(locals, w->parameterName());
        stringarray_append(locals, value);
    }
    filename_scope_t script;
    filename_copy(script.f, deps.options.scriptFile);
    startScript(script.f, argv, locals);
    stringarray_term(locals);
    stringarray_term(argv);
}

// Starts the Python thread and sends it a request with the script path, argv and locals. The
// outcome comes back later as a message to handleMessage, so this method does not wait for the
// script.
void ScriptControls::startScript(const filename_t& script, const stringarray_t& argv, const stringarray_t& locals) {
    zw_ASSERT(m_runnable);
    zw_ASSERT_MSG(stringarray_size(locals) % 2 == 0, "locals come in pairs");
    u32 thread_node = 0;
    {
        // Only the node id is taken out of the scope, and the message is then sent by id. An id of
        // 0 is treated as no thread.
        appscope_t scope;
        thread_node = msgnode_id(applogic_start_python_thread(scope.logic()));
    }
    // Held until the send is over, because msg is made by the shared builder.
    msgbuilder_lock(builder);
    msg_t* msg = nullptr;
    // Each step runs only if the one before it succeeded, so a failure anywhere leaves sent false
    // and no half-built message goes out.
    const bool sent = thread_node != 0 && msgbuilder_begin(builder, u16(PYTHONMSG_RunScript), MSGDATATYPE_Object) &&
                      msgbuilder_add_str(builder, u16(PYTHONMSGKEY_Script), filename_path(script)) &&
                      msgbuilder_add_astr(builder, u16(PYTHONMSGKEY_Argv), argv) &&
                      msgbuilder_add_astr(builder, u16(PYTHONMSGKEY_Locals), locals) && msgbuilder_end(builder, &msg) &&
                      msg && msgnode_send_request(node, thread_node, 0, msg);
    msgbuilder_unlock(builder);
    // The status stays as it was, so the buttons do not change and the user can try again.
    if (!sent) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to start script execution");
        return;
    }
    // Disables Run and enables Stop until a reply changes the status.
    setStatus(STATUS_Running);
}

// Receives what is sent to the panel's node; userctx is the pointer given to msgnode_attach.
void ScriptControls::handleMessage(msgnode_t&, msg_t* msg, void* userctx) {
    auto* self = static_cast<ScriptControls*>(userctx);
    zw_ASSERT(self != nullptr);
    zw_ASSERT(msg != nullptr);
    if (!self || !msg) return;
    // The reply carries the same id as the request. A nack shows as Error and any other reply as
    // Finished, and both offer Run again.
    if (msg_id(msg) == PYTHONMSG_RunScript) {
        self->setStatus(msg_is_nack(msg) ? STATUS_Error : STATUS_Finished);
        return;
    }
    zw_ASSERT_MSG(false, "unexpected message for the script panel");
    self->setStatus(STATUS_Error);
}

}  // namespace zw
