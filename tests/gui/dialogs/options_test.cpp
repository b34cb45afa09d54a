// The options dialog against the live options record and its options file
// (read back with Python's json), driven through its form while shown.
#include <unistd.h>

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <filesystem>
#include <map>

#include "gui_fixture.h"
#include "screen_support.h"
#include "zw/app/applogic.h"
#include "zw/app/externalapi.h"
#include "zw/camera/cameracontext.h"
#include "zw/gui/dialogs/options.h"
#include "zw/gui/mainwindow.h"
#include "zw/app/options.h"

using namespace zw;

namespace {

// The sixteen texts and flags of the dialog besides the photo folder and the
// editor choice, which have their own controls' logic.
struct TextField {
    const char* control;
    const char* key;
    string_t options_t::*member;
};
struct FlagField {
    const char* control;
    const char* key;
    bool options_t::*member;
};

const TextField TEXTS[] = {
    {"text_filenameExpression", "filenameExpression", &options_t::filenameExpression},
    {"text_filenameValidation", "filenameValidation", &options_t::filenameValidation},
    {"text_customEditor", "customEditor", &options_t::customEditor},
    {"text_apiServerEndpoint", "apiServerEndpoint", &options_t::apiServerEndpoint},
    {"text_apiPublisherEndpoint", "apiPublisherEndpoint", &options_t::apiPublisherEndpoint},
    {"text_lightroomServerEndpoint", "lightroomServerEndpoint", &options_t::lightroomServerEndpoint},
    {"text_lightroomPublisherEndpoint", "lightroomPublisherEndpoint", &options_t::lightroomPublisherEndpoint},
};
const FlagField FLAGS[] = {
    {"check_useCustomEditor", "useCustomEditor", &options_t::useCustomEditor},
    {"check_autoLoadScript", "autoLoadScript", &options_t::autoLoadScript},
    {"check_enableAPI", "enableAPI", &options_t::enableAPI},
    {"check_apiLiveviewConsumer", "apiLiveviewConsumer", &options_t::apiLiveviewConsumer},
    {"check_enableLightroomPlugin", "enableLightroomPlugin", &options_t::enableLightroomPlugin},
    {"check_checkForUpdates", "checkForUpdates", &options_t::checkForUpdates},
    {"check_persistPhotos", "persistPhotos", &options_t::persistPhotos},
    {"check_startMinimised", "startMinimised", &options_t::startMinimised},
    {"check_allowShutdownFromLightroom", "allowShutdownFromLightroom", &options_t::allowShutdownFromLightroom},
    {"check_validateFilenames", "validateFilenames", &options_t::validateFilenames},
};

// The dialog's eighteen values: what is typed or stored, by option key.
struct Values {
    std::string photoPath;
    std::map<std::string, std::string> texts;
    std::map<std::string, bool> flags;
};

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class OptionsTest : public apptest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        dialog = new OptionsDialog(zw::gui_deps(app), nullptr);
    }
    void TearDown() override {
        delete dialog;
        GuiTest::TearDown();
    }

    options_t& options() { return ctx->options; }
    std::string optionsFile() { return filename_cstr(options().optionsFile); }

    template <typename T>
    T* child(const char* name) {
        T* w = dialog->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QLineEdit* edit(const char* name) { return child<QLineEdit>(name); }
    QAbstractButton* box(const char* name) { return child<QAbstractButton>(name); }
    std::string text(const char* name) { return edit(name)->text().toStdString(); }
    std::string label(const char* name) { return child<QLabel>(name)->text().toStdString(); }
    void click(const char* name) { QTest::mouseClick(child<QPushButton>(name), Qt::LeftButton); }

    void store(const Values& v) {
        directory_set(options().photoPath, string_scope_t(v.photoPath.c_str()));
        for (const TextField& f : TEXTS) string_copy_cstr(options().*f.member, v.texts.at(f.key).c_str());
        for (const FlagField& f : FLAGS) options().*f.member = v.flags.at(f.key);
    }
    void type(const Values& v) {
        edit("text_photoPath")->setText(QString::fromStdString(v.photoPath));
        for (const TextField& f : TEXTS) edit(f.control)->setText(QString::fromStdString(v.texts.at(f.key)));
        for (const FlagField& f : FLAGS) {
            // The editor pair: checking one radio unchecks the other.
            if (std::string(f.key) == "useCustomEditor" && !v.flags.at(f.key))
                box("radioEditorDefault")->setChecked(true);
            else
                box(f.control)->setChecked(v.flags.at(f.key));
        }
    }
    // The form against v, as shown.
    void expectShown(const Values& v) {
        EXPECT_EQ(text("text_photoPath"), v.photoPath);
        for (const TextField& f : TEXTS) EXPECT_EQ(text(f.control), v.texts.at(f.key)) << f.key;
        for (const FlagField& f : FLAGS) EXPECT_EQ(box(f.control)->isChecked(), v.flags.at(f.key)) << f.key;
        EXPECT_NE(box("radioEditorDefault")->isChecked(), v.flags.at("useCustomEditor"));
    }
    void expectStored(const Values& v) {
        EXPECT_STREQ(directory_cstr(options().photoPath), v.photoPath.c_str());
        for (const TextField& f : TEXTS)
            EXPECT_EQ(std::string(string_cstr(options().*f.member), string_length(options().*f.member)),
                      v.texts.at(f.key))
                << f.key;
        for (const FlagField& f : FLAGS) EXPECT_EQ(options().*f.member, v.flags.at(f.key)) << f.key;
    }
    // The options file as Python reads it.
    void expectSaved(const Values& v) {
        std::string keys = "'photoPath'";
        std::string want = hex(v.photoPath) + "\n";
        for (const TextField& f : TEXTS) {
            keys += std::string(",'") + f.key + "'";
            want += hex(v.texts.at(f.key)) + "\n";
        }
        for (const FlagField& f : FLAGS) {
            keys += std::string(",'") + f.key + "'";
            want += hex(v.flags.at(f.key) ? "True" : "False") + "\n";
        }
        EXPECT_EQ(apptest::python_json(optionsFile(), "'\\n'.join(str(d[k]).encode().hex() for k in [" + keys + "])"),
                  want);
    }

    static Values uniform(const std::string& prefix, bool flag) {
        Values v;
        v.photoPath = "/photos/" + prefix;
        for (const TextField& f : TEXTS) v.texts[f.key] = prefix + f.key;
        for (const FlagField& f : FLAGS) v.flags[f.key] = flag;
        return v;
    }

    static bool optionsChanged(u32 events) { return (events & APPEVENT_OptionsChanged) != 0; }
    // Ticks until a tick finds the options as the last one left them (the
    // first tick starts the camera thread, which pushes the options again).
    void settle() {
        int ticks = 0;
        while (optionsChanged(tick()) && ticks < 10) ++ticks;
        ASSERT_LT(ticks, 10);
    }

    OptionsDialog* dialog = nullptr;
};

// The form as built, before the first show.
TEST_F(OptionsTest, Form) {
    EXPECT_EQ(dialog->windowTitle(), "Pelloro 5 Options");
    EXPECT_TRUE(dialog->isModal());
    QTabWidget* tabs = child<QTabWidget>("tabs");
    std::vector<std::string> titles;
    for (int i = 0; i < tabs->count(); ++i) titles.push_back(tabs->tabText(i).toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"General", "Name Policy", "External API", "Lightroom", "Validation"}));
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_TRUE(child<QPushButton>("buttonOK")->isDefault());
    EXPECT_EQ(text("text_filenameExpression"), "[A]_Camera[N]_Photo[S]");
    EXPECT_EQ(label("labelFilenamePreview"), "Group1_Camera0_Photo1.jpg");
    EXPECT_EQ(label("labelFilenameValidationStatus"), "Disabled");
    EXPECT_TRUE(box("radioEditorDefault")->isChecked());
    // The Lightroom endpoints are hidden; their labels too.
    for (const char* name : {"label_lightroomServerEndpoint", "text_lightroomServerEndpoint",
                             "label_lightroomPublisherEndpoint", "text_lightroomPublisherEndpoint"})
        EXPECT_TRUE(child<QWidget>(name)->isHidden()) << name;
    // Our own addresses are links; the preview of outside text never is.
    struct link_case {
        const char* name;
        const char* address;
    };
    for (const link_case& c : {link_case{"label_DocsWebsite", "https://pelloro.zellwin.example/docs"},
                               link_case{"label_46", "https://pelloro.zellwin.example/docs/lightroom_plug-in.html"}}) {
        QLabel* l = child<QLabel>(c.name);
        EXPECT_EQ(l->text().toStdString(), std::string("<a href=\"") + c.address + "\">" + c.address + "</a>");
        EXPECT_EQ(l->textFormat(), Qt::RichText);
        EXPECT_TRUE(l->openExternalLinks());
    }
    EXPECT_EQ(child<QLabel>("labelFilenamePreview")->textFormat(), Qt::PlainText);
}

// Two rounds, each from stored values to typed ones: show fills every
// control, the form is the working copy until Apply, Apply writes all
// eighteen back (the endpoints and paths as typed, the folder normalised),
// saves and notifies, and the next show shows what was stored. The first
// round types long texts in several scripts with spaces kept; the second
// empties everything (an empty expression is saved as the default one).
TEST_F(OptionsTest, ShowApplyAndShowAgain) {
    const std::string tmp = zwtest::make_temp_dir("photos");
    Values rich = uniform("\u0424\u043e\u0442\u043e ", true);
    rich.photoPath = tmp + "/\u5199\u771f Fotos/./sub/../";
    rich.texts["filenameExpression"] = "[N]_\u00dcn\u00ef_[S]";
    rich.texts["filenameValidation"] = "PEP_[0-9]+ ";
    rich.texts["customEditor"] = "  /opt/\u0440\u0435\u0434\u0430\u043a\u0442\u043e\u0440/ed  ";
    rich.texts["apiServerEndpoint"] = "tcp://*:99999";
    rich.texts["apiPublisherEndpoint"] = std::string(10000, 'x');
    rich.flags["enableAPI"] = rich.flags["enableLightroomPlugin"] = false;
    Values richStored = rich;
    richStored.photoPath = tmp + "/\u5199\u771f Fotos";

    Values empty = uniform("", false);
    empty.photoPath = "";
    for (auto& [key, value] : empty.texts) value.clear();
    Values emptyStored = empty;
    emptyStored.texts["filenameExpression"] = "PEP_[S]";

    struct round_case {
        const char* name;
        Values typed;
        Values stored;
    };
    for (const round_case& c : {round_case{"rich", rich, richStored}, round_case{"empty", empty, emptyStored}}) {
        SCOPED_TRACE(c.name);
        Values before = uniform("before-", !c.typed.flags.at("autoLoadScript"));
        before.texts["lightroomServerEndpoint"] = "tcp://127.0.0.1:99998 \u00e9\t<i>";
        store(before);
        options().apiAllowRemoteClients = true;
        dialog->show();
        ASSERT_TRUE(dialog->isVisible());
        expectShown(before);

        type(c.typed);
        expectStored(before);  // nothing reaches the record before Apply
        settle();
        const version_t version = options().changeVersion;
        click("buttonApply");
        EXPECT_TRUE(dialog->isVisible());
        expectStored(c.stored);
        expectSaved(c.stored);
        EXPECT_NE(options().changeVersion.revision, version.revision);
        EXPECT_TRUE(optionsChanged(tick()));
        EXPECT_TRUE(options().apiAllowRemoteClients);  // not on the form: kept

        dialog->hide();
        dialog->show();
        expectShown(c.stored);
        dialog->hide();
    }
}

// The hidden Lightroom endpoints, untouched, come back byte for byte.
TEST_F(OptionsTest, HiddenEndpointsPassThrough) {
    const std::string server = "tcp://127.0.0.1:99997 \u00e9\t\u5199 <b>x</b>";
    const std::string publisher = std::string(10000, 'p') + "\u0444";
    string_copy_cstr(options().lightroomServerEndpoint, server.c_str());
    string_copy_cstr(options().lightroomPublisherEndpoint, publisher.c_str());
    dialog->show();
    click("buttonApply");
    EXPECT_EQ(std::string(string_cstr(options().lightroomServerEndpoint)), server);
    EXPECT_EQ(std::string(string_cstr(options().lightroomPublisherEndpoint)), publisher);
    dialog->hide();
}

// OK commits like Apply and hides; Cancel and Escape hide and write nothing,
// and the next show discards their edits.
TEST_F(OptionsTest, OkCancelEscape) {
    struct close_case {
        const char* name;
        std::function<void()> close;
        bool writes;
        QDialog::DialogCode result;
    };
    const close_case cases[] = {
        {"OK", [this] { click("buttonOK"); }, true, QDialog::Accepted},
        {"Cancel", [this] { click("buttonCancel"); }, false, QDialog::Rejected},
        {"Escape", [this] { QTest::keyClick(dialog, Qt::Key_Escape); }, false, QDialog::Rejected},
    };
    for (const close_case& c : cases) {
        SCOPED_TRACE(c.name);
        string_copy_cstr(options().sessionName, "kept");
        string_copy_cstr(options().filenameExpression, "old_[S]");
        options().persistPhotos = false;
        std::filesystem::remove(optionsFile());
        const version_t version = options().changeVersion;
        dialog->show();
        edit("text_filenameExpression")->setText("new_[S]");
        box("check_persistPhotos")->setChecked(true);
        c.close();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), c.result);
        EXPECT_STREQ(string_cstr(options().filenameExpression), c.writes ? "new_[S]" : "old_[S]");
        EXPECT_EQ(options().persistPhotos, c.writes);
        EXPECT_EQ(std::filesystem::exists(optionsFile()), c.writes);
        EXPECT_EQ(options().changeVersion.revision != version.revision, c.writes);
        EXPECT_STREQ(string_cstr(options().sessionName), "kept");
        dialog->show();
        EXPECT_EQ(text("text_filenameExpression"), string_cstr(options().filenameExpression));
        EXPECT_EQ(box("check_persistPhotos")->isChecked(), options().persistPhotos);
        dialog->hide();
    }
}

// Reset asks first (Cancel the default) and fills the form with the
// defaults, the stored editor kept (it has none). Cancel after it leaves the
// record, the file and the services as they were; Reset then OK gives every
// option of the record its default (those not on the form too), saves them,
// and the services follow.
TEST_F(OptionsTest, ResetTakesEffectOnlyWithApplyOrOk) {
    // The defaults as a fresh record saves them.
    const std::string defaultsFile = zwtest::make_temp_dir("defaults") + "/defaults.json";
    {
        options_t fresh;
        options_init(fresh);
        options_set_defaults(fresh);
        filename_set(fresh.optionsFile, string_scope_t(defaultsFile.c_str()));
        options_save(fresh);
        options_term(fresh);
    }
    Values custom = uniform("changed-", true);
    // The External API stays on the fixture's free loopback ports.
    custom.texts["apiServerEndpoint"] = string_cstr(options().apiServerEndpoint);
    custom.texts["apiPublisherEndpoint"] = string_cstr(options().apiPublisherEndpoint);
    custom.texts["filenameExpression"] = "Studio_[S]";
    custom.texts["customEditor"] = "/opt/editor/ed";
    custom.flags["enableLightroomPlugin"] = false;
    store(custom);
    string_copy_cstr(options().sessionName, "session 7");
    options().apiAllowRemoteClients = true;
    options_save(options());
    settle();
    ASSERT_TRUE(externalapi_is_open(ctx->externalapi));
    const std::string saved = zwtest::read_file_string(optionsFile());

    std::string title, message;
    QMessageBox::StandardButtons buttons;
    bool cancelIsDefault = false;
    auto answer = [&](QMessageBox::StandardButton which) {
        answerModal<QMessageBox>([&, which](QMessageBox* b) {
            title = b->windowTitle().toStdString();
            message = b->text().toStdString();
            buttons = b->standardButtons();
            cancelIsDefault = b->defaultButton() == b->button(QMessageBox::Cancel);
            QTest::mouseClick(b->button(which), Qt::LeftButton);
        });
        click("buttonResetOptions");
    };
    const auto unchanged = [&] {
        expectStored(custom);
        EXPECT_STREQ(string_cstr(options().sessionName), "session 7");
        EXPECT_TRUE(options().apiAllowRemoteClients);
        EXPECT_EQ(zwtest::read_file_string(optionsFile()), saved);
        settle();
        EXPECT_TRUE(externalapi_is_open(ctx->externalapi));
    };

    dialog->show();
    answer(QMessageBox::Cancel);
    EXPECT_EQ(title, "Reset All Options");
    EXPECT_EQ(message, "This will reset all options to their default values.");
    EXPECT_EQ(buttons, QMessageBox::Reset | QMessageBox::Cancel);
    EXPECT_TRUE(cancelIsDefault);
    expectShown(custom);
    unchanged();

    // Reset, then Cancel or Escape: the form showed the defaults, nothing else
    // changed; the next show has the stored values again.
    const std::function<void()> closes[] = {[this] { click("buttonCancel"); },
                                            [this] { QTest::keyClick(dialog, Qt::Key_Escape); }};
    for (const auto& close : closes) {
        if (!dialog->isVisible()) dialog->show();
        answer(QMessageBox::Reset);
        EXPECT_TRUE(box("radioEditorDefault")->isChecked());
        EXPECT_EQ(text("text_customEditor"), "/opt/editor/ed");
        EXPECT_FALSE(edit("text_customEditor")->isEnabled());
        EXPECT_FALSE(child<QPushButton>("buttonSelectCustomEditor")->isEnabled());
        EXPECT_EQ(text("text_filenameExpression"), "PEP_[S]");
        EXPECT_EQ(text("text_apiServerEndpoint"), "tcp://127.0.0.1:54544");
        EXPECT_FALSE(box("check_enableAPI")->isChecked());
        EXPECT_TRUE(box("check_checkForUpdates")->isChecked());
        close();
        EXPECT_FALSE(dialog->isVisible());
        unchanged();
        dialog->show();
        expectShown(custom);
    }

    // Reset, then OK: every key as a fresh record has it but the editor.
    answer(QMessageBox::Reset);
    click("buttonOK");
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(options().apiAllowRemoteClients);
    EXPECT_STREQ(string_cstr(options().sessionName), "");
    EXPECT_STREQ(string_cstr(options().customEditor), "/opt/editor/ed");
    const std::string differing =
        apptest::python_json(optionsFile(), "sorted(k for k in set(d) | set(json.load(open('" + defaultsFile +
                                                "'))) if d.get(k) != json.load(open('" + defaultsFile + "')).get(k))");
    EXPECT_EQ(differing, "['customEditor']\n");
    settle();
    EXPECT_FALSE(externalapi_is_open(ctx->externalapi));
}

// The editor pair shows the stored choice: a checked "Use Custom Editor"
// abandoned with Cancel is gone at the next show.
TEST_F(OptionsTest, EditorChoice) {
    options().useCustomEditor = false;
    dialog->show();
    EXPECT_FALSE(edit("text_customEditor")->isEnabled());
    QTest::mouseClick(box("check_useCustomEditor"), Qt::LeftButton);
    EXPECT_TRUE(box("check_useCustomEditor")->isChecked());
    EXPECT_TRUE(edit("text_customEditor")->isEnabled());
    EXPECT_TRUE(child<QPushButton>("buttonSelectCustomEditor")->isEnabled());
    click("buttonCancel");
    dialog->show();
    EXPECT_TRUE(box("radioEditorDefault")->isChecked());
    EXPECT_FALSE(box("check_useCustomEditor")->isChecked());
    EXPECT_FALSE(edit("text_customEditor")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("buttonSelectCustomEditor")->isEnabled());
    dialog->hide();
}

// The preview of the file name: sample values stand in for empty options and
// a missing camera, a selected camera gives its own, outside text is shown
// as it is, and any barcode text, a broken vCard too, renders a name.
TEST_F(OptionsTest, Preview) {
    options().sessionNum = 3;
    options().sequenceNum = 42;
    options().batchNum = 5;
    string_copy_cstr(options().applicationName, "studio");
    gridcamera_t* camera = peerCamera("Make|Model|S-1");
    string_copy_cstr(camera->camera.serial, "SER-9");
    camerametadatarecord_set_name(camera->camera.metadata, string_scope_t("Left <i>cam</i>"));
    camerametadatarecord_set_group(camera->camera.metadata, string_scope_t("west"));

    struct preview_case {
        const char* expression;
        const char* session;
        const char* unique;
        const char* barcode;
        bool selected;
        const char* preview;
    };
    const preview_case cases[] = {
        {"[C]-[X]-[G]-end", "", "", "", false, "Nikon_D7000-00123400--end.jpg"},
        {"[N]-[U]-[Z]", "", "", "", false, "session-unique-barcode.jpg"},
        {"[N]-[U]-[Z]", "s1", "u1", "b1", false, "s1-u1-b1.jpg"},
        {"[C]-[X]-[G]", "", "", "", true, "Left_<i>cam<_i>-SER-9-west.jpg"},
        {"[A]-[O]-[I]-[S4]-[B].[E]", "", "", "", false, "studio-DSC_0001-3-0042-5.JPG"},
        {"[N]", "<b>x</b>", "", "", false, "<b>x<_b>.jpg"},
        {"[ZFN]-[Z]", "", "", "BEGIN:VCARD\nVERSION:3.0\nFN:Ann\nEND:VCARD", false, "Ann-VCARD.jpg"},
        {"", "", "", "", false, "PEP_42.jpg"},
    };
    for (const preview_case& c : cases) {
        SCOPED_TRACE(c.expression);
        string_copy_cstr(options().sessionName, c.session);
        string_copy_cstr(options().uniqueTag, c.unique);
        string_copy_cstr(options().barcode, c.barcode);
        string_copy_cstr(options().filenameExpression, c.expression);
        actions().selectCamera(c.selected ? camera : nullptr);
        dialog->show();
        EXPECT_EQ(label("labelFilenamePreview"), c.preview);
        dialog->hide();
    }

    // Broken vCards render some name without a crash.
    for (const char* barcode : {"BEGIN:VCARD\nFN", "BEGIN:VCARD\n:\n;;;\nEND:VCARD", "BEGIN:VCARD\nFN:\xff\xfe"}) {
        string_copy_cstr(options().barcode, barcode);
        string_copy_cstr(options().filenameExpression, "[Z]-[ZFN]-[Z;]");
        dialog->show();
        EXPECT_FALSE(label("labelFilenamePreview").empty()) << barcode;
        dialog->hide();
    }

    // The preview follows the selection only at the next edit or show.
    string_copy_cstr(options().filenameExpression, "[X]");
    actions().selectCamera(nullptr);
    dialog->show();
    EXPECT_EQ(label("labelFilenamePreview"), "00123400.jpg");
    actions().selectCamera(camera);
    EXPECT_EQ(label("labelFilenamePreview"), "00123400.jpg");
    edit("text_filenameExpression")->setText("[X]_");
    EXPECT_EQ(label("labelFilenamePreview"), "SER-9_.jpg");
    actions().selectCamera(nullptr);
    dialog->hide();
    dialog->show();
    EXPECT_EQ(label("labelFilenamePreview"), "00123400.jpg");
    dialog->hide();
}

// Photos land while the dialog is open: at each tick the preview names the
// next photo with the numbers it will take, the camera server's when it has
// numbered ahead of what the grid reported, without an edit or a new show.
TEST_F(OptionsTest, PreviewFollowsTheNumberingWhileOpen) {
    settle();
    string_copy_cstr(options().filenameExpression, "PEP_[S]_b[B]");
    dialog->show();
    EXPECT_EQ(label("labelFilenamePreview"), "PEP_1_b1.jpg");
    cameracontexthandle_t camera;
    cameracontext_init(camera);
    struct step_case {
        u32 cameraSequence, cameraBatch;  // the camera server's next numbers
        u32 sequence, batch;              // the record's, as the grid reported them
        const char* preview;
    };
    const step_case steps[] = {
        {26, 4, 1, 1, "PEP_26_b4.jpg"},
        {33, 5, 26, 4, "PEP_33_b5.jpg"},
        {33, 5, 40, 6, "PEP_40_b6.jpg"},
    };
    for (const step_case& c : steps) {
        SCOPED_TRACE(c.preview);
        cameracontext_set_sequence_num(camera, c.cameraSequence);
        cameracontext_set_batch_num(camera, c.cameraBatch);
        options().sequenceNum = c.sequence;
        options().batchNum = c.batch;
        Q_EMIT app->tick();
        EXPECT_EQ(label("labelFilenamePreview"), c.preview);
    }
    cameracontext_term(camera);
    dialog->hide();
}

// On a 1280 x 800 screen, a 300-character session name in the preview does
// not widen the dialog: it opens on the screen with its buttons, and the
// preview, on its tab, shows what fits and has the whole name in its
// tooltip. A short name after it shows whole.
class OptionsOnSmallScreen : public OptionsTest {
protected:
    void SetUp() override {
        screen = std::make_unique<apptest::OffscreenScreen>(1280, 800);
        OptionsTest::SetUp();
    }
    void TearDown() override {
        OptionsTest::TearDown();
        screen.reset();
    }
    std::unique_ptr<apptest::OffscreenScreen> screen;
};

TEST_F(OptionsOnSmallScreen, LongPreviewFitsTheScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(area.size(), QSize(1280, 800));
    std::string session;
    while (session.size() < 300) session += "Long session name ";
    session.resize(300);
    options().sequenceNum = 7;
    string_copy_cstr(options().filenameExpression, "[N]/[S4]");
    QLabel* preview = child<QLabel>("labelFilenamePreview");
    QTabWidget* tabs = child<QTabWidget>("tabs");
    for (const std::string& name : {session, std::string("short")}) {
        SCOPED_TRACE(name.size());
        string_copy_cstr(options().sessionName, name.c_str());
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            EXPECT_TRUE(area.contains(dialog->frameGeometry())) << i << " " << dialog->frameGeometry().width();
            for (const char* button : {"buttonOK", "buttonApply", "buttonCancel"})
                EXPECT_TRUE(area.contains(apptest::screen_rect(child<QPushButton>(button)))) << i << button;
            if (preview->isVisible()) break;
        }
        ASSERT_TRUE(preview->isVisible());
        EXPECT_TRUE(area.contains(apptest::screen_rect(preview)));
        const std::string whole = preview->toolTip().toStdString();
        ASSERT_GT(whole.size(), 9u);
        EXPECT_EQ(whole.substr(whole.size() - 9), "/0007.jpg");
        if (name.size() > 100) {
            EXPECT_EQ(whole.rfind("Long_session_name_Long_session_name_", 0), 0u) << whole;
            EXPECT_GT(whole.size(), 250u);
            EXPECT_NE(preview->text().toStdString(), whole);
            EXPECT_GT(preview->text().size(), 20);
            EXPECT_LE(preview->fontMetrics().horizontalAdvance(preview->text()), preview->contentsRect().width());
        } else {
            EXPECT_EQ(whole, "short/0007.jpg");
            EXPECT_EQ(preview->text().toStdString(), whole);
        }
        dialog->hide();
        tabs->setCurrentIndex(0);
    }
}

// The status of the validation expression, whatever the check box says; an
// expression that does not compile logs one warning.
TEST_F(OptionsTest, ValidationStatus) {
    dialog->show();
    EXPECT_EQ(label("labelFilenameValidationStatus"), "Regular expression is empty");
    struct status_case {
        std::string pattern;
        const char* status;
        int warnings;
    };
    const status_case cases[] = {
        {"PEP_[0-9]+", "Regular expression is valid", 0},
        {"(", "Regular expression is invalid", 1},
        {"(" + std::string(9999, 'a'), "Regular expression is invalid", 1},
        {std::string(10000, 'b'), "Regular expression is valid", 0},
        {"", "Regular expression is empty", 0},
    };
    for (const bool enabled : {false, true}) {
        box("check_validateFilenames")->setChecked(enabled);
        for (const status_case& c : cases) {
            SCOPED_TRACE(c.pattern.substr(0, 12));
            const size_t before = logText().size();
            edit("text_filenameValidation")->setText(QString::fromStdString(c.pattern));
            EXPECT_EQ(label("labelFilenameValidationStatus"), c.status);
            const std::string log = logText().substr(before);
            EXPECT_EQ(zwtest::count_of(log, "failed to compile filename validation regex: ("), c.warnings) << log;
            EXPECT_EQ(zwtest::count_of(log, "error: "), c.warnings) << log;
        }
    }
    dialog->hide();
}

// The folder chooser starts at the field's folder and fills the field, not
// the option; the working directory is the same afterwards even when the
// chooser moved it. Cancel changes nothing.
TEST_F(OptionsTest, PhotoFolderChooser) {
    const std::string start = zwtest::make_temp_dir("start");
    const std::string chosen = zwtest::make_temp_dir("chosen");
    const std::string elsewhere = zwtest::make_temp_dir("elsewhere");
    directory_set(options().photoPath, string_scope_t(start.c_str()));
    const std::filesystem::path cwd = std::filesystem::current_path();
    dialog->show();
    struct chooser_case {
        const char* name;
        bool accept;
        std::string field;
    };
    for (const chooser_case& c : {chooser_case{"Cancel", false, start}, chooser_case{"choose", true, chosen}}) {
        SCOPED_TRACE(c.name);
        std::string shownAt, caption;
        answerModal<QFileDialog>([&](QFileDialog* d) {
            shownAt = d->directory().absolutePath().toStdString();
            caption = d->windowTitle().toStdString();
            EXPECT_EQ(chdir(elsewhere.c_str()), 0);
            if (c.accept) {
                d->selectFile(QString::fromStdString(chosen));
                QMetaObject::invokeMethod(d, "accept");
            } else {
                d->reject();
            }
        });
        click("buttonSelectPhotoPath");
        EXPECT_EQ(shownAt, start);
        EXPECT_EQ(caption, "Select the folder to use when saving downloaded photos");
        EXPECT_EQ(text("text_photoPath"), c.field);
        EXPECT_STREQ(directory_cstr(options().photoPath), start.c_str());
        EXPECT_EQ(std::filesystem::current_path(), cwd);
    }
    click("buttonApply");
    EXPECT_STREQ(directory_cstr(options().photoPath), chosen.c_str());
    dialog->hide();
}

// The editor chooser starts in the folder of the stored editor (not the
// field's), or in the applications folder when there is none or it is gone;
// the chosen file fills the field, and the working directory is kept.
TEST_F(OptionsTest, EditorChooser) {
    const std::string bin = zwtest::make_temp_dir("bin");
    const std::string editor = bin + "/ed";
    const std::string elsewhere = zwtest::make_temp_dir("elsewhere");
    zwtest::write_file_string(editor, "#!/bin/sh\n");
    const std::filesystem::path cwd = std::filesystem::current_path();
    struct editor_case {
        std::string stored;
        const char* startsAt;
    };
    const editor_case cases[] = {
        {editor, bin.c_str()},
        {"", "/usr/bin"},
        {"/no/such/folder/ed", "/usr/bin"},
    };
    for (const editor_case& c : cases) {
        SCOPED_TRACE(c.stored);
        string_copy_cstr(options().customEditor, c.stored.c_str());
        options().useCustomEditor = true;
        dialog->show();
        edit("text_customEditor")->setText("/somewhere/else/typed");
        std::string shownAt, caption;
        answerModal<QFileDialog>([&](QFileDialog* d) {
            shownAt = d->directory().absolutePath().toStdString();
            caption = d->windowTitle().toStdString();
            EXPECT_EQ(chdir(elsewhere.c_str()), 0);
            d->selectFile(QString::fromStdString(editor));
            QMetaObject::invokeMethod(d, "accept");
        });
        click("buttonSelectCustomEditor");
        EXPECT_EQ(shownAt, c.startsAt);
        EXPECT_EQ(caption, "Select the external editor");
        EXPECT_EQ(text("text_customEditor"), editor);
        EXPECT_EQ(std::filesystem::current_path(), cwd);
        dialog->hide();
    }
}

// Installing the plug-in reports either way in a box with one Close button.
TEST_F(OptionsTest, InstallLightroomPlugin) {
    const std::string data = zwtest::make_temp_dir("xdg-data");
    const std::string blocked = data + "/a-file";
    zwtest::write_file_string(blocked, "not a folder");
    struct install_case {
        std::string dataHome;
        QMessageBox::Icon icon;
        const char* title;
        const char* text;
    };
    const install_case cases[] = {
        {data, QMessageBox::Information, "Lightroom plugin installed",
         "The plugin has been installed into Lightroom.\nPlease restart Lightroom for this to take effect."},
        {blocked, QMessageBox::Warning, "Failed to install Lightroom plugin",
         "Unable to install plugin files into Lightroom.\nFor help with this issue, please contact support."},
    };
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string savedHome = saved ? saved : "";
    dialog->show();
    for (const install_case& c : cases) {
        SCOPED_TRACE(c.title);
        setenv("XDG_DATA_HOME", c.dataHome.c_str(), 1);
        std::string title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        answerModal<QMessageBox>([&](QMessageBox* b) {
            title = b->windowTitle().toStdString();
            text = b->text().toStdString();
            icon = b->icon();
            buttons = b->standardButtons();
            QTest::mouseClick(b->button(QMessageBox::Close), Qt::LeftButton);
        });
        click("buttonInstallLightroomPlugin");
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(icon, c.icon);
        EXPECT_EQ(buttons, QMessageBox::Close);
    }
    if (saved)
        setenv("XDG_DATA_HOME", savedHome.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    EXPECT_TRUE(std::filesystem::exists(data + "/Adobe/Lightroom/Modules/Pelloro5.lrplugin/PE5Location.txt"));
    dialog->hide();
}

// The main window holds one options dialog, hidden, opened by Ctrl+O, which
// shows the options as they are at that moment.
TEST_F(OptionsTest, MainWindowOpensItWithCtrlO) {
    bool hiddenFirst = false, shown = false, parented = false;
    std::string shortcut, expression;
    runApp([&] {
        MainWindow* w = app->mainWindow();
        OptionsDialog* d = w->optionsDialog();
        hiddenFirst = !d->isVisible();
        parented = d->parentWidget() == w;
        shortcut = w->findChild<QAction*>("actionOptions")->shortcut().toString().toStdString();
        string_copy_cstr(options().filenameExpression, "from_window_[S]");
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w));
        QTest::keyClick(w, Qt::Key_O, Qt::ControlModifier);
        shown = d->isVisible();
        expression = d->findChild<QLineEdit*>("text_filenameExpression")->text().toStdString();
        d->reject();
    });
    EXPECT_TRUE(hiddenFirst);
    EXPECT_TRUE(parented);
    EXPECT_EQ(shortcut, "Ctrl+O");
    EXPECT_TRUE(shown);
    EXPECT_EQ(expression, "from_window_[S]");
}

}  // namespace
