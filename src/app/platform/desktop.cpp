// The Linux desktop layer. Crash reports, update checks, App Nap, the Dock
// and Metal have no counterpart here: those calls keep their records and do
// nothing. Files, folders and applications are started as separate processes
// with argument lists, never through a shell.
#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include "zw/app/platform.h"
#include "zw/core/context.h"
#include "zw/core/filesys.h"
#include "zw/core/log.h"

namespace zw {

namespace {

// Starts program with its arguments; its outcome is not followed. A program
// that cannot be started at all is logged once.
void start_detached(const QString& program, const QStringList& arguments) {
    // Success here means only that the process could be launched. What the program does
    // afterwards, including a failing exit code, never comes back to the callers.
    if (!QProcess::startDetached(program, arguments))
        log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "failed to start: %s", program.toUtf8().constData());
}

// The path travels as a single list entry, so "/a/my photo.jpg" arrives as one argument with its
// space intact. Web addresses take this route too when no opener handles them.
void xdg_open(const QString& path) { start_detached(QStringLiteral("xdg-open"), {path}); }

// Stays null until app_set_url_opener is called. The function returns true once it has dealt with
// the address; false hands it on to xdg-open.
bool (*g_url_opener)(const string_t& url) = nullptr;

}  // namespace

void crashreporter_init(crashreporter_t& obj) {
    obj.handle = nullptr;
    string_init(obj.dump_path);
}

void crashreporter_term(crashreporter_t& obj) { string_term(obj.dump_path); }

// Works out where a dump would go and records it; the handle stays null. An application name of
// "demo" gives "demo_crash.dmp" in the data directory, and an empty name falls back to the fixed
// one.
void crashreporter_start(crashreporter_t& obj) {
    const string_t& lname = context_app_lname();
    filename_scope_t dump;
    filename_format_in_directory(dump, context_data_dir(), "%s_crash.dmp",
                                 string_not_empty(lname) ? string_cstr(lname) : "pelloro5");
    string_copy(obj.dump_path, filename_path(dump));
}

void updater_init(updater_t& obj) { obj.check_in_background = false; }
void updater_term(updater_t&) {}
// Only the background choice is kept; the string argument is ignored and no check is started.
void updater_start(updater_t& obj, bool check_in_background, const string_t&) {
    obj.check_in_background = check_in_background;
}
void updater_check_now(updater_t&) { log_print(LOGLEVEL_Info, LOGCATEGORY_App, "update check pending"); }
void updater_stop(updater_t&) {}

void macos_disable_app_nap() {}
void macos_enable_app_nap() {}
void macos_hide_dock_icon() {}
void macos_show_dock_icon() {}
void macos_focus_lightroom() { log_print(LOGLEVEL_Info, LOGCATEGORY_App, "switching focus back to Lightroom"); }
void* macos_metal_layer(void*) { return nullptr; }

void app_set_library_paths() {}

// The length is passed explicitly, so the conversion does not depend on finding a terminating
// zero.
QString qstring_from_string(const string_t& s) {
    return QString::fromUtf8(string_cstr(s), qsizetype(string_length(s)));
}

void string_from_qstring(string_t& out, const QString& s) {
    // The byte array has to be a named local, because constData points into it until the copy is
    // done. The size counts UTF-8 bytes, not characters: "é" is one QChar but two bytes.
    QByteArray bytes = s.toUtf8();
    string_copy_bytes(out, bytes.constData(), u64(bytes.size()));
}

void directory_from_qstring(directory_t& out, const QString& s) {
    string_scope_t text;
    string_from_qstring(text, s);
    directory_set(out, text);
}

void filename_from_qstring(filename_t& out, const QString& s) {
    string_scope_t text;
    string_from_qstring(text, s);
    filename_set(out, text);
}

QString qstring_from_directory(const directory_t& d) { return qstring_from_string(directory_path(d)); }
QString qstring_from_filename(const filename_t& f) { return qstring_from_string(filename_path(f)); }

// An existing file is shown by opening the directory that holds it: "/a/b.jpg" opens "/a". A
// directory, or a path that does not exist, is passed to xdg-open unchanged.
void app_reveal_file(const string_t& path) {
    fileinfo_t info;
    fileinfo_init(info);
    filesys_query(info, path);
    if (info.exists && !info.is_dir) {
        filename_scope_t f;
        filename_set(f, path);
        xdg_open(qstring_from_directory(filename_directory(f)));
    } else {
        xdg_open(qstring_from_string(path));
    }
    // Reached from both branches, so the info record is released whichever path was opened.
    fileinfo_term(info);
}

// Since the query reports a directory, app_reveal_file opens the directory itself and not its
// parent.
void app_reveal_directory(const directory_t& d) { app_reveal_file(directory_path(d)); }
void app_open_file(const string_t& path) { xdg_open(qstring_from_string(path)); }
void app_open_filename(const filename_t& f) { app_open_file(filename_path(f)); }

// The application string is the program name as a whole and is not split at spaces, so options
// cannot be added to it. The path is its only argument.
void app_open_file_with(const string_t& path, const string_t& application) {
    start_detached(qstring_from_string(application), {qstring_from_string(path)});
}

void app_open_filename_with(const filename_t& f, const string_t& application) {
    app_open_file_with(filename_path(f), application);
}

void app_launch_application(const string_t& path) { start_detached(qstring_from_string(path), {}); }

void app_launch_application_args(const string_t& path, const string_t& argument) {
    start_detached(qstring_from_string(path), {qstring_from_string(argument)});
}

void app_open_url(const string_t& url) {
    log_print(LOGLEVEL_Info, LOGCATEGORY_App, "opening URL: %s", string_cstr(url));
    // The window opens it through Qt's desktop services; without one the
    // address goes to xdg-open like a file.
    if (!g_url_opener || !g_url_opener(url)) xdg_open(qstring_from_string(url));
}

// There is a single slot: a second call replaces the first opener, and passing null sends
// addresses back to xdg-open.
void app_set_url_opener(bool (*opener)(const string_t& url)) { g_url_opener = opener; }

// Puts "icons" in front of names that begin with a colon, so ":/x.png" becomes "icons:/x.png".
// Other names, the empty one included, come back unchanged.
QString app_icon_resource_path(const QString& name) {
    if (name.startsWith(QLatin1Char(':'))) return QStringLiteral("icons") + name;
    return name;
}

}  // namespace zw
