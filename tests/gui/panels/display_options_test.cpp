// The display pane's options panel, offscreen: it starts its settings record
// and form from the options, edits only that record while it lives (the
// photos-on-card box filters the pane's own model at once), and writes the
// record into the options when destroyed; the font-size combo, the controls'
// ranges and the colour buttons with the real colour dialog.
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

#include "pane_support.h"
#include "zw/gui/models/filters.h"
#include "zw/gui/models/photo_table.h"
#include "zw/gui/scene/scene.h"
#include "zw/gui/panels/display_options.h"

using namespace zw;

namespace {

class DisplayOptionsTest : public apptest::PaneTest {
protected:
    template <typename T>
    static T* child(QWidget& w, const char* name) {
        T* c = w.findChild<T*>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }

    // The panel needs no event loop: the colour dialog runs its own.
    static void run(const std::function<void()>& body) { body(); }

    // A settings record the way a display pane holds it.
    struct Pane {
        scenesettings_t settings;
        FilteredPhotoModel model;
        explicit Pane(GUIApplication* app) : model(app->photoModel(), nullptr) {
            scenesettings_init(settings);
            settings.photoModel = &model;
        }
        ~Pane() { scenesettings_term(settings); }
    };
};

// From the options into the record and the form; edits of one pane stay in
// its record, and the last panel destroyed decides what the options hold,
// which a panel built later starts from.
TEST_F(DisplayOptionsTest, StartsFromOptionsEditsItsOwnPaneAndWritesBackAtTheEnd) {
    run([&] {
        options_t& o = ctx->options;
        o.reviewTime = 7;
        o.gridRows = 12;
        o.photoSpacing = 30;
        o.quickLoupeSize = 40;
        o.showFilmstripPanel = false;
        o.applyCameraRotation = true;
        o.fontSize = 14;  // neither size: kept until the combo changes
        o.backgroundColour = colour_t{1.0f, 0.0f, 0.0f, 1.0f};

        Pane a(app), b(app);
        auto* panelA = new DisplayOptionsWidget(ctx->options, &a.settings, nullptr);
        auto* panelB = new DisplayOptionsWidget(ctx->options, &b.settings, nullptr);
        EXPECT_EQ(a.settings.reviewTime, 7u);
        EXPECT_EQ(a.settings.gridRows, 12u);
        EXPECT_EQ(a.settings.photoSpacing, 30u);
        EXPECT_EQ(a.settings.quickLoupeSize, 40u);
        EXPECT_FALSE(a.settings.showFilmstripPanel);
        EXPECT_TRUE(a.settings.applyCameraRotation);
        EXPECT_EQ(a.settings.fontSize, 14u);
        EXPECT_EQ(a.settings.backgroundColour.r, 1.0f);
        EXPECT_EQ(child<QSpinBox>(*panelA, "spin_reviewTime")->value(), 7);
        EXPECT_FALSE(child<QCheckBox>(*panelA, "check_showFilmstripPanel")->isChecked());
        EXPECT_EQ(child<QComboBox>(*panelA, "combo_fontSize")->currentText(), QStringLiteral("Small"));
        EXPECT_EQ(child<QToolButton>(*panelA, "button_backgroundColour")->styleSheet(),
                  QStringLiteral("background-color: #ff0000"));

        child<QCheckBox>(*panelA, "check_showFilmstripPanel")->setChecked(true);
        child<QSpinBox>(*panelA, "spin_gridColumns")->setValue(20);
        child<QSlider>(*panelA, "slider_photoSpacing")->setValue(4);
        EXPECT_TRUE(a.settings.showFilmstripPanel);
        EXPECT_EQ(a.settings.gridColumns, 20u);
        EXPECT_EQ(a.settings.photoSpacing, 4u);
        EXPECT_FALSE(b.settings.showFilmstripPanel);
        EXPECT_EQ(b.settings.gridColumns, 10u);
        EXPECT_FALSE(o.showFilmstripPanel);  // the options wait for the end
        EXPECT_EQ(o.fontSize, 14);

        delete panelB;
        EXPECT_FALSE(o.showFilmstripPanel);
        delete panelA;
        EXPECT_TRUE(o.showFilmstripPanel);
        EXPECT_EQ(o.gridColumns, 20);
        EXPECT_EQ(o.photoSpacing, 4);
        EXPECT_EQ(o.fontSize, 14);

        Pane c(app);
        DisplayOptionsWidget panelC(ctx->options, &c.settings, nullptr);
        EXPECT_TRUE(c.settings.showFilmstripPanel);
        EXPECT_EQ(c.settings.gridColumns, 20u);
    });
}

// "Medium" is 16 and "Small" 12; choosing the item already shown sends
// nothing. The ranges of the sliders and the review time.
TEST_F(DisplayOptionsTest, FontSizeAndRanges) {
    run([&] {
        Pane p(app);
        DisplayOptionsWidget panel(ctx->options, &p.settings, nullptr);
        QComboBox* combo = child<QComboBox>(panel, "combo_fontSize");
        ASSERT_EQ(combo->count(), 2);
        EXPECT_EQ(combo->currentText(), QStringLiteral("Medium"));
        EXPECT_EQ(p.settings.fontSize, 16u);
        p.settings.fontSize = 99;
        combo->setCurrentIndex(1);
        EXPECT_EQ(p.settings.fontSize, 99u);
        combo->setCurrentIndex(0);
        EXPECT_EQ(p.settings.fontSize, 12u);
        combo->setCurrentIndex(1);
        EXPECT_EQ(p.settings.fontSize, 16u);

        struct Range {
            const char* name;
            int min, max, step;
        };
        for (const Range& r : {Range{"slider_photoSpacing", 0, 50, 1}, Range{"slider_quickLoupeSize", 10, 40, 10}}) {
            SCOPED_TRACE(r.name);
            QSlider* s = child<QSlider>(panel, r.name);
            EXPECT_EQ(s->minimum(), r.min);
            EXPECT_EQ(s->maximum(), r.max);
            EXPECT_EQ(s->singleStep(), r.step);
        }
        QSpinBox* review = child<QSpinBox>(panel, "spin_reviewTime");
        EXPECT_EQ(review->minimum(), 0);
        EXPECT_EQ(review->maximum(), 100);
        review->setValue(500);
        EXPECT_EQ(p.settings.reviewTime, 100u);
    });
}

// Unchecking "Show photos on card" filters the pane's model at once and is
// stored at the end; a model that is no filtered photo model filters nothing.
TEST_F(DisplayOptionsTest, PhotosOnCardFilterThePanesModel) {
    run([&] {
        gridphoto_t* onDisk = savedPhoto("a.jpg", 8, 8, [](int, int) { return apptest::rgb_t{1, 2, 3}; });
        gridphoto_t* onCard = savedPhoto("b.jpg", 8, 8, [](int, int) { return apptest::rgb_t{1, 2, 3}; });
        ASSERT_TRUE(onDisk && onCard);
        onCard->is_saved = false;  // still on the card only
        Pane p(app);
        // The grid's photos as the application's model lists them.
        PhotoTableModel source(ctx->grid, app, nullptr);
        source.reset();
        p.model.setSourceModel(&source);
        const int all = p.model.rowCount();
        ASSERT_GE(all, 2);
        {
            DisplayOptionsWidget panel(ctx->options, &p.settings, nullptr);
            child<QCheckBox>(panel, "check_showPhotosOnCard")->setChecked(false);
            EXPECT_EQ(p.model.rowCount(), all - 1);
        }
        EXPECT_FALSE(ctx->options.showPhotosOnCard);

        scenesettings_t plain;
        scenesettings_init(plain);
        {
            DisplayOptionsWidget panel(ctx->options, &plain, nullptr);
            QCheckBox* box = child<QCheckBox>(panel, "check_showPhotosOnCard");
            EXPECT_FALSE(box->isChecked());
            box->setChecked(true);
        }
        EXPECT_TRUE(ctx->options.showPhotosOnCard);
        scenesettings_term(plain);
    });
}

// The colour buttons: the dialog's title and start, a choice shown on the
// button and stored opaque, a cancel changing nothing.
TEST_F(DisplayOptionsTest, ColourButtons) {
    run([&] {
        Pane p(app);
        DisplayOptionsWidget panel(ctx->options, &p.settings, nullptr);
        QString title;
        answerModal<QColorDialog>([&](QColorDialog* d) {
            title = d->windowTitle();
            EXPECT_FALSE(d->testOption(QColorDialog::ShowAlphaChannel));
            d->setCurrentColor(QColor(0, 255, 0));
            d->accept();
        });
        child<QToolButton>(panel, "button_gridColour")->click();
        EXPECT_EQ(title, QStringLiteral("Choose the colour for display grid"));
        EXPECT_EQ(p.settings.gridColour.g, 1.0f);
        EXPECT_EQ(p.settings.gridColour.r, 0.0f);
        EXPECT_EQ(p.settings.gridColour.a, 1.0f);
        EXPECT_EQ(child<QToolButton>(panel, "button_gridColour")->styleSheet(),
                  QStringLiteral("background-color: #00ff00"));

        const colour_t before = p.settings.backgroundColour;
        answerModal<QColorDialog>([&](QColorDialog* d) {
            title = d->windowTitle();
            d->setCurrentColor(QColor(200, 0, 0));
            d->reject();
        });
        child<QToolButton>(panel, "button_backgroundColour")->click();
        EXPECT_EQ(title, QStringLiteral("Choose the colour for the display background"));
        EXPECT_EQ(p.settings.backgroundColour.r, before.r);
        EXPECT_EQ(p.settings.backgroundColour.g, before.g);
    });
}

}  // namespace
