// The Qt application object of the command-line mode: a QCoreApplication
// whose event loop ticks the application logic.
#pragma once

#include <QCoreApplication>
#include <QTimer>

namespace zw {

class CLIApplication : public QCoreApplication {
    Q_OBJECT

public:
    CLIApplication(int& argc, char** argv);
    ~CLIApplication() override;
    int run();

public Q_SLOTS:
    void handleQuit();
    void handleUpdate();
    void handleTrayActivated(int reason);
    void browsePhotos();
    void locateLog();

private:
    QTimer* timer;
    void* tray;  // the command-line mode has no tray icon
};

}  // namespace zw
