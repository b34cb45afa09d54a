// Helpers shared by the control panels' sources.
#pragma once

#include <QByteArray>
#include <QString>

#include "zw/app/appcontext.h"

namespace zw {

// The application state a panel call reads or edits, held for the call.
struct widgetcontext_t {
    appcontexthandle_t handle;
    widgetcontext_t() { appcontext_acquire(handle); }
    ~widgetcontext_t() { appcontext_release(handle); }
    widgetcontext_t(const widgetcontext_t&) = delete;
    widgetcontext_t& operator=(const widgetcontext_t&) = delete;
    options_t& options() { return *appcontext_options(handle); }
    presets_t& presets() { return *appcontext_presets(handle); }
    scriptparameters_t& scriptparameters() { return *appcontext_scriptparameters(handle); }
    applogic_t& logic() { return *appcontext_logic(handle); }
};

inline QString widget_qstring(const string_t& s) {
    return QString::fromUtf8(string_cstr(s), qsizetype(string_length(s)));
}

inline void widget_set_string(string_t& out, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    string_copy_bytes(out, bytes.constData(), u64(bytes.size()));
}

}  // namespace zw
