// The "Log" panel: the application log's lines as they are written, drained
// from the core's log channel for at most 5 ms per application tick into a
// read-only view that keeps lineHistory lines; it can pause (lines are set
// aside up to the same limit), clear, reveal the log file and switch the
// Info, Verbose and Trace levels per category.
#pragma once

#include <QMetaType>
#include <QWidget>

#include "zw/gui/deps.h"
#include "zw/core/buffer.h"
#include "zw/core/types.h"

class QMenu;

namespace Ui {
class LogPanel;
}

namespace zw {

// The level bit and the category a box of the Log Levels menu switches.
struct logwidgetdata_t {
    int level;
    int category;
};

class LogPanel : public QWidget {
    Q_OBJECT

public:
    LogPanel(const guideps_t& deps, QWidget* parent);
    ~LogPanel() override;

    QMenu* levelMenu() const { return menu; }

public Q_SLOTS:
    void consumeLog();
    void updateLineHistory(int lineHistory);
    void enableLog(bool enable);
    void checkPauseBuffer(bool paused);

private:
    QWidget* createLevelGroup(u32 level);

    Ui::LogPanel* ui;
    int pauseLines;
    buffer_t pauseBuffer;
    QMenu* menu;
    // The options that keep the line history.
    options_t& options;
};

}  // namespace zw

Q_DECLARE_METATYPE(zw::logwidgetdata_t)
