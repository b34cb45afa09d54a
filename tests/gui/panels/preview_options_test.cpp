// The preview pane's option panels, offscreen: population from the options
// record without edit signals, each edit writing exactly its field, the
// announcements each panel makes, the sliders' scale, the spin boxes' bounds
// and the colour buttons with the real colour dialog.
#include <QCheckBox>
#include <QColorDialog>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <functional>
#include <string>
#include <vector>

#include "gui_fixture.h"
#include "zw/gui/panels/preview_options.h"

using namespace zw;

namespace {

class PreviewOptionsTest : public apptest::GuiTest {
protected:
    previewoptions_t& preview() { return ctx->options.preview; }

    template <typename T>
    static T* child(QWidget& w, const char* name) {
        T* c = w.findChild<T*>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
};

// The fields that differ between two records, by name.
std::string differences(const previewoptions_t& a, const previewoptions_t& b) {
    std::string out;
#define ZW_DIFF_FIELD(name, ...) \
    if (a.name != b.name) out += #name " ";
    ZW_OPTIONS_PREVIEW_FLAGS(ZW_DIFF_FIELD)
    ZW_OPTIONS_PREVIEW_INTEGERS(ZW_DIFF_FIELD)
#undef ZW_DIFF_FIELD
    auto colour = [&](const colour_t& x, const colour_t& y, const char* name) {
        if (x.r != y.r || x.g != y.g || x.b != y.b || x.a != y.a) out += std::string(name) + " ";
    };
    colour(a.backgroundColour, b.backgroundColour, "backgroundColour");
    colour(a.gridColour, b.gridColour, "gridColour");
    return out;
}

}  // namespace

// An options change from elsewhere refills both panels without any edit
// signal; each edit then writes exactly its own field. The options panel
// announces an edit to the pane and then to the application; the overlay
// panel only to the pane.
TEST_F(PreviewOptionsTest, PopulateAndEdits) {
    runApp([&] {
        PreviewOptionsWidget options(zw::gui_deps(app));
        PreviewLVOptionsWidget lv(zw::gui_deps(app));
        EXPECT_EQ(options.windowTitle(), QStringLiteral("Form"));
        auto* photoRot = child<QCheckBox>(options, "check_applyPhotoRotation");
        auto* cameraRot = child<QCheckBox>(options, "check_applyCameraRotation");
        auto* rows = child<QSpinBox>(options, "spin_gridRows");
        auto* columns = child<QSpinBox>(options, "spin_gridColumns");
        auto* show = child<QCheckBox>(lv, "check_showLiveview");
        auto* transparency = child<QSlider>(lv, "slider_overlayTransparency");
        auto* brightness = child<QSlider>(lv, "slider_brightnessBoost");
        auto* transparencyLabel = child<QLabel>(lv, "label_overlayTransparency");
        auto* brightnessLabel = child<QLabel>(lv, "label_brightnessBoost");

        // Population: the form follows the record, no control reports an edit.
        preview().applyPhotoRotation = false;
        preview().applyCameraRotation = true;
        preview().gridRows = 640;
        preview().gridColumns = 3;
        preview().showLiveview = false;
        preview().liveviewTransparency = 35;
        preview().liveviewBrightness = 105;  // not a multiple of 10: shown as is
        preview().gridColour = colour_t{1.0f, 0.0f, 0.0f, 1.0f};
        const previewoptions_t before = preview();
        QSignalSpy s1(photoRot, &QCheckBox::toggled), s2(cameraRot, &QCheckBox::toggled),
            s3(rows, &QSpinBox::valueChanged), s4(columns, &QSpinBox::valueChanged), s5(show, &QCheckBox::toggled),
            s6(transparency, &QSlider::valueChanged), s7(brightness, &QSlider::valueChanged);
        QSignalSpy optionsUpdated(&options, &PreviewOptionsWidget::optionsUpdated);
        QSignalSpy lvUpdated(&lv, &PreviewLVOptionsWidget::optionsUpdated);
        Q_EMIT app->optionsChanged();
        for (QSignalSpy* s : {&s1, &s2, &s3, &s4, &s5, &s6, &s7}) EXPECT_EQ(s->count(), 0);
        EXPECT_EQ(optionsUpdated.count(), 1);
        EXPECT_EQ(lvUpdated.count(), 1);
        EXPECT_EQ(differences(preview(), before), "");
        EXPECT_FALSE(photoRot->isChecked());
        EXPECT_TRUE(cameraRot->isChecked());
        EXPECT_EQ(rows->value(), 640);
        EXPECT_EQ(columns->value(), 3);
        EXPECT_FALSE(show->isChecked());
        EXPECT_EQ(transparency->value(), 35);
        EXPECT_EQ(brightness->value(), 10);
        EXPECT_EQ(transparencyLabel->text(), QStringLiteral("35 %"));
        EXPECT_EQ(brightnessLabel->text(), QStringLiteral("105 %"));
        EXPECT_EQ(child<QToolButton>(options, "button_selectGridColour")->styleSheet(),
                  QStringLiteral("background-color: #ff0000"));

        // A stored boost of 5 puts the slider at its minimum.
        preview().liveviewBrightness = 5;
        Q_EMIT app->optionsChanged();
        EXPECT_EQ(brightness->value(), 1);
        EXPECT_EQ(brightnessLabel->text(), QStringLiteral("5 %"));
        preview().liveviewBrightness = 105;

        // Each edit: the field it changes, the labels, and who hears of it.
        std::vector<std::string> heard;
        QObject::connect(&options, &PreviewOptionsWidget::optionsUpdated, [&] { heard.push_back("options"); });
        QObject::connect(&lv, &PreviewLVOptionsWidget::optionsUpdated, [&] { heard.push_back("lv"); });
        QObject::connect(app, &GUIApplication::optionsChanged, &lv, [&] { heard.push_back("app"); });
        struct edit {
            const char* what;
            std::function<void()> act;
            std::function<void(previewoptions_t&)> expect;
            std::vector<std::string> heard;
        };
        // optionsUpdated first; then optionsChanged, whose listeners run in
        // the order they connected: both panels refill (each reporting
        // optionsUpdated), then this test's recorder.
        const std::vector<std::string> fromOptions = {"options", "options", "lv", "app"};
        const std::vector<edit> edits = {
            {"photo rotation", [&] { photoRot->click(); }, [](previewoptions_t& p) { p.applyPhotoRotation = true; },
             fromOptions},
            {"camera rotation", [&] { cameraRot->click(); }, [](previewoptions_t& p) { p.applyCameraRotation = false; },
             fromOptions},
            {"rows", [&] { rows->setValue(12); }, [](previewoptions_t& p) { p.gridRows = 12; }, fromOptions},
            {"columns", [&] { columns->setValue(100); }, [](previewoptions_t& p) { p.gridColumns = 100; }, fromOptions},
            // The first edit stores the slider's 10 times 10 in place of 105.
            {"show overlay",
             [&] { show->click(); },
             [](previewoptions_t& p) {
                 p.showLiveview = true;
                 p.liveviewBrightness = 100;
             },
             {"lv"}},
            {"transparency 0",
             [&] { transparency->setValue(0); },
             [](previewoptions_t& p) { p.liveviewTransparency = 0; },
             {"lv"}},
            {"brightness 25",
             [&] { brightness->setValue(25); },
             [](previewoptions_t& p) { p.liveviewBrightness = 250; },
             {"lv"}},
        };
        for (const edit& e : edits) {
            SCOPED_TRACE(e.what);
            previewoptions_t want = preview();
            e.expect(want);
            heard.clear();
            e.act();
            EXPECT_EQ(differences(preview(), want), "");
            EXPECT_EQ(heard, e.heard);
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(transparencyLabel->text(), QStringLiteral("0 %"));
        EXPECT_EQ(brightnessLabel->text(), QStringLiteral("250 %"));
        // The brightness slider spans 10 to 400 percent.
        brightness->setValue(0);
        EXPECT_EQ(preview().liveviewBrightness, 10);
        brightness->setValue(1000);
        EXPECT_EQ(preview().liveviewBrightness, 400);
        EXPECT_EQ(brightnessLabel->text(), QStringLiteral("400 %"));
    });
}

// Rows reach 1000 while columns stop at 100; typed values outside correct to
// the nearest bound, and every accepted keystroke is stored at once.
TEST_F(PreviewOptionsTest, GridSizeBounds) {
    runApp([&] {
        PreviewOptionsWidget options(zw::gui_deps(app));
        auto* rows = child<QSpinBox>(options, "spin_gridRows");
        auto* columns = child<QSpinBox>(options, "spin_gridColumns");
        EXPECT_EQ(rows->minimum(), 2);
        EXPECT_EQ(rows->maximum(), 1000);
        EXPECT_EQ(columns->minimum(), 2);
        EXPECT_EQ(columns->maximum(), 100);
        options.show();
        struct row {
            QSpinBox* spin;
            const char* typed;
            int stored;
        };
        for (const row& r : {row{rows, "25", 25}, row{rows, "1", 2}, row{rows, "1000", 1000}, row{columns, "1", 2},
                             row{columns, "99", 99}}) {
            SCOPED_TRACE(r.typed);
            r.spin->setFocus();
            r.spin->selectAll();
            QTest::keyClicks(r.spin, r.typed);
            QTest::keyClick(r.spin, Qt::Key_Return);
            EXPECT_EQ(r.spin->value(), r.stored);
            EXPECT_EQ(r.spin == rows ? preview().gridRows : preview().gridColumns, r.stored);
        }
        // Digit by digit: "3" then "30" are both stored.
        rows->setFocus();
        rows->selectAll();
        std::vector<int> seen;
        QObject::connect(&options, &PreviewOptionsWidget::optionsUpdated, [&] { seen.push_back(preview().gridRows); });
        ASSERT_TRUE(seen.empty());
        QTest::keyClicks(rows, "30");
        EXPECT_EQ(preview().gridRows, 30);
        EXPECT_NE(std::find(seen.begin(), seen.end(), 3), seen.end());
    });
}

// Reset gives opaque black and white; a chosen colour is stored opaque
// whatever alpha the field had; a cancelled dialog changes nothing.
TEST_F(PreviewOptionsTest, Colours) {
    runApp([&] {
        PreviewOptionsWidget options(zw::gui_deps(app));
        auto* background = child<QToolButton>(options, "button_selectBackgroundColour");
        auto* grid = child<QToolButton>(options, "button_selectGridColour");
        preview().backgroundColour = colour_t{0.2f, 0.4f, 0.6f, 0.3f};
        preview().gridColour = colour_t{0.0f, 1.0f, 0.0f, 0.5f};
        // Counted only around synchronous clicks: the application's ticks may
        // report options changes of their own while a dialog runs.
        QSignalSpy changed(app, &GUIApplication::optionsChanged);
        child<QPushButton>(options, "button_resetBackgroundColour")->click();
        child<QPushButton>(options, "button_resetGridColour")->click();
        EXPECT_EQ(background->styleSheet(), QStringLiteral("background-color: #000000"));
        EXPECT_EQ(grid->styleSheet(), QStringLiteral("background-color: #ffffff"));
        EXPECT_EQ(differences(preview(),
                              [&] {
                                  previewoptions_t want = preview();
                                  want.backgroundColour = colour_t{0, 0, 0, 1};
                                  want.gridColour = colour_t{1, 1, 1, 1};
                                  return want;
                              }()),
                  "");
        EXPECT_EQ(changed.count(), 2);

        preview().gridColour = colour_t{0.0f, 1.0f, 0.0f, 0.5f};
        QString title;
        answerModal<QColorDialog>([&](QColorDialog* d) {
            title = d->windowTitle();
            EXPECT_FALSE(d->testOption(QColorDialog::ShowAlphaChannel));
            d->setCurrentColor(QColor(10, 200, 30));
            d->accept();
        });
        grid->click();
        EXPECT_EQ(title, QStringLiteral("Choose the colour for the grid overlay"));
        EXPECT_FLOAT_EQ(preview().gridColour.r, 10.0f / 255.0f);
        EXPECT_FLOAT_EQ(preview().gridColour.g, 200.0f / 255.0f);
        EXPECT_FLOAT_EQ(preview().gridColour.b, 30.0f / 255.0f);
        EXPECT_FLOAT_EQ(preview().gridColour.a, 1.0f);
        EXPECT_EQ(grid->styleSheet(), QStringLiteral("background-color: #0ac81e"));

        const previewoptions_t before = preview();
        const QString style = background->styleSheet();
        answerModal<QColorDialog>([&](QColorDialog* d) {
            title = d->windowTitle();
            d->setCurrentColor(QColor(200, 0, 0));
            d->reject();
        });
        background->click();
        EXPECT_EQ(title, QStringLiteral("Choose the colour for the display background"));
        EXPECT_EQ(differences(preview(), before), "");
        EXPECT_EQ(background->styleSheet(), style);
    });
}
