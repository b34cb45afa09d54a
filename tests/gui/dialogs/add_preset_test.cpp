// The add-preset dialog, driven with key presses and clicks on its form while
// it runs modally, against a camera on a network peer.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "gui_fixture.h"
#include "zw/gui/dialogs/add_preset.h"
#include "zw/gui/models/presets.h"

using namespace zw;

namespace {

// Rows of the form, in its order.
constexpr int APERTURE = 0, SHUTTER = 1, ISO = 2, QUALITY = 4, WHITE_BALANCE = 6, DRIVE_MODE = 9, PIXEL_SHIFT = 12;

class AddPreset : public apptest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        clear();
        dialog = new AddPresetDialog(zw::gui_deps(app), nullptr);
    }
    void TearDown() override {
        delete dialog;
        clear();  // nothing left for the shutdown to save
        GuiTest::TearDown();
    }
    void clear() {
        while (presets_count(list()) > 0) presets_remove(list(), presets_at(list(), 0));
    }
    presets_t& list() { return ctx->presets; }
    camerapreset_t* add(const char* name) { return presets_add(list(), string_scope_t(name)); }

    template <typename T>
    T* child(const char* name) {
        T* w = dialog->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QLineEdit* textName() { return child<QLineEdit>("textName"); }
    QCheckBox* checkReplace() { return child<QCheckBox>("checkReplace"); }
    QPushButton* buttonAdd() { return child<QPushButton>("buttonAddPreset"); }
    QPushButton* buttonCancel() { return child<QPushButton>("buttonCancel"); }

    // Opens the dialog for the selected camera; act runs while it is shown
    // and must close it.
    void open(std::function<void(AddPresetDialog*)> act) {
        answerModal<AddPresetDialog>(std::move(act));
        dialog->execForSelectedCamera();
    }

    // The camera the dialog reads: every property but Pixel Shift offers
    // "vT-0", "vT-1", "vT-2" (T its camera property) with "vT-1" set; the
    // shutter speed's current value is not among its values.
    gridcamera_t* selectCamera() {
        std::vector<apptest::PeerProperty> props = defaultProperties();
        for (apptest::PeerProperty& p : props)
            if (p.type == CAMERAPROPERTYTYPE_ShutterSpeed) p.value = "1/3";
        gridcamera_t* camera = peerCamera("M|X|1", props);
        actions().selectCamera(camera);
        return camera;
    }

    static std::string fields(const camerapreset_t* p) {
        std::string out = string_cstr(p->name);
        for (const presetsetting_t& s : PRESETS_SETTINGS)
            out += std::string("|") + string_cstr(camerapreset_setting(*p, s));
        return out;
    }

    // The lightness of the darkest pixel of a widget's screenshot.
    static int darkest(QWidget* w) {
        const QImage image = w->grab().toImage();
        int out = 255;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) out = std::min(out, QColor(image.pixel(x, y)).lightness());
        return out;
    }

    AddPresetDialog* dialog = nullptr;
};

// The form as built: its named widgets, the 13 rows with Aperture and
// Shutter Speed included, the replace box hidden, the tab order.
TEST_F(AddPreset, Form) {
    EXPECT_EQ(dialog->windowTitle(), "Add New Camera Preset");
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(child<QLabel>("label")->text(), "Name:");
    EXPECT_EQ(child<QGroupBox>("groupSettings")->title(), "Include the following settings");
    EXPECT_EQ(checkReplace()->text(), "Replace existing preset?");
    EXPECT_EQ(buttonCancel()->text(), "Cancel");
    EXPECT_EQ(buttonAdd()->text(), "Add Preset");
    EXPECT_TRUE(buttonAdd()->isDefault());
    EXPECT_TRUE(checkReplace()->isHidden());
    // The rows come later in the chain; the form's four keep their order.
    std::vector<QWidget*> chain;
    for (QWidget* w = textName(); chain.size() < 100; w = w->nextInFocusChain()) {
        if (w == textName() && !chain.empty()) break;
        if (w == textName() || w == checkReplace() || w == buttonCancel() || w == buttonAdd()) chain.push_back(w);
    }
    EXPECT_EQ(chain, (std::vector<QWidget*>{textName(), checkReplace(), buttonCancel(), buttonAdd()}));
    const char* labels[] = {"Aperture",      "Shutter Speed", "ISO",         "Exposure +/-", "Quality",
                            "Metering Mode", "White Balance", "Colour Temp", "Focus Mode",   "Drive Mode",
                            "Storage",       "Mirror Lockup", "Pixel Shift"};
    for (int row = 0; row < ADDPRESET_ROWS; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(dialog->includeBox(row)->text(), labels[row]);
        EXPECT_EQ(dialog->includeBox(row)->isChecked(), row == APERTURE || row == SHUTTER);
        EXPECT_FALSE(dialog->valueBox(row)->isEditable());
        EXPECT_EQ(dialog->includeBox(row)->parentWidget(), child<QGroupBox>("groupSettings"));
    }
    dialog->includeBox(ISO)->setChecked(true);
    EXPECT_TRUE(dialog->valueBox(ISO)->isEnabled());
}

// Without a selected camera: the warning box, and no dialog.
TEST_F(AddPreset, NoCameraSelected) {
    std::string title, text;
    QMessageBox::StandardButtons buttons;
    answerModal<QMessageBox>([&](QMessageBox* box) {
        title = box->windowTitle().toStdString();
        text = box->text().toStdString();
        buttons = box->standardButtons();
        QTest::mouseClick(box->button(QMessageBox::Close), Qt::LeftButton);
    });
    bool shown = false;
    answerModal<AddPresetDialog>([&](AddPresetDialog* d) {
        shown = true;
        d->reject();
    });
    dialog->execForSelectedCamera();
    EXPECT_EQ(title, "Unable to add camera preset");
    EXPECT_EQ(text, "Please connect a camera first, so that available camera settings can be retrieved.");
    EXPECT_EQ(buttons, QMessageBox::Close);
    // Nothing runs the dialog once the call returned: it never showed.
    EXPECT_FALSE(shown);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(presets_count(list()), 0u);
}

// A new name: the rows come from the camera, a setting it does not offer is
// disabled (its include box keeps its state and the preset stores ""), a
// value not among the camera's stores "", and the preset is appended, then
// reported updated. A name that differs from another only in case is new.
TEST_F(AddPreset, StoresANewPreset) {
    selectCamera();
    add("studio");
    dialog->includeBox(PIXEL_SHIFT)->setChecked(true);  // left so by an earlier camera
    CameraPresetsModel model(nullptr);
    std::vector<std::string> seen;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int) { seen.push_back("inserted " + std::to_string(first)); });
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex&) {
        seen.push_back("changed " + std::to_string(from.row()));
    });

    open([&](AddPresetDialog* d) {
        EXPECT_EQ(textName()->text(), "");
        EXPECT_FALSE(buttonAdd()->isEnabled());
        EXPECT_FALSE(checkReplace()->isVisible());
        EXPECT_EQ(d->valueBox(APERTURE)->count(), 3);
        EXPECT_EQ(d->valueBox(APERTURE)->currentText(), "v0-1");
        EXPECT_EQ(d->valueBox(SHUTTER)->currentIndex(), -1);
        EXPECT_FALSE(d->valueBox(ISO)->isEnabled());
        EXPECT_TRUE(d->includeBox(ISO)->isEnabled());
        EXPECT_FALSE(d->includeBox(PIXEL_SHIFT)->isEnabled());
        EXPECT_TRUE(d->includeBox(PIXEL_SHIFT)->isChecked());
        EXPECT_FALSE(d->valueBox(PIXEL_SHIFT)->isEnabled());
        EXPECT_EQ(d->valueBox(PIXEL_SHIFT)->count(), 0);
        // On screen the row is greyed: its label's darkest ink is lighter.
        EXPECT_GT(darkest(d->includeBox(PIXEL_SHIFT)), darkest(d->includeBox(APERTURE)) + 40);

        d->includeBox(ISO)->click();
        d->includeBox(WHITE_BALANCE)->click();
        d->includeBox(DRIVE_MODE)->click();
        EXPECT_TRUE(d->valueBox(ISO)->isEnabled());
        d->valueBox(ISO)->setCurrentIndex(2);
        QTest::keyClicks(textName(), "Studio");
        EXPECT_TRUE(buttonAdd()->isEnabled());
        EXPECT_FALSE(checkReplace()->isVisible());
        QTest::mouseClick(buttonAdd(), Qt::LeftButton);
    });
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    ASSERT_EQ(presets_count(list()), 2u);
    const camerapreset_t* p = presets_at(list(), 1);
    // name, aperture, shutter speed, iso, exposure, quality, metering, white
    // balance, colour temperature, focus, drive, storage, mirror lockup, pixel shift
    EXPECT_EQ(fields(p), "Studio|v0-1||v2-2||||v9-1|||v8-1|||");
    EXPECT_EQ(fields(presets_at(list(), 0)), "studio|||||||||||||");
    EXPECT_EQ(seen, (std::vector<std::string>{"inserted 1", "changed 1"}));
}

// An existing name needs "Replace existing preset?"; storing then overwrites
// every setting of that preset in place, reported as an update only.
TEST_F(AddPreset, ReplacesAnExistingPresetOnlyWhenConfirmed) {
    selectCamera();
    camerapreset_t* studio = add("Studio");
    string_copy_cstr(studio->settings[CAMERAPROPERTYTYPE_ISO], "100");
    string_copy_cstr(studio->settings[CAMERAPROPERTYTYPE_Aperture], "f/1");
    add("Other");
    CameraPresetsModel model(nullptr);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    open([&](AddPresetDialog*) {
        QTest::keyClicks(textName(), "Studio");
        EXPECT_FALSE(buttonAdd()->isEnabled());
        EXPECT_TRUE(checkReplace()->isVisible());
        EXPECT_FALSE(checkReplace()->isChecked());
        QTest::keyClick(textName(), Qt::Key_Return);  // the default button is disabled
        EXPECT_TRUE(dialog->isVisible());
        checkReplace()->click();
        EXPECT_TRUE(buttonAdd()->isEnabled());
        checkReplace()->click();
        EXPECT_FALSE(buttonAdd()->isEnabled());
        QTest::keyClick(textName(), Qt::Key_X);  // a new name hides the box again
        EXPECT_TRUE(buttonAdd()->isEnabled());
        EXPECT_FALSE(checkReplace()->isVisible());
        QTest::keyClick(textName(), Qt::Key_Backspace);
        EXPECT_TRUE(checkReplace()->isVisible());
        EXPECT_FALSE(checkReplace()->isChecked());
        checkReplace()->click();
        QTest::keyClick(textName(), Qt::Key_Return);
    });
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    ASSERT_EQ(presets_count(list()), 2u);
    EXPECT_EQ(presets_at(list(), 0), studio);
    EXPECT_EQ(fields(studio), "Studio|v0-1||||||||||||");
    EXPECT_EQ(inserted.count(), 0);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0);
}

// The include boxes stay as the user left them from one opening to the next,
// the name starts empty each time, and Cancel or Escape store nothing.
TEST_F(AddPreset, IncludeBoxesPersistAndCancelStoresNothing) {
    selectCamera();
    open([&](AddPresetDialog* d) {
        d->includeBox(APERTURE)->click();
        d->includeBox(QUALITY)->click();
        QTest::keyClicks(textName(), "First");
        QTest::mouseClick(buttonCancel(), Qt::LeftButton);
    });
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    open([&](AddPresetDialog* d) {
        EXPECT_EQ(textName()->text(), "");
        EXPECT_FALSE(buttonAdd()->isEnabled());
        EXPECT_FALSE(d->includeBox(APERTURE)->isChecked());
        EXPECT_FALSE(d->valueBox(APERTURE)->isEnabled());
        EXPECT_TRUE(d->includeBox(QUALITY)->isChecked());
        EXPECT_TRUE(d->valueBox(QUALITY)->isEnabled());
        EXPECT_TRUE(d->includeBox(SHUTTER)->isChecked());
        QTest::keyClicks(textName(), "Second");
        QTest::keyClick(d, Qt::Key_Escape);
    });
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(presets_count(list()), 0u);
}

}  // namespace
