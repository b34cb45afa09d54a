// The presets panel with the real preset list, model and add-preset dialog;
// the settings come from the peer camera, and applying a preset is counted
// in the property requests the peer receives.
#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <filesystem>

#include "gui_fixture.h"
#include "screen_support.h"
#include "zw/gui/dialogs/add_preset.h"
#include "zw/gui/panels/presets.h"

using namespace zw;

namespace {

class PresetsPanel : public apptest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        actions().selectCamera(peerCamera("M|X|1"));
    }
    void TearDown() override {
        delete panel;
        while (presets_count(ctx->presets) > 0) presets_remove(ctx->presets, presets_at(ctx->presets, 0));
        GuiTest::TearDown();
    }
    camerapreset_t* add(const char* name) { return presets_add(ctx->presets, string_scope_t(name)); }
    void make() {
        panel = new PresetControls(zw::gui_deps(app), nullptr);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    }
    QComboBox* combo() { return panel->findChild<QComboBox*>("comboCameraPreset"); }
    QPushButton* button(const char* name) { return panel->findChild<QPushButton*>(name); }
    QStringList entries() {
        QStringList out;
        for (int i = 0; i < combo()->count(); ++i) out << combo()->itemText(i);
        return out;
    }
    size_t requests(size_t from) { return sentTo(*peer, GRIDMSG_SetProperty, from).size(); }
    // The user picks an entry from the open list.
    void choose(int index) {
        combo()->showPopup();
        QAbstractItemView* view = combo()->view();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }));
        const QRect rect = view->visualRect(view->model()->index(index, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isVisible(); }));
    }

    PresetControls* panel = nullptr;
};

TEST_F(PresetsPanel, EmptyListShowsNothingAndDisablesTheButtons) {
    make();
    EXPECT_EQ(panel->windowTitle(), "Presets");
    EXPECT_EQ(combo()->count(), 0);
    EXPECT_TRUE(button("button_Add")->isEnabled());
    EXPECT_FALSE(button("button_Remove")->isEnabled());
    EXPECT_FALSE(button("button_Apply")->isEnabled());
    EXPECT_TRUE(button("button_Apply")->isDefault());
    const QStringList captions = {"Aperture:",      "Shutter Speed:", "ISO:",         "Exposure +/-:", "Quality:",
                                  "Metering Mode:", "White Balance:", "Colour Temp:", "Focus Mode:",   "Drive Mode:",
                                  "Storage:",       "Mirror Lockup:", "Pixel Shift:"};
    for (int row = 0; row < int(PRESETS_NUM_SETTINGS); ++row) {
        EXPECT_EQ(panel->captionLabel(row)->text(), captions[row]);
        EXPECT_FALSE(panel->captionLabel(row)->isEnabled()) << row;
        EXPECT_EQ(panel->valueLabel(row)->text(), "") << row;
    }
    const size_t from = peer->sent.size();
    QTest::mouseClick(button("button_Apply"), Qt::LeftButton);
    panel->applyCameraPreset();
    EXPECT_EQ(requests(from), 0u);
}

// Added through the dialog, Studio sorts between Outdoor and Zoo and is
// shown; names sort by character code, so "alpha" comes after "Zeta".
TEST_F(PresetsPanel, AddedPresetIsSortedAndShown) {
    add("Outdoor");
    add("Zoo");
    make();
    EXPECT_EQ(entries(), (QStringList{"Outdoor", "Zoo"}));
    answerModal<AddPresetDialog>([&](AddPresetDialog* d) {
        QTest::keyClicks(d->findChild<QLineEdit*>("textName"), "Studio");
        QTest::mouseClick(d->findChild<QPushButton*>("buttonAddPreset"), Qt::LeftButton);
    });
    QTest::mouseClick(button("button_Add"), Qt::LeftButton);
    EXPECT_EQ(entries(), (QStringList{"Outdoor", "Studio", "Zoo"}));
    EXPECT_EQ(combo()->currentText(), "Studio");
    EXPECT_EQ(panel->valueLabel(0)->text(), "v0-1");  // the peer camera's aperture
    EXPECT_TRUE(panel->captionLabel(0)->isEnabled());
    EXPECT_TRUE(button("button_Apply")->isEnabled());

    add("Zeta");
    add("alpha");
    EXPECT_EQ(entries(), (QStringList{"Outdoor", "Studio", "Zeta", "Zoo", "alpha"}));
    EXPECT_EQ(combo()->currentText(), "alpha");
}

// A preset with an aperture and an ISO: those two captions enabled with
// their values, the other eleven disabled and empty; Apply sends exactly two
// requests, and each pick of an entry, even the shown one, applies it again.
TEST_F(PresetsPanel, ShowsAndAppliesOnlyTheStoredSettings) {
    camerapreset_t* p = add("Two");
    string_copy_cstr(p->settings[CAMERAPROPERTYTYPE_Aperture], "f/8");
    string_copy_cstr(p->settings[CAMERAPROPERTYTYPE_ISO], "400");
    add("Other");
    make();
    combo()->setCurrentIndex(1);
    ASSERT_EQ(combo()->currentText(), "Two");
    for (int row = 0; row < int(PRESETS_NUM_SETTINGS); ++row) {
        const bool stored = row == 0 || row == 2;
        EXPECT_EQ(panel->captionLabel(row)->isEnabled(), stored) << row;
        EXPECT_EQ(panel->valueLabel(row)->text(), row == 0 ? "f/8" : row == 2 ? "400" : "") << row;
    }
    size_t from = peer->sent.size();
    QTest::mouseClick(button("button_Apply"), Qt::LeftButton);
    EXPECT_EQ(requests(from), 2u);

    from = peer->sent.size();
    choose(1);
    EXPECT_EQ(requests(from), 2u);
    choose(1);
    EXPECT_EQ(requests(from), 4u);
    choose(0);  // "Other" stores nothing: nothing is sent
    EXPECT_EQ(requests(from), 4u);
    EXPECT_EQ(combo()->currentText(), "Other");
    EXPECT_FALSE(panel->captionLabel(0)->isEnabled());
}

// The delete dialog preselects the shown preset; choosing another removes
// that one and keeps the shown one; removing the last disables the buttons.
// The panel writes no presets file.
TEST_F(PresetsPanel, RemoveAsksWhichPreset) {
    add("A");
    add("B");
    add("C");
    make();
    combo()->setCurrentIndex(1);
    QString preselected, title, label;
    QStringList offered;
    answerModal<QInputDialog>([&](QInputDialog* d) {
        preselected = d->textValue();
        offered = d->comboBoxItems();
        title = d->windowTitle();
        label = d->labelText();
        d->setTextValue("C");
        QMetaObject::invokeMethod(d, "accept");
    });
    QTest::mouseClick(button("button_Remove"), Qt::LeftButton);
    EXPECT_EQ(title, "Delete Camera Preset");
    EXPECT_EQ(label, "Select camera preset to delete:");
    EXPECT_EQ(preselected, "B");
    EXPECT_EQ(offered, (QStringList{"A", "B", "C"}));
    EXPECT_EQ(entries(), (QStringList{"A", "B"}));
    EXPECT_EQ(combo()->currentText(), "B");

    // A cancel removes nothing.
    answerModal<QInputDialog>([&](QInputDialog* d) { d->reject(); });
    QTest::mouseClick(button("button_Remove"), Qt::LeftButton);
    EXPECT_EQ(entries(), (QStringList{"A", "B"}));

    for (int i = 0; i < 2; ++i) {
        answerModal<QInputDialog>([&](QInputDialog* d) { QMetaObject::invokeMethod(d, "accept"); });
        QTest::mouseClick(button("button_Remove"), Qt::LeftButton);
    }
    EXPECT_EQ(combo()->count(), 0);
    EXPECT_FALSE(button("button_Remove")->isEnabled());
    EXPECT_FALSE(button("button_Apply")->isEnabled());
    EXPECT_FALSE(panel->captionLabel(0)->isEnabled());
    EXPECT_FALSE(std::filesystem::exists(filename_cstr(ctx->options.presetsFile)));
}

// On a 1280 x 800 screen, the delete dialog with a 300-character preset name
// lies on the screen with its buttons; the list shows the name cut, keeps it
// whole as the entry's data, and choosing that entry removes that preset.
class PresetsOnSmallScreen : public PresetsPanel {
protected:
    void SetUp() override {
        screen = std::make_unique<apptest::OffscreenScreen>(1280, 800);
        PresetsPanel::SetUp();
    }
    void TearDown() override {
        PresetsPanel::TearDown();
        screen.reset();
    }
    std::unique_ptr<apptest::OffscreenScreen> screen;
};

TEST_F(PresetsOnSmallScreen, RemoveDialogFitsTheScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(area.size(), QSize(1280, 800));
    std::string longName;
    while (longName.size() < 300) longName += "Studio portrait preset ";
    longName.resize(300);
    add("A short one");
    add(longName.c_str());
    make();
    combo()->setCurrentIndex(0);
    const int longRow = combo()->findText(QString::fromStdString(longName));
    ASSERT_GE(longRow, 0);
    QRect frame;
    std::vector<QRect> buttons;
    QString shown, data;
    answerModal<QInputDialog>([&](QInputDialog* d) {
        frame = d->frameGeometry();
        for (QPushButton* b : d->findChildren<QPushButton*>()) buttons.push_back(apptest::screen_rect(b));
        QComboBox* list = d->findChild<QComboBox*>();
        shown = list->itemText(longRow);
        data = list->itemData(longRow, Qt::UserRole).toString();
        list->setCurrentIndex(longRow);
        QMetaObject::invokeMethod(d, "accept");
    });
    QTest::mouseClick(button("button_Remove"), Qt::LeftButton);
    EXPECT_TRUE(area.contains(frame)) << frame.width();
    EXPECT_EQ(buttons.size(), 2u);
    for (const QRect& b : buttons) EXPECT_TRUE(area.contains(b));
    EXPECT_LT(shown.size(), 150);
    EXPECT_EQ(data.toStdString(), longName);
    EXPECT_EQ(entries(), (QStringList{"A short one"}));
}

}  // namespace
