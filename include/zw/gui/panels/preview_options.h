// The preview panel's two option forms, each shown in a pop-up of one of its
// toolbar buttons: the background colour, grid overlay and orientation
// rules, and the live-view overlay (shown, transparency, brightness). Both
// edit the "preview" group of the application's options in place and tell
// the panel to redraw through optionsUpdated.
#pragma once

#include <QWidget>

#include "zw/gui/deps.h"
#include "zw/app/options.h"

namespace Ui {
class PreviewOptionsWidget;
class PreviewLVOptionsWidget;
}  // namespace Ui

namespace zw {

class PreviewOptionsWidget : public QWidget {
    Q_OBJECT

public:
    explicit PreviewOptionsWidget(const guideps_t& deps, QWidget* parent = nullptr);
    ~PreviewOptionsWidget() override;

    // The "preview" group inside the application's options record.
    previewoptions_t* previewOptions() const { return &deps.options.preview; }

Q_SIGNALS:
    void optionsUpdated();

public Q_SLOTS:
    void populateOptions();
    void updateOptions();
    void selectBackgroundColour();
    void selectGridColour();
    void resetBackgroundColour();
    void resetGridColour();

private:
    void announceEdit();

    Ui::PreviewOptionsWidget* ui;
    // What the panel reads of the running GUI.
    guideps_t deps;
};

class PreviewLVOptionsWidget : public QWidget {
    Q_OBJECT

public:
    explicit PreviewLVOptionsWidget(const guideps_t& deps, QWidget* parent = nullptr);
    ~PreviewLVOptionsWidget() override;

Q_SIGNALS:
    void optionsUpdated();

public Q_SLOTS:
    void populateOptions();
    void updateOptions();

private:
    Ui::PreviewLVOptionsWidget* ui;
    guideps_t deps;
};

}  // namespace zw
