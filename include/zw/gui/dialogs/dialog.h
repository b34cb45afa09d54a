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

// Widens a dialog about to be shown to the width its title needs in the
// title bar (the text with room for the window menu and close button), as
// far as the screen allows: a narrow dialog ("Rename Photo") would show its
// title cut. Never narrows.
void dialog_fit_title(QDialog& dialog);

}  // namespace zw
