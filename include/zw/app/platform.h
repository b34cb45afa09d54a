// The desktop layer: crash reporting, updates, throttling, the Dock icon and
// focus, the Qt set-up, conversions between the core's and Qt's text and
// path types, and opening or revealing files, folders and web addresses. On Linux the
// platform services that have no counterpart here do nothing, and files and
// folders are opened with xdg-open.
#pragma once

#include <QString>

#include "zw/core/filename.h"
#include "zw/core/string.h"

namespace zw {

struct crashreporter_t {
    void* handle;
    string_t dump_path;  // where a crash dump would be written
};
void crashreporter_init(crashreporter_t& obj);
void crashreporter_term(crashreporter_t& obj);
void crashreporter_start(crashreporter_t& obj);

struct updater_t {
    bool check_in_background;
};
void updater_init(updater_t& obj);
void updater_term(updater_t& obj);
void updater_start(updater_t& obj, bool check_in_background, const string_t& feed);
void updater_check_now(updater_t& obj);
void updater_stop(updater_t& obj);

void macos_disable_app_nap();
void macos_enable_app_nap();
void macos_hide_dock_icon();
void macos_show_dock_icon();
void macos_focus_lightroom();
void* macos_metal_layer(void* object);

void app_set_library_paths();

QString qstring_from_string(const string_t& s);
void string_from_qstring(string_t& out, const QString& s);
void directory_from_qstring(directory_t& out, const QString& s);
void filename_from_qstring(filename_t& out, const QString& s);
QString qstring_from_directory(const directory_t& d);
QString qstring_from_filename(const filename_t& f);

void app_reveal_file(const string_t& path);
void app_reveal_directory(const directory_t& d);
void app_open_file(const string_t& path);
void app_open_filename(const filename_t& f);
void app_open_file_with(const string_t& path, const string_t& application);
void app_open_filename_with(const filename_t& f, const string_t& application);
void app_launch_application(const string_t& path);
void app_launch_application_args(const string_t& path, const string_t& argument);
// Opens a web address: through the front end's opener when one is set and
// takes it, else with xdg-open.
void app_open_url(const string_t& url);
// The front end's way to open web addresses (null: none); it returns false
// for an address it leaves to xdg-open.
void app_set_url_opener(bool (*opener)(const string_t& url));
QString app_icon_resource_path(const QString& name);

}  // namespace zw
