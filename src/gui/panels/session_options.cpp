// The session options pop-up.
#include "zw/gui/panels/session_options.h"

#include <QCheckBox>

#include "ui_session_options.h"
#include "zw/gui/application.h"

namespace zw {

namespace {

// Each box and its options field, in form order.
struct SessionOption {
    QCheckBox* Ui::SessionOptionsWidget::*box;
    bool options_t::*field;
};

// The constructor, populateOptions and commitOptions all loop over this table, so a new row is
// connected, shown and stored without further code.
const SessionOption kOptions[] = {
    {&Ui::SessionOptionsWidget::check_resetSequenceNum, &options_t::resetSequenceNum},
    {&Ui::SessionOptionsWidget::check_resetSequenceNumOnEdit, &options_t::resetSequenceNumOnEdit},
    {&Ui::SessionOptionsWidget::check_resetBatchNum, &options_t::resetBatchNum},
    {&Ui::SessionOptionsWidget::check_resetBatchNumOnEdit, &options_t::resetBatchNumOnEdit},
    {&Ui::SessionOptionsWidget::check_autofillSessionName, &options_t::autofillSessionName},
    {&Ui::SessionOptionsWidget::check_autofillUniqueTag, &options_t::autofillUniqueTag},
};

}  // namespace

SessionOptionsWidget::SessionOptionsWidget(const guideps_t& deps, QWidget* parent)
    : QWidget(parent), deps(deps), ui(new Ui::SessionOptionsWidget) {
    ui->setupUi(this);
    if (GUIApplication* app = deps.app)
        connect(app, &GUIApplication::optionsChanged, this, &SessionOptionsWidget::populateOptions);
    for (const SessionOption& o : kOptions)
        connect(ui->*o.box, &QCheckBox::toggled, this, &SessionOptionsWidget::commitOptions);
    populateOptions();
}

SessionOptionsWidget::~SessionOptionsWidget() { delete ui; }

// Signals are blocked because a single toggled signal would run commitOptions, which writes back
// all boxes. Those not yet refreshed would then overwrite new options with their old state.
void SessionOptionsWidget::populateOptions() {
    const options_t& options = deps.options;
    for (const SessionOption& o : kOptions) {
        QCheckBox* box = ui->*o.box;
        const bool blocked = box->blockSignals(true);
        box->setChecked(options.*o.field);
        box->blockSignals(blocked);
    }
}

// Stores every box, whichever one was toggled. This relies on populateOptions keeping the boxes
// equal to the options.
void SessionOptionsWidget::commitOptions() {
    options_t& options = deps.options;
    for (const SessionOption& o : kOptions) options.*o.field = (ui->*o.box)->isChecked();
    // Announced once, after the loop, so that listeners see the complete set.
    options_notify_changed(options);
}

}  // namespace zw
