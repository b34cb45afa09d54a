// The main window for now: a plain window with the File, Cameras and Help
// menus and a line of counts; the full window with its docks replaces it.
#pragma once

#include <QMainWindow>

#include "zw/grid/grid.h"

class QAction;
class QLabel;

namespace zw {

class AboutDialog;
class AddPresetDialog;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    QAction* actionAbout() const { return aboutAction; }
    AboutDialog* aboutDialog() const { return about; }
    QLabel* countsLabel() const { return counts; }

Q_SIGNALS:
    void closeDialogs();

public Q_SLOTS:
    void show();
    void hide();
    void handleViewPhoto(zw::gridphoto_t* photo);
    void refreshCounts();

private:
    QAction* aboutAction;
    AboutDialog* about;
    AddPresetDialog* addPreset;
    QLabel* counts;
};

}  // namespace zw
