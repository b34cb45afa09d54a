// Well-known directories, file listings, free space and the working directory.
#include "zw/core/filesys.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "zw/core/debug.h"

namespace zw {

namespace fs = std::filesystem;

namespace {

// Bridges std::string to directory_set through a temporary string_t, which is released before
// returning.
void set_from_text(directory_t& d, const std::string& text) {
    string_t s;
    string_init(s);
    string_set_std(s, text);
    directory_set(d, s);
    string_term(s);
}

// An unset variable and one set to nothing both come back as empty text, so callers need a single
// test.
std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The per-user data folder: $XDG_DATA_HOME when it holds an absolute path,
// else ~/.local/share.
void set_app_data(directory_t& d) {
    const std::string xdg = env_text("XDG_DATA_HOME");
    // A relative value is ignored: "/srv/data" is taken as it stands, while "data" falls through
    // to the folder under HOME.
    if (!xdg.empty() && xdg[0] == '/') {
        set_from_text(d, xdg);
        return;
    }
    set_from_text(d, env_text("HOME"));
    directory_join(d, zw_STR(".local/share"));
    directory_set(d, directory_path(d));
}

// Returns false and leaves d untouched when the executable's path comes back empty.
bool set_exe_dir(directory_t& d) {
    filename_t exe;
    filename_init(exe);
    filename_set_executable(exe);
    const bool ok = filename_not_empty(exe);
    if (ok) directory_copy(d, filename_directory(exe));
    filename_term(exe);
    return ok;
}

// The only caller sits inside the ZW_SOURCE_RESOURCE_DIR block, so builds without that macro would
// otherwise warn about an unused function.
[[maybe_unused]] bool is_directory(const directory_t& d) {
    std::error_code ec;
    // The error_code overload reports failure as false instead of throwing, so a missing or
    // unreadable path counts as no directory.
    return directory_not_empty(d) && fs::is_directory(fs::path(directory_cstr(d)), ec);
}

// The program's resource folder: "resources" beside the executable when it is
// installed there, else the source tree's when run from a build folder.
void set_app_resource(directory_t& d) {
    // Built in a local so that d keeps its old value when the executable cannot be located.
    directory_t dir;
    directory_init(dir);
    if (set_exe_dir(dir)) {
        directory_join(dir, zw_STR("resources"));
#ifdef ZW_SOURCE_RESOURCE_DIR
        if (!is_directory(dir)) {
            directory_t source;
            directory_init(source);
            set_from_text(source, ZW_SOURCE_RESOURCE_DIR);
            // If neither folder exists, dir still names the one beside the executable, and that
            // path is what d receives.
            if (is_directory(source)) directory_copy(dir, source);
            directory_term(source);
        }
#endif
        directory_copy(d, dir);
    }
    directory_term(dir);
}

}  // namespace

void directory_set_known(directory_t& d, u32 kind) {
    switch (kind) {
    case DIRECTORYTYPE_Home: {
        const char* snap = std::getenv("SNAP_USER_COMMON");
        // A non-empty SNAP_USER_COMMON takes precedence over HOME.
        set_from_text(d, snap && *snap ? std::string(snap) : env_text("HOME"));
        break;
    }
    case DIRECTORYTYPE_Exe:
    case DIRECTORYTYPE_AppBundle: set_exe_dir(d); break;
    case DIRECTORYTYPE_Temp: zw_ASSERT(kind != DIRECTORYTYPE_Temp); break;
    case DIRECTORYTYPE_Current: {
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        // When the working directory cannot be read, for example because it was deleted, d stays
        // as it was.
        if (!ec) set_from_text(d, cwd.native());
        break;
    }
    case DIRECTORYTYPE_AppData:
    case DIRECTORYTYPE_LocalAppData: set_app_data(d); break;
    case DIRECTORYTYPE_AppResource: set_app_resource(d); break;
    case DIRECTORYTYPE_ProgramFiles: directory_set_applications(d); break;
    default: break;
    }
}

void directory_set_applications(directory_t& d) { directory_set(d, zw_STR("/usr/bin")); }

}  // namespace zw
