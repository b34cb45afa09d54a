// The display pane under Xvfb: its toggles start from the options and are
// written back at its end, the pop-up sliders' values, Reset Layout, the
// background box and its file dialog, a frame per application tick through
// the scene, and the window layouts kept per display index.
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include "pane_support.h"
#include "zw/app/gui/widget_display.h"

using namespace zw;

namespace {

class DisplayPaneTest : public apptest::PaneTest {
protected:
    template <typename T>
    static T* child(QWidget& w, const char* name) {
        T* c = w.findChild<T*>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    std::string layoutOf(u32 index) {
        string_scope_t text;
        options_get_scene_layout(ctx->options, index, text.s);
        return text.c_str();
    }
};

// The histogram button follows the options, not the form; the sliders'
// middle values; Reset Layout puts the toggles back; the three toggles are
// in the options once the pane is gone.
TEST_F(DisplayPaneTest, TogglesSlidersResetAndWriteBack) {
    ctx->options.showHistogram = false;
    ctx->options.showGrid = false;
    auto* pane = new DisplayWidget(nullptr);
    scenesettings_t& s = pane->sceneSettings();
    EXPECT_FALSE(child<QToolButton>(*pane, "buttonHistogram")->isChecked());
    EXPECT_FALSE(s.showHistogram);
    EXPECT_EQ(s.opacity, 1.0f);
    EXPECT_EQ(s.brightness, 1.0f);

    pane->opacityAction()->slider()->setValue(50);
    EXPECT_FLOAT_EQ(s.opacity, 0.5f);
    EXPECT_EQ(pane->opacityAction()->valueLabel()->text(), QStringLiteral("0.50"));
    pane->brightnessAction()->slider()->setValue(50);
    EXPECT_FLOAT_EQ(s.brightness, 2.0f);
    EXPECT_EQ(pane->brightnessAction()->valueLabel()->text(), QStringLiteral("2.00"));
    EXPECT_EQ(pane->brightnessAction()->slider()->maximum(), 100);

    child<QToolButton>(*pane, "buttonGrid")->click();
    child<QToolButton>(*pane, "buttonFlip")->click();
    EXPECT_TRUE(s.showGrid);
    EXPECT_TRUE(s.flip);
    pane->handleResetLayout();
    EXPECT_FALSE(s.showGrid);
    EXPECT_FALSE(s.flip);
    EXPECT_EQ(s.opacity, 1.0f);
    EXPECT_EQ(s.brightness, 1.0f);

    child<QToolButton>(*pane, "buttonGrid")->click();
    child<QToolButton>(*pane, "buttonHighlights")->click();
    delete pane;
    EXPECT_TRUE(ctx->options.showGrid);
    EXPECT_TRUE(ctx->options.showHighlights);
    EXPECT_FALSE(ctx->options.showHistogram);
}

// Checking the box before any file asks for one; cancelled, the box stays
// checked with no file. A file chosen from the button turns the background
// on; from then on the box toggles without asking.
TEST_F(DisplayPaneTest, BackgroundBoxAndFileDialog) {
    DisplayWidget pane(nullptr);
    // Shown, so that the renderer's tracker runs and frees the background.
    ASSERT_TRUE(showPane(pane, pane.gpuWindow(), 320, 200));
    scenesettings_t& s = pane.sceneSettings();
    int asked = 0;
    QString title;
    answerModal<QFileDialog>([&](QFileDialog* d) {
        ++asked;
        title = d->windowTitle();
        d->reject();
    });
    pane.backgroundCheck()->setChecked(true);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(title, QStringLiteral("Select Background"));
    EXPECT_TRUE(pane.backgroundCheck()->isChecked());
    EXPECT_TRUE(s.showBackground);
    EXPECT_FALSE(filename_not_empty(s.backgroundFile));

    pane.backgroundCheck()->setChecked(false);
    EXPECT_FALSE(s.showBackground);
    const std::string file = (folder / "background.jpg").string();
    zwtest::write_file(file, apptest::make_jpeg(16, 16, [](int, int) { return apptest::rgb_t{0, 0, 255}; }));
    answerModal<QFileDialog>([&](QFileDialog* d) {
        ++asked;
        d->selectFile(QString::fromStdString(file));
        QMetaObject::invokeMethod(d, "accept");
    });
    static_cast<QPushButton*>(pane.selectBackgroundButton())->click();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(pane.backgroundCheck()->isChecked());
    EXPECT_TRUE(s.showBackground);
    EXPECT_EQ(std::string(filename_cstr(s.backgroundFile)), file);
    EXPECT_NE(pane.sceneRecord().background, nullptr);

    pane.backgroundCheck()->setChecked(false);
    pane.backgroundCheck()->setChecked(true);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(s.showBackground);
}

// Every application tick renders the pane.
TEST_F(DisplayPaneTest, RendersOncePerTick) {
    DisplayWidget pane(nullptr);
    ASSERT_TRUE(showPane(pane, pane.gpuWindow(), 640, 400));
    // The window's own frames (exposure, resize) come first: the count is
    // taken once a pass over the events no longer advances it.
    u64 settled = pane.sceneRecord().frame_count;
    for (int still = 0; still < 3;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents();
        const u64 now = pane.sceneRecord().frame_count;
        still = now == settled ? still + 1 : 0;
        settled = now;
    }
    for (int i = 0; i < 3; ++i) {
        const u64 before = pane.sceneRecord().frame_count;
        Q_EMIT app->tick();
        EXPECT_TRUE(QTest::qWaitFor([&] { return pane.sceneRecord().frame_count > before; }, 20000)) << i;
    }
}

// Two displays made in either order keep the layouts stored under their own
// indices, and each stores its own at its end.
TEST_F(DisplayPaneTest, LayoutsKeptPerDisplayIndex) {
    options_set_scene_layout(ctx->options, 0, string_scope_t("EAB").s);
    options_set_scene_layout(ctx->options, 1, string_scope_t("DCBAE").s);
    {
        DisplayWidget second(nullptr, DisplayWidget::lowestFreeIndex());
        DisplayWidget first(nullptr);
        EXPECT_EQ(second.displayIndex(), 1u);
        EXPECT_EQ(first.displayIndex(), 0u);
        ASSERT_TRUE(showPane(second, second.gpuWindow(), 320, 200));
        ASSERT_TRUE(showPane(first, first.gpuWindow(), 320, 200));
        second.gpuWindow().grabFramebuffer();
        first.gpuWindow().grabFramebuffer();
        const auto types = [](DisplayWidget& d) {
            std::string t;
            for (const scenewindow_t& w : d.sceneRecord().layout.windows) t += char('A' + w.type);
            return t;
        };
        EXPECT_EQ(types(first), "EABDE");
        EXPECT_EQ(types(second), "DCBAE");
        options_clear_scene_layouts(ctx->options);
    }
    EXPECT_EQ(layoutOf(0), "EABDE");
    EXPECT_EQ(layoutOf(1), "DCBAE");
}

}  // namespace
