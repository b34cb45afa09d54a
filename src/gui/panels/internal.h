// Helpers shared by the control panels' sources.
#pragma once

#include <QByteArray>
#include <QMenu>
#include <QString>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "zw/core/string.h"

namespace zw {

inline QString widget_qstring(const string_t& s) {
    return QString::fromUtf8(string_cstr(s), qsizetype(string_length(s)));
}

// An outside text as a button's, group's or menu entry's title: there "&"
// marks a shortcut letter, and "&&" shows one "&".
inline QString widget_title(QString text) { return text.replace(QLatin1Char('&'), QLatin1String("&&")); }

// An outside text as a tool tip: one that looks like markup would be shown
// as markup, so it goes in escaped, inside markup of its own.
inline QString widget_tooltip(const QString& text) {
    return QStringLiteral("<p style='white-space:pre-wrap'>%1</p>").arg(text.toHtmlEscaped());
}

// A menu for button whose one entry is content, in a layout without margins:
// a form that pops up under the button.
inline QMenu* widget_popup_menu(QWidget* button, QWidget* content) {
    auto* menu = new QMenu(button);
    auto* action = new QWidgetAction(menu);
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    action->setDefaultWidget(holder);
    menu->addAction(action);
    return menu;
}

inline void widget_set_string(string_t& out, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    string_copy_bytes(out, bytes.constData(), u64(bytes.size()));
}

}  // namespace zw
