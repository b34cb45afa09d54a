// The options dialog.
#include "zw/gui/dialogs/options.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include "ui_options.h"
#include "zw/gui/application.h"
#include "zw/app/appconstants.h"
#include "zw/app/appcontext.h"
#include "zw/app/applogic.h"
#include "zw/app/lrplugin.h"
#include "zw/app/options.h"
#include "zw/app/platform.h"
#include "zw/camera/camera.h"
#include "zw/camera/photo.h"
#include "zw/core/debug.h"
#include "zw/core/filesys.h"
#include "zw/core/vcard.h"

namespace zw {

namespace {

QString tr_options(const char* text) { return QCoreApplication::translate("OptionsDialog", text); }

const string_t& text_or(const string_t& text, const string_t& fallback) {
    return string_not_empty(text) ? text : fallback;
}

// The working directory while a chooser runs: remembered, then restored, as
// a native chooser may move it.
struct current_directory_keeper_t {
    directory_scope_t saved;
    current_directory_keeper_t() { directory_set_known(saved, DIRECTORYTYPE_Current); }
    ~current_directory_keeper_t() {
        if (directory_not_empty(saved)) filesys_set_current(directory_path(saved));
    }
    current_directory_keeper_t(const current_directory_keeper_t&) = delete;
    current_directory_keeper_t& operator=(const current_directory_keeper_t&) = delete;
};

// Shows a label's tooltip, the whole text, as far as it fits the label, cut
// in the middle; again whenever the label is shown or resized. A hidden
// label (on a tab not shown) has no width of its own yet: it holds the whole
// text until shown.
void elide_to_tooltip(QLabel* label) {
    const QString full = label->toolTip();
    if (full.isEmpty()) return;
    label->setText(label->isVisible()
                       ? label->fontMetrics().elidedText(full, Qt::ElideMiddle, label->contentsRect().width())
                       : full);
}

class elide_on_resize_t : public QObject {
public:
    explicit elide_on_resize_t(QLabel* label) : QObject(label) { label->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            elide_to_tooltip(static_cast<QLabel*>(watched));
        return false;
    }
};

}  // namespace

OptionsDialog::OptionsDialog(const guideps_t& deps, QWidget* parent)
    : Dialog(parent, "Options"), ui(new Ui::OptionsDialog), deps(deps) {
    options_init(defaults);
    const appconstants_t& constants = appconstants_get();
    ui->setupUi(this);
    setWindowTitle(tr_options("%1 Options").arg(qstring_from_string(constants.product_name)));
    ui->tabs->setCurrentIndex(0);
    ui->buttonOK->setDefault(true);
    connect(ui->buttonOK, &QPushButton::clicked, this, &OptionsDialog::accept);
    connect(ui->buttonCancel, &QPushButton::clicked, this, &OptionsDialog::reject);

    zw_ASSERT(deps.app != nullptr);  // GUI mode runs
    ui->tabs->setCurrentIndex(0);

    const QString docs = qstring_from_string(constants.docs_url).toHtmlEscaped();
    ui->label_DocsWebsite->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(docs));
    // The preview is made of outside text (session names, barcodes, camera
    // names): never read as markup.
    ui->labelFilenamePreview->setTextFormat(Qt::PlainText);
    // A long session name or barcode makes a long preview: it takes the
    // width the form has, never sets it, and is cut to fit.
    ui->labelFilenamePreview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    new elide_on_resize_t(ui->labelFilenamePreview);

    // The Lightroom endpoints are not for the user to edit, but they still go
    // through the form so that Apply writes back what show read.
    ui->label_lightroomServerEndpoint->hide();
    ui->text_lightroomServerEndpoint->hide();
    ui->label_lightroomPublisherEndpoint->hide();
    ui->text_lightroomPublisherEndpoint->hide();

    connect(ui->buttonResetOptions, &QPushButton::clicked, this, &OptionsDialog::handleReset);
    connect(ui->buttonApply, &QPushButton::clicked, this, &OptionsDialog::handleApply);
    connect(ui->buttonSelectPhotoPath, &QPushButton::clicked, this, &OptionsDialog::handleSelectPhotoPath);
    connect(ui->buttonSelectCustomEditor, &QPushButton::clicked, this, &OptionsDialog::handleSelectCustomEditor);
    connect(ui->radioEditorDefault, &QRadioButton::toggled, this, &OptionsDialog::handleEditor);
    connect(ui->check_useCustomEditor, &QRadioButton::toggled, this, &OptionsDialog::handleEditor);
    connect(ui->text_filenameExpression, &QLineEdit::textChanged, this, &OptionsDialog::handleFilenameExpression);
    connect(ui->text_filenameValidation, &QLineEdit::textChanged, this, &OptionsDialog::handleFilenameValidation);
    connect(ui->buttonInstallLightroomPlugin, &QPushButton::clicked, this,
            &OptionsDialog::handleInstallLightroomPlugin);
    // Photos arrive while the dialog is open: the preview names the next one.
    connect(deps.app, &GUIApplication::tick, this, &OptionsDialog::followNumbering);
}

OptionsDialog::~OptionsDialog() {
    delete ui;
    options_term(defaults);
}

void OptionsDialog::populateOptions() {
    resetPending = false;
    fillForm(deps.options);
}

void OptionsDialog::fillForm(const options_t& o) {
    ui->text_photoPath->setText(qstring_from_directory(o.photoPath));
    ui->text_filenameExpression->setText(qstring_from_string(o.filenameExpression));
    ui->text_filenameValidation->setText(qstring_from_string(o.filenameValidation));
    ui->text_customEditor->setText(qstring_from_string(o.customEditor));
    ui->text_apiServerEndpoint->setText(qstring_from_string(o.apiServerEndpoint));
    ui->text_apiPublisherEndpoint->setText(qstring_from_string(o.apiPublisherEndpoint));
    ui->text_lightroomServerEndpoint->setText(qstring_from_string(o.lightroomServerEndpoint));
    ui->text_lightroomPublisherEndpoint->setText(qstring_from_string(o.lightroomPublisherEndpoint));

    ui->check_autoLoadScript->setChecked(o.autoLoadScript);
    // The pair shows the stored choice either way.
    if (o.useCustomEditor)
        ui->check_useCustomEditor->setChecked(true);
    else
        ui->radioEditorDefault->setChecked(true);
    ui->check_enableAPI->setChecked(o.enableAPI);
    ui->check_apiLiveviewConsumer->setChecked(o.apiLiveviewConsumer);
    ui->check_enableLightroomPlugin->setChecked(o.enableLightroomPlugin);
    ui->check_checkForUpdates->setChecked(o.checkForUpdates);
    ui->check_persistPhotos->setChecked(o.persistPhotos);
    ui->check_startMinimised->setChecked(o.startMinimised);
    ui->check_allowShutdownFromLightroom->setChecked(o.allowShutdownFromLightroom);
    ui->check_validateFilenames->setChecked(o.validateFilenames);
    handleEditor(ui->check_useCustomEditor->isChecked());
    // Refreshed even when the texts did not change (and so sent no signal).
    handleFilenameExpression(ui->text_filenameExpression->text());
    handleFilenameValidation(ui->text_filenameValidation->text());
}

void OptionsDialog::show() {
    populateOptions();
    // Opens within the screen's free area, whatever size it had last time.
    if (const QScreen* screen = this->screen()) {
        const QSize room = screen->availableGeometry().size();
        if (width() > room.width() || height() > room.height())
            resize(qMin(width(), room.width()), qMin(height(), room.height()));
    }
    QDialog::show();
}

void OptionsDialog::accept() {
    handleApply();
    QDialog::accept();
}

void OptionsDialog::handleReset() {
    const QMessageBox::StandardButton answer = QMessageBox::warning(
        this, tr_options("Reset All Options"), tr_options("This will reset all options to their default values."),
        QMessageBox::Reset | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer != QMessageBox::Reset) return;
    // Only the form takes the defaults: Cancel keeps every option as it is.
    options_set_defaults(defaults);
    string_copy(defaults.customEditor, deps.options.customEditor);  // has no default
    resetPending = true;
    fillForm(defaults);
}

void OptionsDialog::handleApply() {
    options_t& o = deps.options;
    // After Reset every option that has a default takes it, those not on the
    // form too; the form's then go in as shown. The editor has no default.
    if (resetPending) {
        options_set_defaults(o);
        resetPending = false;
    }
    // As typed: every service reports its own failure when it uses them.
    string_from_qstring(o.filenameExpression, ui->text_filenameExpression->text());
    string_from_qstring(o.filenameValidation, ui->text_filenameValidation->text());
    string_from_qstring(o.customEditor, ui->text_customEditor->text());
    string_from_qstring(o.apiServerEndpoint, ui->text_apiServerEndpoint->text());
    string_from_qstring(o.apiPublisherEndpoint, ui->text_apiPublisherEndpoint->text());
    string_from_qstring(o.lightroomServerEndpoint, ui->text_lightroomServerEndpoint->text());
    string_from_qstring(o.lightroomPublisherEndpoint, ui->text_lightroomPublisherEndpoint->text());
    directory_from_qstring(o.photoPath, ui->text_photoPath->text());
    o.autoLoadScript = ui->check_autoLoadScript->isChecked();
    o.useCustomEditor = ui->check_useCustomEditor->isChecked();
    o.enableAPI = ui->check_enableAPI->isChecked();
    o.apiLiveviewConsumer = ui->check_apiLiveviewConsumer->isChecked();
    o.enableLightroomPlugin = ui->check_enableLightroomPlugin->isChecked();
    o.checkForUpdates = ui->check_checkForUpdates->isChecked();
    o.persistPhotos = ui->check_persistPhotos->isChecked();
    o.startMinimised = ui->check_startMinimised->isChecked();
    o.allowShutdownFromLightroom = ui->check_allowShutdownFromLightroom->isChecked();
    o.validateFilenames = ui->check_validateFilenames->isChecked();
    // Pushed, then saved at once: nothing is left for the tick to save.
    options_notify_changed(o);
    options_save(o);
}

void OptionsDialog::handleSelectPhotoPath() {
    current_directory_keeper_t keeper;
    const QString chosen = QFileDialog::getExistingDirectory(
        this, tr_options("Select the folder to use when saving downloaded photos"), ui->text_photoPath->text(),
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (!chosen.isEmpty()) ui->text_photoPath->setText(chosen);
}

void OptionsDialog::handleSelectCustomEditor() {
    current_directory_keeper_t keeper;
    directory_scope_t start;
    {
        filename_scope_t editor;
        filename_set(editor, deps.options.customEditor);
        directory_copy(start, filename_directory(editor));
    }
    if (!directory_not_empty(start) || !filesys_exists_path(directory_path(start)))
        directory_set_known(start, DIRECTORYTYPE_ProgramFiles);
    const QString chosen =
        QFileDialog::getOpenFileName(this, tr_options("Select the external editor"), qstring_from_directory(start));
    if (chosen.isEmpty()) return;
    filename_scope_t file;
    filename_from_qstring(file, chosen);
    ui->text_customEditor->setText(qstring_from_filename(file));
}

void OptionsDialog::handleEditor(bool) {
    const bool custom = ui->check_useCustomEditor->isChecked();
    ui->text_customEditor->setEnabled(custom);
    ui->buttonSelectCustomEditor->setEnabled(custom);
}

void OptionsDialog::handleFilenameExpression(const QString& text) {
    GUIApplication* app = deps.app;
    string_scope_t expression;
    string_from_qstring(expression, text);

    // A sample camera when none is selected.
    const string_t* cameraName = &zw_STR("Nikon D7000");
    const string_t* serial = &zw_STR("00123400");
    const string_t* group = &zw_STR("");
    if (gridcamera_t* camera = app->actions().selectedCamera()) {
        const camerametadata_t& metadata = camerametadatarecord_get(camera->camera.metadata);
        cameraName = &camerametadata_name(metadata);
        serial = &camera->camera.serial;
        group = &camerametadata_group(metadata);
    }

    const options_t& o = shownOptions();
    // The numbers the cameras give the next photo, not those of the record
    // when the dialog opened: photos may land while it is open.
    applogic_next_numbers(deps.options, previewSequence, previewBatch);
    const string_t& barcode = text_or(o.barcode, zw_STR("barcode"));
    vcard_t vcard;
    vcard_init(vcard);
    vcard_parse(vcard, barcode);
    string_scope_t name;
    photo_compute_name(name, expression, o.applicationName, text_or(o.sessionName, zw_STR("session")),
                       text_or(o.uniqueTag, zw_STR("unique")), barcode, *cameraName, *serial, *group,
                       zw_STR("DSC_0001.JPG"), zw_STR(".jpg"), o.sessionNum, previewSequence, previewBatch, vcard);
    vcard_term(vcard);
    ui->labelFilenamePreview->setToolTip(qstring_from_string(name));
    elide_to_tooltip(ui->labelFilenamePreview);
}

void OptionsDialog::followNumbering() {
    if (!isVisible()) return;
    u32 sequence = 0, batch = 0;
    applogic_next_numbers(deps.options, sequence, batch);
    if (sequence != previewSequence || batch != previewBatch)
        handleFilenameExpression(ui->text_filenameExpression->text());
}

void OptionsDialog::handleFilenameValidation(const QString& text) {
    const char* status = "Regular expression is empty";
    if (!text.isEmpty()) {
        string_scope_t pattern;
        string_from_qstring(pattern, text);
        status =
            applogic_check_filename_regex(pattern) ? "Regular expression is valid" : "Regular expression is invalid";
    }
    ui->labelFilenameValidationStatus->setText(tr_options(status));
}

void OptionsDialog::handleInstallLightroomPlugin() {
    if (lrplugin_install()) {
        QMessageBox::information(
            this, tr_options("Lightroom plugin installed"),
            tr_options(
                "The plugin has been installed into Lightroom.\nPlease restart Lightroom for this to take effect."),
            QMessageBox::Close);
    } else {
        QMessageBox::warning(
            this, tr_options("Failed to install Lightroom plugin"),
            tr_options(
                "Unable to install plugin files into Lightroom.\nFor help with this issue, please contact support."),
            QMessageBox::Close);
    }
}

}  // namespace zw
