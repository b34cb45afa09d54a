// The display pane: the scene of photos and live view. For now a placeholder
// with its full-screen button and nothing drawn.
#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

namespace zw {

class DisplayWidget : public QWidget {
    Q_OBJECT

public:
    explicit DisplayWidget(QWidget* parent);
    ~DisplayWidget() override;

    QToolButton* fullScreenButton() const { return buttonFullScreen; }

Q_SIGNALS:
    // The pane's own full-screen button was clicked.
    void fullScreenToggled();

public Q_SLOTS:
    void handleResetLayout();

private:
    QToolButton* buttonFullScreen;
    QLabel* labelPlaceholder;
};

}  // namespace zw
