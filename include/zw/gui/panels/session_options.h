// The session options pop-up: six switches that decide when the photo
// numbering starts again at 1 and whether the session name and unique tag
// follow the clipboard. The session panel shows it in its Options pop-up.
#pragma once

#include <QWidget>

#include "zw/gui/deps.h"

namespace Ui {
class SessionOptionsWidget;
}

namespace zw {

class SessionOptionsWidget : public QWidget {
    Q_OBJECT

public:
    explicit SessionOptionsWidget(const guideps_t& deps, QWidget* parent = nullptr);
    ~SessionOptionsWidget() override;

public Q_SLOTS:
    void populateOptions();
    void commitOptions();

private:
    guideps_t deps;
    Ui::SessionOptionsWidget* ui;
};

}  // namespace zw
