// The Qt application object of the command-line mode: a QCoreApplication
// whose event loop ticks the application logic.
#pragma once

#include <QCoreApplication>
#include <QList>
#include <QSocketNotifier>
#include <QTimer>

#include "zw/app/applogic.h"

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
    // Between ticks with nothing due the timer waits for the next one to run
    // out and the notifiers watch the logic's inputs (see applogic_rest_begin).
    void beginRest();
    void endRest();
    void wake();

    QTimer* timer;
    void* tray;  // the command-line mode has no tray icon
    applogicrest_t rest;
    bool resting;
    QList<QSocketNotifier*> notifiers;  // by descriptor, kept and only disabled between rests
};

}  // namespace zw
