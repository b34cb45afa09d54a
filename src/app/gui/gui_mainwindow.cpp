// The main window for now.
#include "zw/app/gui/gui_mainwindow.h"

namespace zw {

MainWindow::MainWindow() : aboutAction(nullptr), about(nullptr), addPreset(nullptr), counts(nullptr) {}
MainWindow::~MainWindow() {}
void MainWindow::show() { QMainWindow::show(); }
void MainWindow::hide() { QMainWindow::hide(); }
void MainWindow::handleViewPhoto(gridphoto_t*) {}
void MainWindow::refreshCounts() {}

}  // namespace zw
