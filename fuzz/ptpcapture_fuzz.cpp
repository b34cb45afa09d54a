// Fuzzes the capture and download side of a camera session: a standard camera
// connects through the scripted peer, then the peer answers from the input in
// its byte form (response code, data length, data for each transaction). The
// input begins with the camera events to queue: a count (at most 7), then a
// u16 code and a u32 parameter for each. The device captures, polls a few
// times and runs a few downloads into a folder of the work folder, which must
// be the only place files appear; it is emptied after each input. Every file
// left there must be a saved object's file, whole: a failed download leaves
// nothing under a final name, and no temporary stays behind.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "../tests/camera/camera_fixture.h"
#include "ptppeer.h"
#include "zw/camera/cameracontext.h"
#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/mtp/mtpdevice.h"
#include "zw/mtp/mtpobject.h"

using namespace zw;
namespace fs = std::filesystem;

namespace {

fs::path sandbox;  // work/ptpcapture: downloads go two levels below it
fs::path download_dir, fallback_dir;
cameracontexthandle_t context;

void set_options() {
    cameraoptions_t o;
    cameraoptions_init(o);
    cameracontext_options(context, o);
    string_set_cstr(o.download_path, download_dir.c_str());
    string_set_cstr(o.fallback_path, fallback_dir.c_str());
    string_set_cstr(o.filename_expression, "[O]");
    camtest::Msg m = camtest::build([&](msgbuilder_t& b) { return cameraoptions_write_msg(o, b, true); });
    bool changed = false;
    cameracontext_set_options(context, m.body(), true, changed);
    cameraoptions_term(o);
}

// The files of the saved objects and their sizes.
std::map<std::string, u64> saved_files(const mtpdevice_t& device) {
    std::map<std::string, u64> files;
    for (const mtpobject_t* o : device.objects)
        if (o->is_saved) files[filename_cstr(o->photo.file)] = o->photo.filesize;
    return files;
}

void check_and_empty_sandbox(const std::map<std::string, u64>& saved) {
    for (const auto& e : fs::recursive_directory_iterator(sandbox)) {
        if (!e.is_regular_file()) continue;
        const std::string p = e.path().string();
        if (p.rfind(download_dir.string() + "/", 0) != 0 && p.rfind(fallback_dir.string() + "/", 0) != 0)
            __builtin_trap();
        const auto it = saved.find(p);
        if (it == saved.end() || it->second != e.file_size()) __builtin_trap();
    }
    fs::remove_all(sandbox);
    fs::create_directories(download_dir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    log_set_levels(LOGLEVEL_Info | LOGLEVEL_Error | LOGLEVEL_Warning, LOGCATEGORY_Camera, false);
    log_set_levels(LOGLEVEL_Info | LOGLEVEL_Error | LOGLEVEL_Warning, LOGCATEGORY_General, false);
    sandbox = fs::current_path() / "ptpcapture";
    download_dir = sandbox / "a" / "b" / "dl";
    fallback_dir = sandbox / "a" / "b" / "fb";
    fs::remove_all(sandbox);  // what a stopped run left
    fs::create_directories(download_dir);
    cameracontext_init(context);
    set_options();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zwtest::ptppeer_t peer;
    zwtest::ptppeer_standard_camera(peer);
    mtpdevice_t device;
    mtpdevice_init(device);
    std::map<std::string, u64> saved;
    if (zwtest::ptppeer_attach(peer, device) && mtpdevice_connect(device)) {
        size_t pos = 0;
        const size_t n = size ? data[pos++] % 8 : 0;
        for (size_t i = 0; i < n && size - pos >= 6; ++i, pos += 6) {
            const uint16_t code = uint16_t(data[pos] | data[pos + 1] << 8);
            const uint32_t param =
                uint32_t(data[pos + 2] | data[pos + 3] << 8 | data[pos + 4] << 16) | uint32_t(data[pos + 5]) << 24;
            zwtest::ptppeer_queue_event(peer, code, {param});
        }
        zwtest::ptppeer_set_answer_bytes(peer, zwtest::bytes_t(data + pos, data + size));
        device.partial_object_size = 64;
        device.storage_mode = CAMERASTORAGE_Both;
        mtpdevice_capture(device, nullptr, 1);
        for (int i = 0; i < 4; ++i) {
            stopwatch_stop(device.poll_timer);
            mtpdevice_poll(device);
            for (int j = 0; j < 2 && mtpdevice_can_download(device); ++j) mtpdevice_run_downloads(device);
        }
        saved = saved_files(device);
        mtpdevice_disconnect(device);
    }
    mtpdevice_clear_updates(device);
    mtpdevice_term(device);
    check_and_empty_sandbox(saved);
    return 0;
}
