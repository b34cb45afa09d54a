// The log panel.
#include "zw/gui/panels/log.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "ui_log.h"
#include "internal.h"
#include "zw/gui/application.h"
#include "zw/app/appcontext.h"
#include "zw/core/channel.h"
#include "zw/core/datetime.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"

namespace zw {

namespace {

// Moves log lines from the log channel into a text widget and lets the user switch levels for each
// category. On every application tick consumeLog reads the channel for a few milliseconds, into
// the text or, during a pause, into pauseBuffer, which checkPauseBuffer appends to the text when
// the pause ends. The options' lineHistory limits both the text and the lines held in a pause.
// Each level box carries its level and category as a property, from which enableLog learns what to
// switch.
constexpr u64 PAUSE_RESERVE = 1u << 20;

struct CategoryBox {
    const char* text;
    int category;
};

// The categories with a box; Example and Test have none.
const CategoryBox CATEGORY_BOXES[] = {
    {"App", int(LOGCATEGORY_App)},       {"Camera", int(LOGCATEGORY_Camera)},   {"Database", int(LOGCATEGORY_Database)},
    {"Font", int(LOGCATEGORY_Font)},     {"General", int(LOGCATEGORY_General)}, {"Graphics", int(LOGCATEGORY_Graphics)},
    {"Image", int(LOGCATEGORY_Image)},   {"Message", int(LOGCATEGORY_Message)}, {"Network", int(LOGCATEGORY_Network)},
    {"Script", int(LOGCATEGORY_Script)},
};

}  // namespace

LogPanel::LogPanel(const guideps_t& deps, QWidget* parent)
    : QWidget(parent), ui(new Ui::LogPanel), pauseLines(0), menu(nullptr), options(deps.options) {
    static const int registered = qRegisterMetaType<zw::logwidgetdata_t>("zw::logwidgetdata_t");
    (void)registered;
    buffer_init(pauseBuffer);
    // Clearing then also frees the memory, so the large reserve made for a pause does not stay
    // after it.
    buffer_set_flags(pauseBuffer, BUFFERFLAG_FreeOnClear);
    ui->setupUi(this);
    GUIApplication* app = deps.app;
    zw_ASSERT(app != nullptr);

    ui->checkPause->setChecked(false);
    // Without this, typing 500 would report 5 and 50 on the way, and a limit of 5 would at once
    // drop nearly all the text.
    ui->spinLineHistory->setKeyboardTracking(false);
    const int history = options.lineHistory;
    ui->spinLineHistory->setValue(history);
    ui->textLog->document()->setMaximumBlockCount(history);

    menu = new QMenu(this);
    auto* groups = new QWidget;
    auto* row = new QHBoxLayout(groups);
    for (u32 level : {LOGLEVEL_Info, LOGLEVEL_Verbose, LOGLEVEL_Trace}) row->addWidget(createLevelGroup(level));
    auto* action = new QWidgetAction(menu);
    action->setDefaultWidget(groups);
    menu->addAction(action);
    ui->buttonLogLevels->setMenu(menu);

    if (app) {
        connect(app, &GUIApplication::tick, this, &LogPanel::consumeLog);
        connect(ui->buttonBrowse, &QPushButton::clicked, app, &GUIApplication::locateLog);
    }
    // Connected after setValue above, so showing the stored history does not write it back.
    connect(ui->spinLineHistory, qOverload<int>(&QSpinBox::valueChanged), this, &LogPanel::updateLineHistory);
    connect(ui->checkPause, &QCheckBox::toggled, this, &LogPanel::checkPauseBuffer);
}

LogPanel::~LogPanel() {
    delete ui;
    ui = nullptr;
    buffer_term(pauseBuffer);
}

QWidget* LogPanel::createLevelGroup(u32 level) {
    auto* group = new QGroupBox(QString::fromUtf8(string_cstr(loglevel_name(level))));
    auto* layout = new QVBoxLayout(group);
    for (const CategoryBox& c : CATEGORY_BOXES) {
        auto* box = new QCheckBox(tr(c.text));
        box->setProperty("loglevel", QVariant::fromValue(logwidgetdata_t{int(level), c.category}));
        // Set before the connection: building the menu changes no level,
        // and every box switches its level both ways.
        box->setChecked(log_is_enabled(level, u32(c.category)));
        connect(box, &QCheckBox::toggled, this, &LogPanel::enableLog);
        layout->addWidget(box);
    }
    return group;
}

void LogPanel::consumeLog() {
    zw_ASSERT(ui != nullptr);
    if (!ui) return;
    channel_t* channel = log_channel();
    // Most ticks bring no line: nothing to read, nothing to touch.
    if (!channel || channel_is_empty(*channel)) return;
    const bool paused = ui->checkPause->isChecked();
    const int history = options.lineHistory;
    QTextCursor cursor = ui->textLog->textCursor();
    bool inserted = false;
    stopwatch_t sw;
    stopwatch_init(sw);
    // Reading runs on the tick, so it gets a budget of 5 ms; what is left in the channel waits for
    // the next tick.
    stopwatch_start(sw, 5, TIMEUNIT_Milliseconds);
    void* data = nullptr;
    u64 len = 0;
    // The time is tested first, so no read is begun that the loop would not also end.
    while (stopwatch_is_running(sw) && channel_read_begin(*channel, &data, &len)) {
        // The last byte of an entry is left out: a len of 6 gives 5 bytes. A len of 0 stays 0, as
        // the unsigned subtraction would wrap.
        const u64 n = len ? len - 1 : 0;
        if (paused) {
            // An empty buffer marks the start of a pause, so the line count begins again here.
            if (buffer_is_empty(pauseBuffer)) {
                pauseLines = 0;
                buffer_reserve(pauseBuffer, PAUSE_RESERVE);
            }
            // A pause keeps the first lines up to the history limit. Later ones are still read,
            // which keeps the channel moving, but are dropped.
            if (pauseLines < history) {
                ++pauseLines;
                buffer_append_bytes(pauseBuffer, data, n);
            }
        } else {
            // The edit block is opened at the first line to insert, so a whole batch forms one
            // edit and a paused pass leaves the text alone.
            if (!inserted) {
                cursor.beginEditBlock();
                cursor.movePosition(QTextCursor::End);
                inserted = true;
            }
            cursor.insertText(QString::fromUtf8(static_cast<const char*>(data), qsizetype(n)));
        }
        // Ends the read begun in the loop condition; data is not used after this.
        channel_read_end(*channel);
    }
    stopwatch_term(sw);
    if (inserted) {
        cursor.endEditBlock();
        ui->textLog->setTextCursor(cursor);
    }
}

void LogPanel::updateLineHistory(int lineHistory) {
    zw_ASSERT(ui != nullptr);
    if (!ui) return;
    options.lineHistory = lineHistory;
    // QPlainTextEdit's document drops its oldest lines at once when the new limit is below what it
    // holds.
    ui->textLog->document()->setMaximumBlockCount(lineHistory);
}

void LogPanel::enableLog(bool enable) {
    zw_ASSERT(ui != nullptr);
    // The boxes share this slot, so the sender is the only clue to which one changed; a direct
    // call has none and does nothing.
    if (!ui || !sender()) return;
    const QVariant v = sender()->property("loglevel");
    if (!v.isValid() || !v.canConvert<logwidgetdata_t>()) return;
    const logwidgetdata_t d = v.value<logwidgetdata_t>();
    log_set_levels(u32(d.level), u32(d.category), enable);
}

void LogPanel::checkPauseBuffer(bool paused) {
    // Starting a pause needs no work here, as consumeLog looks at the box itself.
    if (paused || buffer_is_empty(pauseBuffer)) return;
    QTextCursor cursor = ui->textLog->textCursor();
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    // The held lines go in as soon as the box is cleared, before the next tick reads the channel,
    // so they stay ahead of newer ones.
    cursor.insertText(QString::fromUtf8(reinterpret_cast<const char*>(buffer_ptr(pauseBuffer)),
                                        qsizetype(buffer_num_bytes(pauseBuffer))));
    cursor.endEditBlock();
    ui->textLog->setTextCursor(cursor);
    // Must follow the insertion, and leaves the buffer empty, which consumeLog takes as the sign
    // of a new pause.
    buffer_clear(pauseBuffer);
}

}  // namespace zw
