// The options record and its file.
#include "zw/app/options.h"

#include <QHostInfo>
#include <QStandardPaths>
#include <algorithm>

#include "app_internal.h"
#include "zw/app/appconstants.h"
#include "zw/app/appcontext.h"
#include "zw/app/args.h"
#include "zw/camera/cameracontext.h"
#include "zw/core/context.h"
#include "zw/core/file.h"
#include "zw/core/filesys.h"
#include "zw/core/log.h"

namespace zw {

namespace {

// Both log level functions loop over categories 0 to 11, so this count sets how many are restored
// and saved; a category numbered 12 or higher would be passed over in both directions.
constexpr u32 kNumLogCategories = 12;
// Stands in wherever the expression would be empty: options_set_defaults assigns it, and
// options_load and options_save put it back when they find the text empty.
const char* const kDefaultExpression = "PEP_[S]";

void set_text(string_t& s, const char* text) { string_copy_cstr(s, text); }

// QString holds UTF-16; toStdString turns it into UTF-8 on the way.
void set_qstring(string_t& s, const QString& text) { string_set_std(s, text.toStdString()); }

// Readers that follow the JSON reader's typed accessors: a value of the wrong
// kind reads as empty, false or 0; a missing key leaves the field alone.
const jsonvalue_t* member(const jsonvalue_t* parent, const char* key) { return jsonvalue_find(parent, str_ref(key)); }

void read_text(const jsonvalue_t* parent, const char* key, string_t& out) {
    if (const jsonvalue_t* v = member(parent, key)) string_copy(out, jsonvalue_str(v));
}
void read_flag(const jsonvalue_t* parent, const char* key, bool& out) {
    if (const jsonvalue_t* v = member(parent, key)) out = jsonvalue_bool(v);
}
// The two overloads let one integer list mix signed and unsigned fields: the field's type picks
// the reader.
void read_int(const jsonvalue_t* parent, const char* key, s32& out) {
    if (const jsonvalue_t* v = member(parent, key)) out = s32(jsonvalue_int(v));
}
// The number is cut to 32 bits here, so a stored -1 becomes 4294967295 and 4294967296 becomes 0.
// Options that can't take such values need a row in kRangedOptions.
void read_int(const jsonvalue_t* parent, const char* key, u32& out) {
    if (const jsonvalue_t* v = member(parent, key)) out = u32(jsonvalue_int(v));
}
// States are held as base64 text in the file and decoded straight into the field's buffer;
// options_save does the reverse.
void read_state(const jsonvalue_t* parent, const char* key, buffer_t& out) {
    if (const jsonvalue_t* v = member(parent, key)) jsonvalue_base64(v, out);
}
void read_directory(const jsonvalue_t* parent, const char* key, directory_t& out) {
    if (const jsonvalue_t* v = member(parent, key)) directory_set(out, jsonvalue_str(v));
}

void write_int(jsonwriter_t& w, const char* key, s32 v) { jsonwriter_set_s64(w, str_ref(key), v); }
// Widening to 64 bits keeps large unsigned values positive in the file: 4294967295 is written as
// such and not as -1.
void write_int(jsonwriter_t& w, const char* key, u32 v) { jsonwriter_set_s64(w, str_ref(key), s64(v)); }

// The value an integer option is saved with: the numbering's marks stand in
// for the numbers they are ahead of.
s32 saved_int(const options_t&, const s32& v) { return v; }
// The field is recognised by its address, so callers must pass the member of o itself; a copy
// would match neither test and its mark would be ignored. With sequenceNum 7 and sequenceMark 10
// the file gets 10; with a mark of 0 it gets 7. The fields in memory are left as they are.
u32 saved_int(const options_t& o, const u32& v) {
    if (&v == &o.sequenceNum) return std::max(v, o.sequenceMark);
    if (&v == &o.batchNum) return std::max(v, o.batchMark);
    return v;
}

// The integers' defaults, by name.
struct integerdefaults_t {
// Each list entry becomes a member initialised to its default, which lets kRangedOptions pick
// defaults by name from the same list that options_set_defaults expands, so the two can't drift
// apart.
#define ZW_X(name, type, def) type name = def;
    ZW_OPTIONS_INTEGERS(ZW_X)
#undef ZW_X
};
constexpr integerdefaults_t kIntegerDefaults{};

// Options the nodes take only within a range: a stored value outside it (an
// older program's, or a hand-edited one) gives way to the default.
struct rangedoption_t {
    // Must equal the field's name in the integer list, as that name is the key the value is saved
    // and read under.
    const char* key;
    // A pointer to member, so that one routine can reset whichever field the row is about.
    u32 options_t::*field;
    // Both limits are inclusive.
    u32 min;
    u32 max;
    u32 def;
};
const rangedoption_t kRangedOptions[] = {
    {"nodeTimeout", &options_t::nodeTimeout, CAMERAOPTIONS_NODE_TIMEOUT_MIN, CAMERAOPTIONS_NODE_TIMEOUT_MAX,
     kIntegerDefaults.nodeTimeout},
    {"defaultLiveviewFPS", &options_t::defaultLiveviewFPS, 0, CAMERAOPTIONS_FPS_MAX,
     kIntegerDefaults.defaultLiveviewFPS},
    {"defaultVideoFPS", &options_t::defaultVideoFPS, 0, CAMERAOPTIONS_FPS_MAX, kIntegerDefaults.defaultVideoFPS},
};

// The stored number as written (before it is cut to 32 bits) decides.
void check_range(const jsonvalue_t* root, const rangedoption_t& r, options_t& o) {
    // Runs after the integer lists have been read, so the field already holds the cut value. With
    // no key in the file there is nothing to judge and the field keeps what it had.
    const jsonvalue_t* v = member(root, r.key);
    if (!v) return;
    const s64 stored = jsonvalue_int(v);
    // Compared in 64 bits on purpose: a stored 4294967296 would be cut to 0, which the frame rate
    // rows accept, but in full it is above any u32 maximum and gets the default. Likewise -1 falls
    // below a minimum of 0 instead of passing as a huge unsigned number.
    if (stored >= s64(r.min) && stored <= s64(r.max)) return;
    log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "%s %lld in the options file is outside %u to %u: using %u", r.key,
              (long long)stored, r.min, r.max, r.def);
    o.*r.field = r.def;
}

// Texts are cleared, not initialised, so the pane must have been through options_init first.
void liveview_defaults(liveviewoptions_t& lv) {
#define ZW_X(name) string_clear(lv.name);
    ZW_OPTIONS_LIVEVIEW_TEXTS(ZW_X)
#undef ZW_X
#define ZW_X(name, def) lv.name = def;
    ZW_OPTIONS_LIVEVIEW_FLAGS(ZW_X)
#undef ZW_X
#define ZW_X(name, type, def) lv.name = def;
    ZW_OPTIONS_LIVEVIEW_INTEGERS(ZW_X)
#undef ZW_X
}

// The field's own name, turned into a string by the macro, is the JSON key. Renaming a field in
// the lists therefore changes the file format, and values stored under the old name are no longer
// found.
void read_liveview(const jsonvalue_t* v, liveviewoptions_t& lv) {
#define ZW_X(name) read_text(v, #name, lv.name);
    ZW_OPTIONS_LIVEVIEW_TEXTS(ZW_X)
#undef ZW_X
#define ZW_X(name, def) read_flag(v, #name, lv.name);
    ZW_OPTIONS_LIVEVIEW_FLAGS(ZW_X)
#undef ZW_X
#define ZW_X(name, type, def) read_int(v, #name, lv.name);
    ZW_OPTIONS_LIVEVIEW_INTEGERS(ZW_X)
#undef ZW_X
}

// The pictures folder Qt reports, else the home folder's "Pictures".
void pictures_folder(directory_t& out) {
    // Qt returns an empty string when it can't determine the location, which is what the fallback
    // below is for.
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty()) {
        string_scope_t text;
        set_qstring(text, pictures);
        directory_set(out, text);
        return;
    }
    directory_set_known(out, DIRECTORYTYPE_Home);
    directory_join(out, zw_STR("Pictures"));
}

// An options file that is there but cannot be read stays beside the new one.
void keep_unreadable(const filename_t& f) {
    string_scope_t kept;
    if (filesys_keep_aside(filename_path(f), kept))
        log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "options kept as: %s", kept.c_str());
}

}  // namespace

// Gives every text, buffer, path and array a valid empty state, which the other functions here
// rely on when they copy, clear or terminate. It doesn't apply the real defaults: flags become
// false and integers 0 whatever the lists say, until options_set_defaults runs. The usual order is
// therefore init, defaults, then load.
void options_init(options_t& o) {
    directory_init(o.photoPath);
    directory_init(o.fallbackPath);
    directory_init(o.backupPath);
    filename_init(o.scriptFile);
#define ZW_X(name) string_init(o.name);
    ZW_OPTIONS_TEXTS(ZW_X)
#undef ZW_X
#define ZW_X(name) buffer_init(o.name);
    ZW_OPTIONS_STATES(ZW_X)
#undef ZW_X
    o.networkMode = GRIDNETWORKMODE_P2P;
    o.networkTransferMode = NETWORKTRANSFERMODE_None;
#define ZW_X(name, def) o.name = false;
    ZW_OPTIONS_FLAGS(ZW_X)
#undef ZW_X
#define ZW_X(name, type, def) o.name = 0;
    ZW_OPTIONS_INTEGERS(ZW_X)
#undef ZW_X
    colour_init(o.backgroundColour);
    colour_init(o.gridColour);
    o.preview = previewoptions_t{};
    colour_init(o.preview.backgroundColour);
    colour_init(o.preview.gridColour);
    for (liveviewoptions_t& lv : o.liveview) {
        // The reset has to come before the string_init calls; the other way round it would
        // overwrite texts that were just initialised.
        lv = liveviewoptions_t{};
#define ZW_X(name) string_init(lv.name);
        ZW_OPTIONS_LIVEVIEW_TEXTS(ZW_X)
#undef ZW_X
    }
    version_init(o.changeVersion);
    // The version is then incremented by options_set_defaults, a completed load, a successful
    // save, and each exchange with the grid. Editing a scene layout doesn't touch it.
    version_new(o.changeVersion);
    filename_init(o.optionsFile);
    filename_init(o.databaseFile);
    filename_init(o.presetsFile);
    filename_init(o.scriptParametersFile);
    array_init(o.sceneLayouts);
    // With marks of 0, saved_int returns the plain numbers until something raises a mark above
    // them.
    o.sequenceMark = 0;
    o.batchMark = 0;
    o.unsaved = false;

    // The four files share the data folder and the constants' lname as prefix: an lname of "abc"
    // gives "abc_options.json". Neither the defaults nor a load changes these paths, so
    // options_load and options_save work on the same file.
    const appconstants_t& constants = appconstants_get();
    const char* lname = string_cstr(constants.product_lname);
    const directory_t& data = context_data_dir();
    filename_format_in_directory(o.optionsFile, data, "%s_options.json", lname);
    filename_format_in_directory(o.databaseFile, data, "%s_db.json", lname);
    filename_format_in_directory(o.presetsFile, data, "%s_presets.json", lname);
    filename_format_in_directory(o.scriptParametersFile, data, "%s_scriptparameters.json", lname);
}

// Mirrors options_init. Flags, integers, modes and colours are not touched; whatever gets a new
// init call there needs its term call here.
void options_term(options_t& o) {
    directory_term(o.photoPath);
    directory_term(o.fallbackPath);
    directory_term(o.backupPath);
    filename_term(o.scriptFile);
#define ZW_X(name) string_term(o.name);
    ZW_OPTIONS_TEXTS(ZW_X)
#undef ZW_X
#define ZW_X(name) buffer_term(o.name);
    ZW_OPTIONS_STATES(ZW_X)
#undef ZW_X
    for (liveviewoptions_t& lv : o.liveview) {
#define ZW_X(name) string_term(lv.name);
        ZW_OPTIONS_LIVEVIEW_TEXTS(ZW_X)
#undef ZW_X
    }
    version_term(o.changeVersion);
    filename_term(o.optionsFile);
    filename_term(o.databaseFile);
    filename_term(o.presetsFile);
    filename_term(o.scriptParametersFile);
    // The layouts' texts have to be terminated while the array still holds them; array_term comes
    // after.
    options_clear_scene_layouts(o);
    array_term(o.sceneLayouts);
}

// Needs an initialised record and can be run again to reset one. The four file paths, the two
// numbering marks and the unsaved flag are left alone, so a reset neither moves the files nor
// marks the record for saving.
void options_set_defaults(options_t& o) {
    const appconstants_t& constants = appconstants_get();
    // The photo folder is built first because the fallback folder and the script file are derived
    // from it: with Pictures/Name as photo folder, the fallback is Pictures/Name/Backup and the
    // script is Pictures/Name/script.py.
    pictures_folder(o.photoPath);
    directory_join(o.photoPath, constants.product_name);
    directory_copy_join(o.fallbackPath, o.photoPath, zw_STR("Backup"));
    directory_clear(o.backupPath);
    filename_set_in_directory(o.scriptFile, o.photoPath, zw_STR("script.py"));
    // The machine's host name serves as the default, so separate computers normally start out with
    // different names.
    set_qstring(o.applicationName, QHostInfo::localHostName());

    string_clear(o.sessionName);
    set_text(o.uniqueTag, "CustomTag");
    string_clear(o.barcode);
    string_clear(o.barcodeCameraFilter);
    set_text(o.barcodeFormat, "QRCode");
    set_text(o.filenameExpression, kDefaultExpression);
    string_clear(o.filenameValidation);
    string_clear(o.lastVersion);
    set_text(o.defaultStorage, "Disk");
    set_text(o.defaultFocusMode, "Not set");
    string_clear(o.networkAddress);
    string_clear(o.networkMACAddress);
    set_text(o.networkDiscoveryMode, "Broadcast");
    set_text(o.networkMulticastGroup, "239.4.6.8");
    set_text(o.apiServerEndpoint, "tcp://127.0.0.1:54544");
    set_text(o.apiPublisherEndpoint, "tcp://127.0.0.1:54543");
    set_text(o.lightroomServerEndpoint, "tcp://127.0.0.1:54556");
    set_text(o.lightroomPublisherEndpoint, "tcp://127.0.0.1:54555");
    set_text(o.cameraSelectionMode, "Single");
    string_clear(o.cameraSelectionGroup);
#define ZW_X(name) buffer_clear(o.name);
    ZW_OPTIONS_STATES(ZW_X)
#undef ZW_X
    o.networkMode = GRIDNETWORKMODE_P2P;
    o.networkTransferMode = NETWORKTRANSFERMODE_None;
// This time the default in the list is used, where options_init ignored it.
#define ZW_X(name, def) o.name = def;
    ZW_OPTIONS_FLAGS(ZW_X)
#undef ZW_X
#define ZW_X(name, type, def) o.name = def;
    ZW_OPTIONS_INTEGERS(ZW_X)
#undef ZW_X
    colour_set(o.backgroundColour, 0.1f, 0.1f, 0.1f, 1.0f);
    colour_set(o.gridColour, 1.0f, 1.0f, 1.0f, 1.0f);
#define ZW_X(name, def) o.preview.name = def;
    ZW_OPTIONS_PREVIEW_FLAGS(ZW_X)
#undef ZW_X
#define ZW_X(name, type, def) o.preview.name = def;
    ZW_OPTIONS_PREVIEW_INTEGERS(ZW_X)
#undef ZW_X
    colour_set(o.preview.backgroundColour, 0.0f, 0.0f, 0.0f, 1.0f);
    colour_set(o.preview.gridColour, 1.0f, 1.0f, 1.0f, 1.0f);
    for (liveviewoptions_t& lv : o.liveview) liveview_defaults(lv);
    options_clear_scene_layouts(o);
    version_increment(o.changeVersion);
}

// Lays the file over whatever the record holds: a key that is missing keeps its current value, so
// the defaults should be in place before the call. Each early return comes before the first field
// is changed, so a failed load leaves the record and its version as they were.
void options_load(options_t& o) {
    textfile_t file;
    textfile_init(file);
    if (!textfile_load_filename(file, o.optionsFile)) {
        // Set aside now, because the next options_save writes to this same path.
        keep_unreadable(o.optionsFile);
        log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "unable to load options");
        textfile_term(file);
        return;
    }
    {
        string_scope_t shown;
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "options loaded from: %s\n%s", filename_cstr(o.optionsFile),
                  log_clip(shown, textfile_text(file)));
    }
    jsondoc_t doc;
    json_init(doc);
    // From here on, each way out has to terminate both the JSON document and the text file.
    if (!json_parse(doc, textfile_text(file))) {
        keep_unreadable(o.optionsFile);
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "unable to read options");
        json_term(doc);
        textfile_term(file);
        return;
    }
    const jsonvalue_t* root = json_root(doc);
    // A text that parses but has no root counts as nothing to load: it is neither logged nor kept
    // aside.
    if (!root) {
        json_term(doc);
        textfile_term(file);
        return;
    }

    read_directory(root, "photoPath", o.photoPath);
    read_directory(root, "fallbackPath", o.fallbackPath);
    read_directory(root, "backupPath", o.backupPath);
    if (const jsonvalue_t* v = member(root, "scriptFile")) filename_set(o.scriptFile, jsonvalue_str(v));
// Each list is expanded with the same names that options_save writes, so an option added to a list
// is saved and loaded without further code here.
#define ZW_X(name) read_text(root, #name, o.name);
    ZW_OPTIONS_TEXTS(ZW_X)
#undef ZW_X
#define ZW_X(name) read_state(root, #name, o.name);
    ZW_OPTIONS_STATES(ZW_X)
#undef ZW_X
#define ZW_X(name, def) read_flag(root, #name, o.name);
    ZW_OPTIONS_FLAGS(ZW_X)
#undef ZW_X
#define ZW_X(name, type, def) read_int(root, #name, o.name);
    ZW_OPTIONS_INTEGERS(ZW_X)
#undef ZW_X
    for (const rangedoption_t& r : kRangedOptions) check_range(root, r, o);
    // A file without networkMode falls back on the networkDistributeOptions flag, which is why
    // this comes after the flags are read. If that flag is false too, the mode stays as it was.
    if (const jsonvalue_t* v = member(root, "networkMode")) {
        o.networkMode = gridnetworkmode_from_str(jsonvalue_str(v));
    } else if (o.networkDistributeOptions) {
        o.networkMode = GRIDNETWORKMODE_Master;
    }
    if (const jsonvalue_t* v = member(root, "networkTransferMode"))
        o.networkTransferMode = networktransfermode_from_str(jsonvalue_str(v));

    options_read_colour(root, o.backgroundColour, zw_STR("backgroundColour"));
    options_read_colour(root, o.gridColour, zw_STR("gridColour"));
    if (const jsonvalue_t* preview = member(root, "preview")) {
#define ZW_X(name, def) read_flag(preview, #name, o.preview.name);
        ZW_OPTIONS_PREVIEW_FLAGS(ZW_X)
#undef ZW_X
#define ZW_X(name, type, def) read_int(preview, #name, o.preview.name);
        ZW_OPTIONS_PREVIEW_INTEGERS(ZW_X)
#undef ZW_X
        options_read_colour(preview, o.preview.backgroundColour, zw_STR("backgroundColour"));
        options_read_colour(preview, o.preview.gridColour, zw_STR("gridColour"));
    }
    // Six levels are accepted, while options_save writes only Info, Trace and Verbose. An entry
    // for Debug, Error or Warning takes effect on this load but isn't in the next saved file.
    if (const jsonvalue_t* levels = member(root, "loglevels")) {
        for (u32 level :
             {LOGLEVEL_Info, LOGLEVEL_Debug, LOGLEVEL_Error, LOGLEVEL_Trace, LOGLEVEL_Warning, LOGLEVEL_Verbose})
            options_read_loglevel(levels, level);
    }
    if (const jsonvalue_t* liveview = member(root, "liveview")) {
        for (u32 i = 0; i < OPTIONS_NUM_LIVEVIEWS; ++i) {
            // Panes are matched by position. An array with two entries sets panes 0 and 1 and the
            // rest keep their values; entries beyond the last pane are not looked at.
            const jsonvalue_t* v = jsonvalue_at(liveview, i);
            if (!v) break;
            read_liveview(v, o.liveview[i]);
        }
    }
    // Cleared even when the key is missing, so unlike the other options the layouts never survive
    // a completed load from before it.
    options_clear_scene_layouts(o);
    if (const jsonvalue_t* layouts = member(root, "sceneLayouts")) {
        // Passing a null previous value starts the walk at the first element.
        for (const jsonvalue_t* v = jsonvalue_next(layouts, nullptr); v; v = jsonvalue_next(layouts, v)) {
            string_t text;
            string_init(text);
            string_copy(text, jsonvalue_str(v));
            // A successful append hands the text over to the array, and
            // options_clear_scene_layouts terminates it later. Only when the append fails is it
            // still ours to release; terminating it in both cases would free it under the array.
            if (!array_append(o.sceneLayouts, text)) string_term(text);
        }
    }

    const string_t& version = appconstants_get().version;
    if (!string_eq(o.lastVersion, version)) {
        // An empty lastVersion means none was recorded, as with the defaults, so there is no
        // upgrade to report. Otherwise any difference counts, in either direction. The new version
        // is only set in memory here and reaches the file with the next save.
        if (string_not_empty(o.lastVersion)) {
            string_scope_t shown;
            log_print(LOGLEVEL_Info, LOGCATEGORY_App, "detected upgrade from version: %s",
                      log_clip(shown, o.lastVersion));
        }
        string_copy(o.lastVersion, version);
    }
    // Has to follow the reading of the integers, since it replaces the stored number: a file with
    // sequenceNum 42 and resetSequenceNum true starts at 1.
    if (o.resetSequenceNum) o.sequenceNum = 1;
    if (o.resetBatchNum) o.batchNum = 1;
    version_increment(o.changeVersion);
    // The file may hold an empty expression, which would have replaced the default.
    if (string_is_empty(o.filenameExpression)) set_text(o.filenameExpression, kDefaultExpression);

    json_term(doc);
    textfile_term(file);
}

void options_save(options_t& o) {
    // Whether or not the file takes it, the change is not tried again until
    // the next one: a failing disk is not written to every tick.
    o.unsaved = false;
    if (string_is_empty(o.filenameExpression)) set_text(o.filenameExpression, kDefaultExpression);
    jsonwriter_t w;
    jsonwriter_init(w);
    // The lock is held until the finished text has been written to disk, so each return after this
    // point must unlock and then terminate the writer.
    jsonwriter_lock(w);
    jsonblock_t root;
    if (!jsonwriter_begin(w, JSONTYPE_Object, root, true)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to write options");
        jsonwriter_unlock(w);
        jsonwriter_term(w);
        return;
    }
    jsonwriter_set_str(w, zw_STR("photoPath"), directory_path(o.photoPath));
    jsonwriter_set_str(w, zw_STR("fallbackPath"), directory_path(o.fallbackPath));
    jsonwriter_set_str(w, zw_STR("backupPath"), directory_path(o.backupPath));
    jsonwriter_set_str(w, zw_STR("scriptFile"), filename_path(o.scriptFile));
#define ZW_X(name) jsonwriter_set_str(w, zw_STR(#name), o.name);
    ZW_OPTIONS_TEXTS(ZW_X)
#undef ZW_X
#define ZW_X(name) jsonwriter_set_base64(w, zw_STR(#name), o.name);
    ZW_OPTIONS_STATES(ZW_X)
#undef ZW_X
#define ZW_X(name, def) jsonwriter_set_bool(w, zw_STR(#name), o.name);
    ZW_OPTIONS_FLAGS(ZW_X)
#undef ZW_X
#define ZW_X(name, type, def) write_int(w, #name, saved_int(o, o.name));
    ZW_OPTIONS_INTEGERS(ZW_X)
#undef ZW_X
    jsonwriter_set_str(w, zw_STR("networkMode"), gridnetworkmode_to_str(o.networkMode));
    jsonwriter_set_str(w, zw_STR("networkTransferMode"), networktransfermode_to_str(o.networkTransferMode));
    options_write_colour(w, o.backgroundColour, zw_STR("backgroundColour"));
    options_write_colour(w, o.gridColour, zw_STR("gridColour"));
    {
        // Every block that is begun needs its own jsonwriter_end before the next sibling starts,
        // or the following keys would land inside it.
        jsonblock_t levels;
        jsonwriter_begin_key(w, JSONTYPE_Object, levels, zw_STR("loglevels"), true);
        // The switches come from the log's current state, not from the options record.
        for (u32 level : {LOGLEVEL_Info, LOGLEVEL_Trace, LOGLEVEL_Verbose}) options_write_loglevel(w, level);
        jsonwriter_end(w);
    }
    {
        jsonblock_t preview;
        jsonwriter_begin_key(w, JSONTYPE_Object, preview, zw_STR("preview"), true);
#define ZW_X(name, def) jsonwriter_set_bool(w, zw_STR(#name), o.preview.name);
        ZW_OPTIONS_PREVIEW_FLAGS(ZW_X)
#undef ZW_X
#define ZW_X(name, type, def) write_int(w, #name, o.preview.name);
        ZW_OPTIONS_PREVIEW_INTEGERS(ZW_X)
#undef ZW_X
        options_write_colour(w, o.preview.backgroundColour, zw_STR("backgroundColour"));
        options_write_colour(w, o.preview.gridColour, zw_STR("gridColour"));
        jsonwriter_end(w);
    }
    {
        jsonblock_t liveview;
        jsonwriter_begin_key(w, JSONTYPE_Array, liveview, zw_STR("liveview"), true);
        // Panes are written without a key, in index order, because options_load finds them again
        // by position.
        for (const liveviewoptions_t& lv : o.liveview) {
            jsonblock_t pane;
            jsonwriter_begin(w, JSONTYPE_Object, pane, true);
#define ZW_X(name) jsonwriter_set_str(w, zw_STR(#name), lv.name);
            ZW_OPTIONS_LIVEVIEW_TEXTS(ZW_X)
#undef ZW_X
#define ZW_X(name, def) jsonwriter_set_bool(w, zw_STR(#name), lv.name);
            ZW_OPTIONS_LIVEVIEW_FLAGS(ZW_X)
#undef ZW_X
#define ZW_X(name, type, def) write_int(w, #name, lv.name);
            ZW_OPTIONS_LIVEVIEW_INTEGERS(ZW_X)
#undef ZW_X
            jsonwriter_end(w);
        }
        jsonwriter_end(w);
    }
    {
        jsonblock_t layouts;
        jsonwriter_begin_key(w, JSONTYPE_Array, layouts, zw_STR("sceneLayouts"), true);
        // Empty layouts are written too; leaving them out would shift the later ones to other
        // indexes on the next load.
        for (const string_t& text : o.sceneLayouts) jsonwriter_add_str(w, text);
        jsonwriter_end(w);
    }
    // This last end closes the root and yields the whole text as a reference, so it is used before
    // the writer is unlocked and terminated.
    const string_t& text = jsonwriter_end(w);
    if (filesys_save_filename(o.optionsFile, string_buffer(text), FILEFLAG_SafeSave | FILEFLAG_TextTerminator)) {
        // Only a save that reached the file changes the version; after a failure just the log
        // tells of it.
        version_increment(o.changeVersion);
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "options saved to: %s", filename_cstr(o.optionsFile));
    } else {
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to save options");
    }
    jsonwriter_unlock(w);
    jsonwriter_term(w);
}

// The options the grid shares in both directions, each as (options field,
// grid field): values are assigned, texts copied, and folders go as their
// paths. The first three lists are the grid's camera options.
#define ZW_GRID_CAMERA_VALUES(X)                                                                                    \
    X(autoSynchroniseTime, auto_synchronise_time)                                                                   \
    X(autoScanBarcode, auto_scan_barcode) X(autoBackup, auto_backup) X(overwriteBackup, overwrite_backup)           \
        X(addBarcodeToMetadata, add_barcode_to_metadata) X(filterBarcodeScanning, filter_barcode_scanning)          \
            X(resetSequenceNumOnEdit, reset_sequence_num_on_edit) X(resetBatchNumOnEdit, reset_batch_num_on_edit)   \
                X(sessionNum, session_num) X(nodeTimeout, node_timeout) X(defaultLiveviewFPS, default_liveview_fps) \
                    X(defaultVideoFPS, default_video_fps)
// Texts need a list of their own because they are copied with string_copy in both directions,
// where plain values are assigned.
#define ZW_GRID_CAMERA_TEXTS(X)                                                                                  \
    X(filenameExpression, filename_expression)                                                                   \
    X(sessionName, session_name) X(uniqueTag, unique_tag) X(barcode, barcode) X(defaultStorage, default_storage) \
        X(defaultFocusMode, default_focus_mode) X(applicationName, application_name)                             \
            X(barcodeCameraFilter, barcode_camera_filter)
// The grid holds folders as plain texts, so they are converted with directory_path on the way out
// and directory_set on the way back. Note that photoPath pairs with download_path.
#define ZW_GRID_CAMERA_FOLDERS(X) X(photoPath, download_path) X(fallbackPath, fallback_path) X(backupPath, backup_path)
// These fields sit in gridoptions_t itself, not in its camera part.
#define ZW_GRID_VALUES(X)                                                          \
    X(networkLiveviewConsumer, network_liveview_consumer)                          \
    X(persistPhotos, persist_photos) X(networkTransferSize, network_transfer_size) \
        X(networkMaxTransfers, network_max_transfers) X(networkMode, network_mode) \
            X(networkTransferMode, network_transfer_mode)

// Builds a complete set of grid options from the record and hands it over in one call, so the grid
// gets all shared options even if just one changed.
void options_push_to_grid(options_t& o, grid_t& grid) {
    gridoptions_t g;
    gridoptions_init(g);
    cameraoptions_t& c = g.camera;
    // When args_lightroom() holds, the grid is told not to connect by itself, while the record
    // keeps the user's own choice.
    c.auto_connect = o.autoConnect && !args_lightroom();
    // The barcode format goes to the grid only: what comes back never changes it.
    c.restrict_barcode_format = o.restrictBarcodeFormat;
    string_copy(c.barcode_format, o.barcodeFormat);
#define ZW_X(field, grid_field) c.grid_field = o.field;
    ZW_GRID_CAMERA_VALUES(ZW_X)
#undef ZW_X
#define ZW_X(field, grid_field) string_copy(c.grid_field, o.field);
    ZW_GRID_CAMERA_TEXTS(ZW_X)
#undef ZW_X
#define ZW_X(field, grid_field) string_copy(c.grid_field, directory_path(o.field));
    ZW_GRID_CAMERA_FOLDERS(ZW_X)
#undef ZW_X
#define ZW_X(field, grid_field) g.grid_field = o.field;
    ZW_GRID_VALUES(ZW_X)
#undef ZW_X
    grid_set_options(grid, g);
    gridoptions_term(g);
    version_increment(o.changeVersion);
}

// The step to take after editing the record: the grid gets the new values at once, but the file
// isn't written here. The unsaved flag records that a save is due, and options_save clears it.
void options_notify_changed(options_t& o) {
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    options_push_to_grid(o, *appcontext_grid(handle));
    o.unsaved = true;
}

// The reverse of options_push_to_grid. It neither pushes to the grid nor sets the unsaved flag, so
// options that came from the grid aren't sent straight back to it.
void options_apply_grid_options(options_t& o, const gridoptions_t& g) {
    const cameraoptions_t& c = g.camera;
    // What the grid holds in this case is the forced false from options_push_to_grid; taking it
    // over would turn a true autoConnect off and let the next save store that.
    if (!args_lightroom()) o.autoConnect = c.auto_connect;
#define ZW_X(field, grid_field) o.field = c.grid_field;
    ZW_GRID_CAMERA_VALUES(ZW_X)
#undef ZW_X
#define ZW_X(field, grid_field) string_copy(o.field, c.grid_field);
    ZW_GRID_CAMERA_TEXTS(ZW_X)
#undef ZW_X
#define ZW_X(field, grid_field) directory_set(o.field, c.grid_field);
    ZW_GRID_CAMERA_FOLDERS(ZW_X)
#undef ZW_X
#define ZW_X(field, grid_field) o.field = g.grid_field;
    ZW_GRID_VALUES(ZW_X)
#undef ZW_X
    version_increment(o.changeVersion);
}

void options_clear_scene_layouts(options_t& o) {
    // The array's entries own their texts, so each is terminated before the entries are dropped.
    for (string_t& s : o.sceneLayouts) string_term(s);
    array_clear(o.sceneLayouts);
}

void options_set_scene_layout(options_t& o, u32 index, const string_t& text) {
    // Fills the gap with empty layouts so that the index exists: with one layout stored and index
    // 3, three are appended, making four, and the last is then overwritten. If an append fails,
    // the text isn't stored, but the empty entries added so far remain.
    while (array_size(o.sceneLayouts) <= index) {
        string_t empty;
        string_init(empty);
        if (!array_append(o.sceneLayouts, empty)) return;
    }
    string_copy(array_lock(o.sceneLayouts, index), text);
}

void options_get_scene_layout(const options_t& o, u32 index, string_t& out) {
    // Cleared first, so an index past the end reads as empty, just like a gap filled by
    // options_set_scene_layout.
    string_clear(out);
    if (index < array_size(o.sceneLayouts)) string_copy(out, array_get(o.sceneLayouts, index));
}

// Channels are read one by one: a colour with only "red" changes red and keeps the other three.
// Values are taken as they stand, with no clamping.
void options_read_colour(const jsonvalue_t* parent, colour_t& colour, const string_t& key) {
    const jsonvalue_t* v = jsonvalue_find(parent, key);
    if (!v) return;
    if (const jsonvalue_t* m = member(v, "red")) colour.r = jsonvalue_double(m);
    if (const jsonvalue_t* m = member(v, "green")) colour.g = jsonvalue_double(m);
    if (const jsonvalue_t* m = member(v, "blue")) colour.b = jsonvalue_double(m);
    if (const jsonvalue_t* m = member(v, "alpha")) colour.a = jsonvalue_double(m);
}

void options_write_colour(jsonwriter_t& w, const colour_t& colour, const string_t& key) {
    jsonblock_t block;
    // If the block can't be begun there is nothing to end, and the colour is left out.
    if (!jsonwriter_begin_key(w, JSONTYPE_Object, block, key, false)) return;
    jsonwriter_set_float(w, zw_STR("red"), colour.r);
    jsonwriter_set_float(w, zw_STR("green"), colour.g);
    jsonwriter_set_float(w, zw_STR("blue"), colour.b);
    jsonwriter_set_float(w, zw_STR("alpha"), colour.a);
    jsonwriter_end(w);
}

void options_read_loglevel(const jsonvalue_t* loglevels, u32 level) {
    const jsonvalue_t* v = jsonvalue_find(loglevels, loglevel_name(level));
    if (!v) return;
    // Only a literal true switches a category on; false, a number or a text switches it off, and a
    // category that isn't listed keeps its current setting.
    for (u32 category = 0; category < kNumLogCategories; ++category) {
        if (const jsonvalue_t* m = jsonvalue_find(v, logcategory_name(category)))
            log_set_levels(level, category, jsonvalue_type(m) == JSONTYPE_True);
    }
}

void options_write_loglevel(jsonwriter_t& w, u32 level) {
    jsonblock_t block;
    if (!jsonwriter_begin_key(w, JSONTYPE_Object, block, loglevel_name(level), true)) return;
    for (u32 category = 0; category < kNumLogCategories; ++category)
        jsonwriter_set_bool(w, logcategory_name(category), log_is_enabled(level, category));
    jsonwriter_end(w);
}

// Settings of the two previous major versions.

namespace {

// Copies the first old file found to the target and returns true only if a copy was made. The
// pattern is used as a format string and must hold exactly one %s, filled from the row's second
// text.
bool migrate_file(const directory_t& appdata, const char* pattern, const filename_t& target, const char* what) {
    // A file already in place is never replaced, which also makes repeated calls harmless to newer
    // data.
    if (filesys_exists(target)) return false;
    static const char* const kSources[][2] = {{"Pelloro 4", "pelloro4"}, {"Pelloro 3", "pelloro3"}};
    filename_scope_t source;
    // The rows are in order of preference: when both folders have the file, the first row wins.
    for (const auto& row : kSources) {
        directory_scope_t folder;
        directory_copy_join(folder, appdata, str_ref(row[0]));
        filename_format_in_directory(source, folder, pattern, row[1]);
        if (filesys_exists(source)) break;
    }
    // After the loop, source is either the file found or the last path tried, so it has to be
    // tested once more.
    if (!filesys_exists(source)) return false;
    if (!filesys_copy_filename(target, source)) return false;
    log_print(LOGLEVEL_Info, LOGCATEGORY_App, "migrated %s from: %s", what, filename_cstr(source));
    return true;
}

}  // namespace

// The two files are migrated independently, but only the database's outcome is returned: if the
// presets alone are copied, the result is still false. The options file itself isn't migrated.
bool options_migrate_from(const options_t& o, const directory_t& appdata) {
    migrate_file(appdata, "%s_presets.json", o.presetsFile, "camera presets");
    return migrate_file(appdata, "%s_db.json", o.databaseFile, "camera DB");
}

bool options_migrate() {
    appcontexthandle_t handle;
    options_t* o = appcontext_acquire(handle) ? appcontext_options(handle) : nullptr;
    directory_scope_t appdata;
    directory_set_known(appdata, DIRECTORYTYPE_AppData);
    // Without an application context o is null, and the result is false with nothing copied.
    bool migrated = o && options_migrate_from(*o, appdata);
    return migrated;
}

}  // namespace zw
