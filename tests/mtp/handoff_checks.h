// What the hand-off tests of every protocol share: files on disk, a data
// folder for the cache, the camera options of a barcode-named shot, photos
// with a QR code, the download on a thread of its own, and the photo's EXIF
// texts against the metadata reader's.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "handoff_fixtures.h"
#include "test_support.h"
#include "zw/camera/cameracontext.h"
#include "zw/mtp/mtpdevice.h"

#include "zw/camera/photo.h"
#include "zw/core/buffer.h"
#include "zw/core/context.h"
#include "zw/image/exif.h"
#include "zw/mtp/mtpobject.h"

namespace zwtest::handoff {

inline bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}
inline std::string str(const zw::string_t& s) { return zw::string_cstr(s); }

// A data folder, and with it the cache, inside the temporary HOME.
inline void setup_data_folder() {
    zw::string_t name, version;
    zw::string_init_cstr(name, "Pelloro Tests");
    zw::string_init_cstr(version, "1.0.0");
    zw::context_setup(name, version, 0);
    zw::string_term(name);
    zw::string_term(version);
}

// A protocol's fixture with what every hand-off test sets up: the data
// folder, and the download and fallback folders `dl` and `fb`.
template <typename Base>
class HandOffTest : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        setup_data_folder();
        dl = make_temp_dir("dl");
        fb = make_temp_dir("fb");
    }
    // A log line of the device: its serial number, then the text.
    std::string line(const std::string& text) { return std::string(zw::mtpdevice_name(this->device)) + "] " + text; }

    std::string dl, fb;
};

// Both folders, names from the barcode ("[Z]_[S4]") and barcode scanning on.
inline void set_barcode_naming(zw::cameraoptions_t& c, const std::string& dl, const std::string& fb,
                               bool add_metadata) {
    zw::string_set_cstr(c.download_path, dl.c_str());
    zw::string_set_cstr(c.fallback_path, fb.c_str());
    zw::string_set_cstr(c.filename_expression, "[Z]_[S4]");
    c.auto_scan_barcode = true;
    c.add_barcode_to_metadata = add_metadata;
}

// Camera bytes, the pixels TurboJPEG decodes from them and the text of the
// QR code they show.
struct camera_photo {
    bytes_t jpeg;
    bytes_t pixels;
    std::string text;
};

inline camera_photo qr_photo(const std::string& text, photo_recipe recipe = {}) {
    recipe.qr = text;
    camera_photo c;
    c.text = text;
    c.jpeg = camera_jpeg(recipe);
    int w = 0, h = 0;
    c.pixels = decode_rgb(c.jpeg, w, h);
    EXPECT_FALSE(c.jpeg.empty());
    return c;
}

// The shot of `photo` was handed off under barcode naming (set_barcode_naming
// with the metadata option): saved in the download folder `dl` as
// "<text>_<sequence>.<ext>", the text in its metadata, the camera's pixels,
// the barcode in the photo record. `log` is shown when it was not saved.
inline void expect_handed_off(const zw::mtpobject_t& obj, const camera_photo& photo, const std::string& dl,
                              const std::string& log, const std::string& ext = "JPG") {
    const zw::photo_t& p = obj.photo;
    ASSERT_TRUE(obj.is_saved) << log;
    char seq[8];
    std::snprintf(seq, sizeof seq, "%04u", p.sequence_num);
    EXPECT_EQ(str(p.name), photo.text + "_" + seq + "." + ext);
    const std::string file = str(p.file.path);
    EXPECT_EQ(file, dl + "/" + str(p.name));
    EXPECT_EQ(exiftool_tag(file, "XMP-exif:UserComment"), photo.text);
    int w = 0, h = 0;
    EXPECT_EQ(decode_rgb(read_bytes(file), w, h), photo.pixels);
    EXPECT_EQ(p.location, zw::PHOTOLOCATION_LocalDisk);
    EXPECT_EQ(str(p.barcode_info), photo.text);
}

// The capture has ended, and the task the device completed last is `task_id`,
// answered as successful.
inline void expect_capture_succeeded(const zw::mtpdevice_t& device, zw::u32 task_id) {
    EXPECT_FALSE(device.camera.capture.is_pending);
    ASSERT_FALSE(zw::array_is_empty(device.completed_tasks));
    const zw::mtpdevicetask_t task = zw::array_get(device.completed_tasks, zw::array_size(device.completed_tasks) - 1);
    EXPECT_EQ(task.task_id, task_id);
    EXPECT_TRUE(task.success);
}

// Runs the device's first download on a thread of its own, as the transport
// lends the device to its download thread; what it logged.
inline std::string download_on_thread(zw::mtpdevice_t& device) {
    StdoutCapture out;
    std::thread t([&device] { zw::mtpdevice_run_downloads(device); });
    t.join();
    return out.take();
}

// The photo's EXIF values as the metadata reader gives them for the camera's bytes.
inline void expect_exif_of(const zw::photo_t& p, const std::vector<zw::u8>& jpeg) {
    zw::exif_t exif;
    zw::exif_init(exif);
    zw::buffer_t b;
    zw::buffer_init_reference(b, jpeg.data(), jpeg.size());
    EXPECT_TRUE(zw::exif_read(exif, b));
    EXPECT_EQ(str(p.aperture), str(zw::exif_aperture(exif)));
    EXPECT_EQ(str(p.shutter_speed), str(zw::exif_shutter_speed(exif)));
    EXPECT_EQ(str(p.iso), str(zw::exif_iso(exif)));
    EXPECT_EQ(str(p.focal_length), str(zw::exif_focal_length(exif)));
    EXPECT_EQ(str(p.date_captured), str(zw::exif_date_captured(exif)));
    zw::buffer_term(b);
    zw::exif_term(exif);
}

}  // namespace zwtest::handoff
