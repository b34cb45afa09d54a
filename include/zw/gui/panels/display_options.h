// The "Options" pop-up of a display panel: quick loupe, background
// colour, review time, spacing, font size, grid overlay, orientation rules,
// the live-view indicator, wheel focus, which panels exist and whether
// photos still on the card are listed. It starts from the application
// options, edits only its panel's settings record while it lives (so the
// panel's next frame shows each change and other panels are left alone), and
// writes the record back into the options when it is destroyed.
#pragma once

#include <QWidget>

namespace Ui {
class DisplayOptionsWidget;
}

namespace zw {

struct options_t;
struct scenesettings_t;

class DisplayOptionsWidget : public QWidget {
    Q_OBJECT

public:
    // options: the stored options the settings start from and go back to.
    DisplayOptionsWidget(options_t& options, scenesettings_t* settings, QWidget* parent);
    ~DisplayOptionsWidget() override;

public Q_SLOTS:
    void handleUpdateOptions();
    void handleFontSize(int index);
    void handleBackgroundColour();
    void handleGridColour();

private:
    void populateOptions();
    void commitOptions();

    options_t& options;
    Ui::DisplayOptionsWidget* ui;
    scenesettings_t* settings;
};

}  // namespace zw
