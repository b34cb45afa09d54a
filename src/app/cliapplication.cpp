// The command-line mode's application object.
#include "zw/app/cliapplication.h"

#include "zw/app/app_ag.h"
#include "zw/app/appcontext.h"
#include "zw/app/args.h"
#include "zw/core/context.h"
#include "zw/core/filesys.h"
#include "zw/core/log.h"
#include "zw/core/resource.h"

namespace zw {

// Drives the application logic from Qt's event loop, with a rest between ticks when the logic
// allows one. Each timeout leads to handleUpdate, which ends the current rest, ticks, and lets
// beginRest either tick again at once or wait on the timer and a set of descriptors. A readable
// descriptor ends the wait early through wake. The `resting` flag pairs each waiting rest with one
// applogic_rest_end.
CLIApplication::CLIApplication(int& argc, char** argv)
    : QCoreApplication(argc, argv), timer(new QTimer), tray(nullptr), rest{}, resting(false) {
    connect(this, &QCoreApplication::aboutToQuit, this, &CLIApplication::handleQuit);
    connect(timer, &QTimer::timeout, this, &CLIApplication::handleUpdate);
}

CLIApplication::~CLIApplication() {
    resource_disable_cache();
    endRest();
    timer->stop();
    delete timer;
    // The notifiers are also children of this object; deleting them here detaches them, so
    // QObject's destructor does not delete them again. This must follow endRest, which still uses
    // them.
    qDeleteAll(notifiers);
}

int CLIApplication::run() {
    // A zero interval fires on each pass of the event loop, once pending events are handled.
    timer->start(0);
    return QCoreApplication::exec();
}

void CLIApplication::handleQuit() {
    resource_disable_cache();
    endRest();
    timer->stop();
}

void CLIApplication::beginRest() {
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    applogic_rest_begin(*appcontext_logic(handle), rest);
    if (rest.ms <= 0) {
        // After a 50 ms rest the interval is still 50 and must be reset; a timer already at 0 just
        // keeps running.
        if (timer->interval() != 0) timer->start(0);
        return;
    }
    // Notifiers are kept for reuse, so those of earlier rests are turned off first and only the
    // descriptors of this rest are turned on again.
    for (QSocketNotifier* n : notifiers) n->setEnabled(false);
    for (u32 i = 0; i < rest.num_fds; ++i) {
        QSocketNotifier* found = nullptr;
        for (QSocketNotifier* n : notifiers)
            if (n->socket() == qintptr(rest.fds[i])) found = n;
        if (!found) {
            found = new QSocketNotifier(qintptr(rest.fds[i]), QSocketNotifier::Read, this);
            connect(found, &QSocketNotifier::activated, this, &CLIApplication::wake);
            notifiers.append(found);
        }
        found->setEnabled(true);
    }
    resting = true;
    timer->start(int(rest.ms));
}

void CLIApplication::endRest() {
    // Quit and destruction both come through here; the flag makes the second call do nothing.
    if (!resting) return;
    resting = false;
    for (QSocketNotifier* n : notifiers) n->setEnabled(false);
    applogic_rest_end(rest);
}

// Input during a rest: the next tick runs now.
void CLIApplication::wake() {
    if (resting) handleUpdate();
}

void CLIApplication::handleUpdate() {
    // The rest must be closed before the tick, whichever of timer or descriptor ended it.
    endRest();
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    const u32 events = applogic_tick(*appcontext_logic(handle), 16, TIMEUNIT_Milliseconds);
    if (events & APPEVENT_ExitRequested) {
        // Returning without beginRest leaves no new rest open; aboutToQuit then stops the timer
        // through handleQuit.
        QCoreApplication::quit();
        return;
    }
    const char* script = args_run_script();
    // An empty path, as from -r "", runs nothing.
    if ((events & APPEVENT_FirstUpdate) && script && *script) {
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "running script from command line: %s", script);
        string_scope_t path(script);
        api_run_script(*appcontext_api(handle), path);
    }
    beginRest();
}

void CLIApplication::handleTrayActivated(int) {}

void CLIApplication::browsePhotos() {
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    const directory_t& photos = appcontext_options(handle)->photoPath;
    if (!filesys_exists_directory(photos)) filesys_mkdir_directory(photos);
    app_reveal_directory(photos);
}

void CLIApplication::locateLog() {
    log_flush();
    app_reveal_file(directory_path(context_data_dir()));
}

}  // namespace zw
