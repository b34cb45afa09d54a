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

// The least width of a dialog with a title: a short input dialog is at
// least this wide.
constexpr int DIALOG_MIN_TITLED_WIDTH = 320;

// Widens a dialog about to be shown to the width its title needs in a
// window manager's title bar (the text in the window manager's larger bold
// font, with room for its icon and buttons), and to at least
// DIALOG_MIN_TITLED_WIDTH, as far as the screen allows: a narrow dialog
// ("Rename Photo") would show its title cut. Never narrows.
void dialog_fit_title(QDialog& dialog);

}  // namespace zw
