// The common base of the program's dialogs: a title bar with the window menu
// and a close button only (no minimise, maximise or help button), and an
// initial title.
#pragma once

#include <QDialog>

namespace zw {

class Dialog : public QDialog {
    Q_OBJECT

public:
    // title is UTF-8; null gives an empty title.
    Dialog(QWidget* parent, const char* title);
};

}  // namespace zw
