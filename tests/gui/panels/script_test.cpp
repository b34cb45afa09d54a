// The script parameter form and the script controls panel, with the real
// script thread and interpreter: test scripts are written into a temporary
// folder, and each appends what it received (its arguments and the named
// values it was given, in their order) as one JSON line to "runs.jsonl"
// beside it.
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDial>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimeEdit>
#include <filesystem>

#include "gui_fixture.h"
#include "zw/gui/panels/script.h"

using namespace zw;

namespace {

// What one run of a test script received.
struct ScriptRun {
    QStringList argv;
    QStringList values;  // name, value, name, value ...
};

class ScriptPanel : public apptest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        dir = zwtest::make_temp_dir("scripts");
    }

    // A script with the description block text (no block when null) whose
    // body records its run; extra lines follow the record.
    std::string writeScript(const std::string& name, const char* block, const std::string& extra = "") {
        std::string text;
        if (block) text += std::string("\"\"\"") + block + "\"\"\"\n";
        text +=
            "_values = [[k, v] for k, v in list(globals().items()) if not k.startswith('__')]\n"
            "import json, os, sys\n"
            "with open(os.path.join(os.path.dirname(__file__), 'runs.jsonl'), 'a') as f:\n"
            "    f.write(json.dumps({'argv': sys.argv[1:], 'values': _values}) + '\\n')\n" +
            extra;
        const std::string path = dir + "/" + name;
        zwtest::write_file_string(path, text);
        return path;
    }

    std::vector<ScriptRun> runs() {
        std::vector<ScriptRun> out;
        const std::string path = dir + "/runs.jsonl";
        if (!std::filesystem::exists(path)) return out;
        for (const QByteArray& line : QByteArray::fromStdString(zwtest::read_file_string(path)).split('\n')) {
            if (line.isEmpty()) continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            ScriptRun r;
            for (const QJsonValue& v : o["argv"].toArray()) r.argv << v.toString();
            for (const QJsonValue& pair : o["values"].toArray())
                for (const QJsonValue& v : pair.toArray()) r.values << v.toString();
            out.push_back(r);
        }
        return out;
    }

    template <typename T>
    T* child(QWidget* w, const char* name) {
        T* c = w->findChild<T*>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    QString status(ScriptControls* p) { return child<QLabel>(p, "labelStatus")->text(); }
    QPushButton* runButton(ScriptControls* p) { return child<QPushButton>(p, "buttonRunScript"); }
    QPushButton* stopButton(ScriptControls* p) { return child<QPushButton>(p, "buttonStopScript"); }
    QCheckBox* autoRun(ScriptControls* p) { return child<QCheckBox>(p, "checkboxAutoRun"); }

    // Waits until the status reads text (the script thread's reply arrives
    // on a tick of the running application).
    bool waitStatus(ScriptControls* p, const QString& text) {
        return QTest::qWaitFor([&] { return status(p) == text; }, 60000);
    }

    static QString value(ScriptParameterWidget* w) {
        string_scope_t out;
        w->parameterValue(out);
        return QString::fromUtf8(out.c_str());
    }
    static ScriptParameterWidget* param(ScriptUIWidget& form, u64 i) { return array_get(form.parameters(), i); }

    std::string dir;
};

// The type x kind table, built: the control, its range and its value text.
TEST_F(ScriptPanel, ControlsOfTheTypeAndKindTable) {
    const std::string path = writeScript("table.py", R"({"ui": [
        {"name": "b", "type": "boolean", "ui": "text", "value": true},
        {"name": "s", "type": "integer", "ui": "slider", "min": 10, "max": 20, "value": 15},
        {"name": "s2", "type": "integer", "ui": "slider", "min": 10, "max": "20"},
        {"name": "d", "type": "integer", "ui": "dial", "min": 10, "max": "20", "value": 42},
        {"name": "ds", "type": "decimal", "ui": "slider", "value": 2.5},
        {"name": "dd", "type": "decimal", "ui": "spinbox", "value": 1.234, "decimals": 3},
        {"name": "t", "type": "time", "value": "01:02:03"},
        {"name": "a", "type": "action", "ui": "list", "value": "Go"},
        {"name": "x", "type": "Bogus", "ui": "none", "value": "some text"},
        {"name": "l", "type": "string", "ui": "list", "items": ["one", 2, "three"], "value": "three"},
        {"name": "i", "type": "integer", "min": 5, "max": 1, "prefix": "#"},
        {"name": "big", "type": "decimal", "min": -1e300, "max": 1e300, "decimals": 1000, "step": 0}]})");
    ScriptUIWidget form(ctx->scriptparameters, nullptr);
    string_scope_t p(path.c_str());
    filename_scope_t f;
    filename_set(f.f, p);
    ASSERT_TRUE(form.loadScript(f.f));
    ASSERT_EQ(array_size(form.parameters()), 12u);

    auto* check = qobject_cast<QCheckBox*>(param(form, 0)->control());
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->text(), "Enable");
    EXPECT_EQ(value(param(form, 0)), "1");
    check->setChecked(false);
    EXPECT_EQ(value(param(form, 0)), "0");

    auto* slider = qobject_cast<QSlider*>(param(form, 1)->control());
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(std::pair(slider->minimum(), slider->maximum()), std::pair(10, 20));
    EXPECT_EQ(value(param(form, 1)), "15");
    auto* collapsed = qobject_cast<QSlider*>(param(form, 2)->control());
    ASSERT_NE(collapsed, nullptr);
    EXPECT_EQ(std::pair(collapsed->minimum(), collapsed->maximum()), std::pair(0, 0));
    EXPECT_EQ(value(param(form, 2)), "0");
    auto* dial = qobject_cast<QDial*>(param(form, 3)->control());
    ASSERT_NE(dial, nullptr);
    EXPECT_EQ(std::pair(dial->minimum(), dial->maximum()), std::pair(10, 100));
    EXPECT_EQ(value(param(form, 3)), "42");
    // The value label shows the new value once it changes.
    dial->setValue(50);
    EXPECT_NE(param(form, 3)->findChild<QLabel*>(), nullptr);
    EXPECT_EQ(param(form, 3)->findChild<QLabel*>()->text(), "50");

    auto* decimal = qobject_cast<QDoubleSpinBox*>(param(form, 4)->control());
    ASSERT_NE(decimal, nullptr);
    EXPECT_EQ(value(param(form, 4)), "2.5");
    auto* three = qobject_cast<QDoubleSpinBox*>(param(form, 5)->control());
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->decimals(), 3);
    EXPECT_EQ(three->text(), "1.230");
    EXPECT_EQ(value(param(form, 5)), "1.23");

    auto* time = qobject_cast<QTimeEdit*>(param(form, 6)->control());
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->displayFormat(), "hh:mm:ss");
    EXPECT_EQ(value(param(form, 6)), "3723");
    param(form, 6)->setParameterValue(true, string_scope_t("90000"));
    EXPECT_EQ(time->time(), QTime(1, 0, 0));
    EXPECT_EQ(value(param(form, 6)), "3600");

    auto* button = qobject_cast<QPushButton*>(param(form, 7)->control());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Go");
    EXPECT_EQ(value(param(form, 7)), "Go");
    auto* edit = qobject_cast<QLineEdit*>(param(form, 8)->control());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(value(param(form, 8)), "some text");

    auto* list = qobject_cast<QComboBox*>(param(form, 9)->control());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 3);
    EXPECT_EQ(list->itemText(1), "");
    EXPECT_EQ(value(param(form, 9)), "three");
    // A stored entry that is gone changes nothing; text in a number gives 0.
    param(form, 9)->setParameterValue(true, string_scope_t("four"));
    EXPECT_EQ(value(param(form, 9)), "three");
    param(form, 1)->setParameterValue(true, string_scope_t("abc"));
    EXPECT_EQ(value(param(form, 1)), "10");  // 0, corrected into the range

    // Qt corrects a minimum above the maximum and too many decimals itself.
    auto* spin = qobject_cast<QSpinBox*>(param(form, 10)->control());
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(std::pair(spin->minimum(), spin->maximum()), std::pair(1, 1));
    EXPECT_EQ(spin->prefix(), "#");
    auto* big = qobject_cast<QDoubleSpinBox*>(param(form, 11)->control());
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->decimals(), 323);
    EXPECT_LT(big->minimum(), -1e299);
    EXPECT_GT(big->maximum(), 1e299);
}

// A repeated name gets no second control and is logged; "enable" false
// starts unchecked with the control disabled; names and descriptions.
TEST_F(ScriptPanel, RepeatedNamesAndOptionalParameters) {
    const std::string path = writeScript("opt.py", R"({"name": "Opt", "ui": [
        {"name": "a", "type": "integer", "label": "First"},
        {"name": "a", "type": "boolean"},
        {"name": "o", "enable": false, "description": "help text"},
        {"name": "on", "enable": 1}]})");
    const std::string before = logText();
    ScriptUIWidget form(ctx->scriptparameters, nullptr);
    filename_scope_t f;
    filename_set(f.f, string_scope_t(path.c_str()));
    ASSERT_TRUE(form.loadScript(f.f));
    const std::string log = logText().substr(before.size());
    EXPECT_NE(log.find("script parameter already defined: a"), std::string::npos) << log;
    EXPECT_NE(log.find("parsing script: " + path), std::string::npos) << log;
    EXPECT_EQ(string_cstr(form.scriptName()), std::string("Opt"));
    ASSERT_EQ(array_size(form.parameters()), 3u);
    EXPECT_EQ(param(form, 0)->title(), "First");
    EXPECT_NE(qobject_cast<QSpinBox*>(param(form, 0)->control()), nullptr);
    ScriptParameterWidget* optional = param(form, 1);
    EXPECT_TRUE(optional->isCheckable());
    EXPECT_FALSE(optional->isChecked());
    EXPECT_FALSE(optional->isParameterEnabled());
    EXPECT_FALSE(optional->control()->isEnabled());
    EXPECT_TRUE(optional->findChild<QLabel*>()->font().italic());
    EXPECT_TRUE(param(form, 2)->isParameterEnabled());
    EXPECT_TRUE(param(form, 2)->isCheckable());
}

// Values go to the store when another script loads and come back with
// their script; after shutdown the file holds them as "a.py|<name>".
TEST_F(ScriptPanel, ValuesAreKeptPerScript) {
    const std::string a = writeScript("a.py", R"({"ui": [{"name": "n", "type": "integer"},
                                                       {"name": "t", "enable": true}]})");
    const std::string b = writeScript("b.py", R"({"ui": [{"name": "n", "type": "integer"}]})");
    filename_scope_t fa, fb;
    filename_set(fa.f, string_scope_t(a.c_str()));
    filename_set(fb.f, string_scope_t(b.c_str()));
    {
        ScriptUIWidget form(ctx->scriptparameters, nullptr);
        ASSERT_TRUE(form.loadScript(fa.f));
        qobject_cast<QSpinBox*>(param(form, 0)->control())->setValue(77);
        qobject_cast<QLineEdit*>(param(form, 1)->control())->setText("kept");
        param(form, 1)->setChecked(false);
        ASSERT_TRUE(form.loadScript(fb.f));
        EXPECT_EQ(value(param(form, 0)), "0");
        ASSERT_TRUE(form.loadScript(fa.f));
        EXPECT_EQ(value(param(form, 0)), "77");
        EXPECT_EQ(value(param(form, 1)), "kept");
        EXPECT_FALSE(param(form, 1)->isParameterEnabled());
    }
    shutdown();
    const std::string saved = zwtest::read_file_string(filename_cstr(ctx->options.scriptParametersFile));
    EXPECT_NE(saved.find("a.py|n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("a.py|t"), std::string::npos) << saved;
    EXPECT_NE(saved.find("b.py|n"), std::string::npos) << saved;
}

// Run with the real script thread: status, arguments and values; an action
// button; a script that raises; Stop during a run with one queued behind it.
TEST_F(ScriptPanel, RunsOnTheScriptThread) {
    const std::string path = writeScript("run.py", R"({"name": "Runner", "description": "Does things", "ui": [
        {"name": "n", "type": "integer", "value": 3},
        {"name": "off", "enable": false, "value": "x"},
        {"name": "Go", "type": "action", "value": "Go"},
        {"name": "txt", "value": "hello"}]})");
    const std::string raises = writeScript("raise.py", "", "raise ValueError('on purpose')\n");
    const std::string sleeps = writeScript("sleep.py", "", "import time\nwhile True:\n    time.sleep(0.05)\n");
    gridphoto_t photo;
    gridphoto_init(photo);
    string_copy_cstr(photo.info.key, "photo-key-1");
    runApp([&] {
        ScriptControls panel(zw::gui_deps(app), nullptr);
        EXPECT_EQ(status(&panel), "No script loaded");
        EXPECT_FALSE(runButton(&panel)->isEnabled());
        panel.loadScript(string_scope_t(path.c_str()));
        EXPECT_EQ(status(&panel), "Ready");
        EXPECT_EQ(child<QLabel>(&panel, "labelName")->text(), "Runner");
        EXPECT_EQ(child<QLabel>(&panel, "labelDescription")->text(), "Does things");
        EXPECT_TRUE(autoRun(&panel)->isHidden());
        EXPECT_EQ(std::string(filename_cstr(ctx->options.scriptFile)), path);

        QTest::mouseClick(runButton(&panel), Qt::LeftButton);
        EXPECT_EQ(status(&panel), "Running...");
        EXPECT_EQ(child<QLabel>(&panel, "labelStatus")->styleSheet(), "color: #ffff00;");
        EXPECT_FALSE(runButton(&panel)->isEnabled());
        EXPECT_TRUE(stopButton(&panel)->isEnabled());
        ASSERT_TRUE(waitStatus(&panel, "Finished"));
        EXPECT_TRUE(runButton(&panel)->isEnabled());
        ASSERT_EQ(runs().size(), 1u);
        EXPECT_EQ(runs()[0].argv, QStringList{});
        EXPECT_EQ(runs()[0].values, (QStringList{"n", "3", "Go", "Go", "txt", "hello"}));

        // The action button, without and then with a selected photo.
        auto* go = qobject_cast<QPushButton*>(param(*panel.scriptUI(), 2)->control());
        QTest::mouseClick(go, Qt::LeftButton);
        ASSERT_TRUE(waitStatus(&panel, "Finished"));
        actions().selectPhoto(&photo);
        QTest::mouseClick(go, Qt::LeftButton);
        ASSERT_TRUE(waitStatus(&panel, "Finished"));
        actions().selectPhoto(nullptr);
        ASSERT_EQ(runs().size(), 3u);
        EXPECT_EQ(runs()[1].argv, QStringList{"Go"});
        EXPECT_EQ(runs()[2].argv, (QStringList{"Go", "photo-key-1"}));

        panel.loadScript(string_scope_t(raises.c_str()));
        panel.runScript();
        ASSERT_TRUE(waitStatus(&panel, "Error"));
        EXPECT_EQ(child<QLabel>(&panel, "labelStatus")->styleSheet(), "color: #f48120;");

        // Stop while the script sleeps in a loop; the run queued behind it
        // is refused too and its reply sets Error again.
        panel.loadScript(string_scope_t(sleeps.c_str()));
        const size_t before = runs().size();
        panel.runScript();
        panel.runScript();
        ASSERT_TRUE(QTest::qWaitFor([&] { return runs().size() == before + 1; }, 60000));
        QTest::mouseClick(stopButton(&panel), Qt::LeftButton);
        EXPECT_EQ(status(&panel), "Stopping...");
        EXPECT_FALSE(runButton(&panel)->isEnabled());
        EXPECT_FALSE(stopButton(&panel)->isEnabled());
        // Both replies have come once no run is pending.
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.runsPending() == 0; }, 60000));
        EXPECT_EQ(status(&panel), "Error");
        EXPECT_EQ(runs().size(), before + 1);  // the queued run never started
    });
    gridphoto_term(photo);
}

// Auto Run, loaded with the Load button: a Shoot of a simulated camera
// starts one run with that photo's key, a photo of an External API Shoot
// (origin "api") starts none; a script without "autorun" shows no box and
// new photos start nothing.
TEST_F(ScriptPanel, AutoRunFollowsNewPhotosButNotTheApi) {
    const std::string path = writeScript("auto.py", R"({"autorun": true})");
    const std::string plain = writeScript("plain.py", R"({"ui": []})");
    runApp([&] {
        ScriptControls panel(zw::gui_deps(app), nullptr);
        answerModal<QFileDialog>([&](QFileDialog* d) {
            d->selectFile(QString::fromStdString(path));
            QMetaObject::invokeMethod(d, "accept");
        });
        QTest::mouseClick(child<QPushButton>(&panel, "buttonLoadScript"), Qt::LeftButton);
        EXPECT_FALSE(autoRun(&panel)->isHidden());
        EXPECT_TRUE(autoRun(&panel)->isChecked());
        EXPECT_EQ(autoRun(&panel)->toolTip(), "Automatically run the current script when a new photo is taken");

        std::vector<std::pair<std::string, QString>> taken;  // key, status right after
        QObject::connect(app, &GUIApplication::photoTaken, &panel,
                         [&](gridphoto_t* p) { taken.emplace_back(string_cstr(p->info.key), status(&panel)); });
        zwtest::StdoutCapture quiet;
        EXPECT_NE(ask(R"({"msg_type": "Request", "msg_id": "SetConfig", "ConfigKey": "zwcamera.num_test_devices",
                         "ConfigValue": "1"})")
                      .find("\"msg_result\": true"),
                  std::string::npos);
        gridcamera_t* camera = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (gridcamera_t* c : grid_cameras(grid()))
                    if (c->camera.status == CAMERASTATUS_Ready) camera = c;
                return camera != nullptr;
            },
            60000));
        actions().selectCamera(camera);
        actions().cameraShoot();
        ASSERT_TRUE(QTest::qWaitFor([&] { return taken.size() == 1; }, 60000));
        EXPECT_EQ(taken[0].second, "Running...");
        ASSERT_TRUE(waitStatus(&panel, "Finished"));
        ASSERT_EQ(runs().size(), 1u);
        EXPECT_EQ(runs()[0].argv, QStringList{QString::fromStdString(taken[0].first)});

        // A photo that an API client's Shoot made carries the origin "api".
        gridphoto_t api;
        gridphoto_init(api);
        string_copy_cstr(api.info.origin, "api");
        Q_EMIT app->photoTaken(&api);
        gridphoto_term(api);
        EXPECT_EQ(status(&panel), "Finished");
        EXPECT_EQ(panel.runsPending(), 0u);

        panel.loadScript(string_scope_t(plain.c_str()));
        EXPECT_TRUE(autoRun(&panel)->isHidden());
        EXPECT_FALSE(autoRun(&panel)->isChecked());
        gridphoto_t next;
        gridphoto_init(next);
        Q_EMIT app->photoTaken(&next);
        gridphoto_term(next);
        EXPECT_EQ(status(&panel), "Ready");
        EXPECT_EQ(panel.runsPending(), 0u);
    });
}

// The autorun script loaded at construction (autoLoadScript) offers the box
// unticked: new photos start nothing until the user ticks it. An origin that
// differs from "api" in letter case is not the API.
TEST_F(ScriptPanel, AutoLoadedScriptLeavesAutoRunToTheUser) {
    const std::string path = writeScript("auto.py", R"({"autorun": true})");
    ctx->options.autoLoadScript = true;
    filename_set(ctx->options.scriptFile, string_scope_t(path.c_str()));
    gridphoto_t photo;
    gridphoto_init(photo);
    string_copy_cstr(photo.info.key, "k-1");
    runApp([&] {
        ScriptControls panel(zw::gui_deps(app), nullptr);
        EXPECT_EQ(status(&panel), "Ready");
        EXPECT_FALSE(autoRun(&panel)->isHidden());
        EXPECT_FALSE(autoRun(&panel)->isChecked());
        Q_EMIT app->photoTaken(&photo);
        EXPECT_EQ(status(&panel), "Ready");
        EXPECT_EQ(panel.runsPending(), 0u);

        autoRun(&panel)->click();
        string_copy_cstr(photo.info.origin, "api");
        Q_EMIT app->photoTaken(&photo);
        EXPECT_EQ(status(&panel), "Ready");
        string_copy_cstr(photo.info.origin, "API");
        Q_EMIT app->photoTaken(&photo);
        EXPECT_EQ(status(&panel), "Running...");
        ASSERT_TRUE(waitStatus(&panel, "Finished"));
        ASSERT_EQ(runs().size(), 1u);
        EXPECT_EQ(runs()[0].argv, QStringList{"k-1"});
    });
    gridphoto_term(photo);
}

// A plain Python file without a description block loads as "Error" with Run
// and Stop disabled; Run, Auto Run and --run start nothing, and the file
// stays the loaded script.
TEST_F(ScriptPanel, ScriptWithoutDescriptionCannotRun) {
    const std::string path = writeScript("plain.py", nullptr);
    gridphoto_t photo;
    gridphoto_init(photo);
    runApp([&] {
        QDockWidget dock;
        auto* panel = new ScriptControls(zw::gui_deps(app), &dock);
        dock.setWidget(panel);
        const std::string before = logText();
        panel->loadScript(string_scope_t(path.c_str()));
        EXPECT_NE(logText().substr(before.size()).find("unable to extract script docs markup"), std::string::npos);
        EXPECT_EQ(status(panel), "Error");
        EXPECT_EQ(child<QLabel>(panel, "labelStatus")->styleSheet(), "color: #f48120;");
        EXPECT_FALSE(runButton(panel)->isEnabled());
        EXPECT_FALSE(stopButton(panel)->isEnabled());
        EXPECT_TRUE(autoRun(panel)->isHidden());
        EXPECT_EQ(child<QLabel>(panel, "labelName")->text(), "plain.py");
        EXPECT_EQ(std::string(filename_cstr(ctx->options.scriptFile)), path);

        panel->runScript();
        Q_EMIT app->photoTaken(&photo);
        parse_args({"pelloro", "--run", path});
        Q_EMIT app->appStart();
        parse_args({"pelloro"});
        EXPECT_EQ(status(panel), "Error");
        EXPECT_EQ(panel->runsPending(), 0u);
        EXPECT_FALSE(thread_is_running(ctx->logic.script_thread));
    });
    gridphoto_term(photo);
}

// "--run": an existing file is loaded, becomes scriptFile, its dock is shown
// and it runs once at appStart; a missing file is logged and the loaded
// script stays.
TEST_F(ScriptPanel, CommandLineScriptRunsAtStart) {
    const std::string path = writeScript("cli.py", R"({"ui": [{"name": "v", "value": "x"}]})");
    const std::string other = writeScript("other.py", "");
    runApp([&] {
        dropWindowPanels<ScriptControls>();  // the window's would run it too
        QDockWidget dock;
        auto* panel = new ScriptControls(zw::gui_deps(app), &dock);
        dock.setWidget(panel);
        dock.hide();
        parse_args({"pelloro", "--run", path});
        Q_EMIT app->appStart();
        EXPECT_TRUE(dock.isVisible());
        EXPECT_EQ(std::string(filename_cstr(ctx->options.scriptFile)), path);
        EXPECT_EQ(status(panel), "Running...");
        ASSERT_TRUE(waitStatus(panel, "Finished"));
        ASSERT_EQ(runs().size(), 1u);
        EXPECT_EQ(runs()[0].values, (QStringList{"v", "x"}));

        panel->loadScript(string_scope_t(other.c_str()));
        const std::string missing = dir + "/missing.py";
        const std::string before = logText();
        parse_args({"pelloro", "--run", missing});
        Q_EMIT app->appStart();
        parse_args({"pelloro"});
        EXPECT_NE(logText().substr(before.size()).find("script file does not exist: " + missing), std::string::npos);
        EXPECT_EQ(std::string(filename_cstr(ctx->options.scriptFile)), other);
        EXPECT_EQ(status(panel), "Ready");
        EXPECT_EQ(runs().size(), 1u);
    });
}

// The file dialog opens in the script's folder and leaves the working
// directory as it was, cancelled or not.
TEST_F(ScriptPanel, FileDialogKeepsTheWorkingDirectory) {
    const std::string path = writeScript("pick.py", "");
    filename_set(ctx->options.scriptFile, string_scope_t(path.c_str()));
    const std::string cwd = std::filesystem::current_path().native();
    runApp([&] {
        ScriptControls panel(zw::gui_deps(app), nullptr);
        QString folder;
        answerModal<QFileDialog>([&](QFileDialog* d) {
            folder = d->directory().absolutePath();
            std::filesystem::current_path("/");
            d->reject();
        });
        panel.promptForScript();
        EXPECT_EQ(folder.toStdString(), dir);
        EXPECT_EQ(std::filesystem::current_path().native(), cwd);
        EXPECT_EQ(status(&panel), "No script loaded");
        answerModal<QFileDialog>([&](QFileDialog* d) {
            std::filesystem::current_path("/");
            d->selectFile(QString::fromStdString(path));
            QMetaObject::invokeMethod(d, "accept");
        });
        panel.promptForScript();
        EXPECT_EQ(std::filesystem::current_path().native(), cwd);
        EXPECT_EQ(status(&panel), "Ready");
    });
}

}  // namespace
