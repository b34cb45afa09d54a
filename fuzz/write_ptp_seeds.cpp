// Writes the seed inputs of the PTP fuzz targets from the test fixtures and
// the scripted peer: dataset bytes for <corpus>/ptpdeviceinfo_fuzz,
// ptppropdesc_fuzz and ptpobjectinfo_fuzz, recorded sessions for
// ptpsession_fuzz, recorded captures for ptpcapture_fuzz, and the recorded
// steps of the Nikon, Fujifilm, Canon, Sony and UMC targets. Run by hand when
// the fixtures or the peer change:
//     build/fuzz/fuzz/write_ptp_seeds fuzz/corpus
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "camera/camera_fixture.h"
#include "mtp/device_fixture.h"
#include "ptp_fixtures.h"
#include "canon_steps.h"
#include "fujifilm_steps.h"
#include "nikon_steps.h"
#include "ptppeer.h"
#include "ptppeer_canon.h"
#include "ptppeer_fujifilm.h"
#include "ptppeer_nikon.h"
#include "ptppeer_sony.h"
#include "ptppeer_umc.h"
#include "sony_steps.h"
#include "umc_steps.h"
#include "zw/camera/cameracontext.h"
#include "zw/core/context.h"
#include "zw/mtp/mtpdevice.h"

using zwtest::ptp_builder;
namespace fs = std::filesystem;

namespace {

bool write_seeds(const std::string& dir, const std::vector<std::vector<uint8_t>>& seeds) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    for (size_t i = 0; i < seeds.size(); ++i) {
        const std::string path = dir + "/seed" + std::to_string(i);
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(seeds[i].data()), std::streamsize(seeds[i].size()));
        if (!f) {
            std::fprintf(stderr, "write_ptp_seeds: cannot write %s\n", path.c_str());
            return false;
        }
    }
    return true;
}

std::vector<uint8_t> with_prefix(std::vector<uint8_t> prefix, const ptp_builder& b) {
    prefix.insert(prefix.end(), b.bytes.begin(), b.bytes.end());
    return prefix;
}

bool write_dataset_seeds(const std::string& root) {
    bool ok =
        write_seeds(root + "/ptpdeviceinfo_fuzz",
                    {zwtest::canon_deviceinfo().build().bytes, zwtest::nikon_deviceinfo().build().bytes,
                     zwtest::sony_deviceinfo().build().bytes, zwtest::fujifilm_deviceinfo().build().bytes,
                     zwtest::ricoh_deviceinfo().build().bytes, zwtest::simulated_deviceinfo("TEST_0_0").build().bytes});
    auto desc = [](uint16_t code) { return ptp_builder{}.u16(code); };
    ok = write_seeds(
             root + "/ptppropdesc_fuzz",
             {
                 with_prefix({0x01, 0xD1, 1},
                             desc(0xD101).u16(4).u8(1).u16(0x30).u16(0x28).u8(2).u16(3).u16(0x30).u16(0x20).u16(0x28)),
                 with_prefix({0x01, 0x50, 0}, desc(0x5001).u16(2).u8(0).u8(100).u8(50).u8(1).u8(0).u8(100).u8(10)),
                 with_prefix({0x10, 0x50, 0},
                             desc(0x5010).u16(3).u8(1).u16(0).u16(0xFFFA).u8(1).u16(0xFFF6).u16(10).u16(5)),
                 with_prefix({0x11, 0x50, 0},
                             desc(0x5011).u16(0xFFFF).u8(1).str("20240131T120000").str("20240131T120000").u8(0)),
                 with_prefix({0x0B, 0xD1, 3},
                             desc(0xD10B).u16(0xFFFF).u8(1).str("a").str("b").u8(2).u16(2).str("a").str("b")),
                 with_prefix({0x03, 0x50, 0},
                             desc(0x5003).u16(6).u8(1).u32(1).u32(2).u8(1).u32(0).u32(0xFFFFFFFF).u32(1)),
             }) &&
         ok;
    ok = write_seeds(root + "/ptpobjectinfo_fuzz",
                     {
                         with_prefix({1}, zwtest::objectinfo(0xB103, "IMG_0001.CR2", "20240131T120000")),
                         with_prefix({3}, zwtest::simulated_objectinfo(5, "20240131T120000.0Z")),
                         with_prefix({4}, zwtest::objectinfo(0xB101, "DSC00001.ARW", nullptr)),
                         with_prefix({0}, zwtest::objectinfo(0x3801, "Jos\xC3\xA9.jpg", "20240131T120000")
                                              .raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})),
                     }) &&
         ok;
    return ok;
}

// A session in byte form: set-up, connect and an update of every property
// slot, with the standard camera and with the camera that has every property.
bool write_session_seeds(const std::string& root) {
    std::vector<std::vector<uint8_t>> recordings;
    for (int which = 0; which < 2; ++which) {
        zw::mtpdevice_t d;
        zw::mtpdevice_init(d);
        zwtest::ptppeer_t p;
        if (which == 0)
            zwtest::ptppeer_standard_camera(p);
        else
            zwtest::full_camera(p);
        p.recording = true;
        if (zwtest::ptppeer_attach(p, d)) {
            zw::mtpdevice_connect(d);
            for (zw::mtpcameraproperty_t& s : d.properties) zw::mtpcameraproperty_update(s, d);
        }
        zw::mtpdevice_clear_updates(d);
        zw::mtpdevice_term(d);
        if (p.recorded.empty()) {
            std::fprintf(stderr, "write_ptp_seeds: session %d recorded nothing\n", which);
            return false;
        }
        recordings.push_back(p.recorded);
    }
    return write_seeds(root + "/ptpsession_fuzz", recordings);
}

// The answers of a scripted capture and its downloads in byte form, after the
// events the capture raised (the capture target's input layout).
std::vector<uint8_t> record_capture(zwtest::ptppeer_t& peer, zw::mtpdevice_t& device, uint16_t format, size_t size) {
    zwtest::bytes_t bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 13 + 1);
    peer.capture_template.info = zwtest::objectinfo(format, "IMG_0001.JPG", "20240131T120000", uint32_t(size)).bytes;
    peer.capture_template.data = bytes;
    peer.capture_template.size = size;
    peer.recording = true;
    device.partial_object_size = 64;
    device.storage_mode = zw::CAMERASTORAGE_Both;
    std::vector<uint8_t> prefix;
    zw::mtpdevice_capture(device, nullptr, 1);
    {
        std::lock_guard<std::mutex> lock(peer.event_mutex);
        prefix.push_back(uint8_t(peer.events.size()));
        for (const auto& q : peer.events) {
            const uint32_t p = q.event.params.empty() ? 0 : q.event.params[0];
            for (int i = 0; i < 2; ++i) prefix.push_back(uint8_t(q.event.code >> (8 * i)));
            for (int i = 0; i < 4; ++i) prefix.push_back(uint8_t(p >> (8 * i)));
        }
    }
    for (int i = 0; i < 4; ++i) {
        zw::stopwatch_stop(device.poll_timer);
        zw::mtpdevice_poll(device);
        for (int j = 0; j < 2 && zw::mtpdevice_can_download(device); ++j) zw::mtpdevice_run_downloads(device);
    }
    prefix.insert(prefix.end(), peer.recorded.begin(), peer.recorded.end());
    return prefix;
}

// A photo and a video captured with the standard camera, downloaded into a
// folder of the temporary home.
bool write_capture_seeds(const std::string& root, const std::string& home) {
    const std::string dl = home + "/seeds";
    std::error_code ec;
    fs::create_directories(dl, ec);
    zw::cameracontexthandle_t ctx;
    zw::cameracontext_init(ctx);
    zw::mtpdevice_t device;
    zw::mtpdevice_init(device);
    zwtest::ptppeer_t peer;
    zwtest::ptppeer_standard_camera(peer);
    zw::cameraoptions_t o;
    zw::cameraoptions_init(o);
    zw::cameracontext_options(ctx, o);
    zw::string_set_cstr(o.download_path, dl.c_str());
    zw::string_set_cstr(o.fallback_path, dl.c_str());
    camtest::Msg m = camtest::build([&](zw::msgbuilder_t& b) { return zw::cameraoptions_write_msg(o, b, true); });
    bool changed = false;
    zw::cameracontext_set_options(ctx, m.body(), true, changed);
    zw::cameraoptions_term(o);
    bool ok = zwtest::ptppeer_attach(peer, device) && zw::mtpdevice_connect(device);
    if (!ok) {
        std::fprintf(stderr, "write_ptp_seeds: the capture camera did not connect\n");
    } else {
        const auto photo = record_capture(peer, device, 0x3801, 300);
        const auto video = record_capture(peer, device, 0x300B, 300);
        ok = write_seeds(root + "/ptpcapture_fuzz", {photo, video});
        zw::mtpdevice_disconnect(device);
    }
    zw::mtpdevice_clear_updates(device);
    zw::mtpdevice_term(device);
    zw::cameracontext_term(ctx);
    return ok;
}

// The answers of a scripted D850 to the Nikon target's steps: event lists
// (a shot in camera memory, a count that lies, events on the card), busy and
// bulb answers, and frames with an 8-byte prefix and the JPEG at 384, at 392
// or beyond the search.
bool write_nikon_seeds(const std::string& root) {
    const std::vector<uint8_t> j = camtest::make_jpeg(64, 48, 5);
    const zwtest::bytes_t jpeg(j.begin(), j.end());
    const std::vector<uint16_t> words = {0, 0, 640, 480, 320, 240, 320, 240, 100, 80, 300, 200};
    const zwtest::bytes_t at384 = zwtest::nikon_liveview_bytes(8, words, 384, jpeg);
    const zwtest::bytes_t at392 = zwtest::nikon_liveview_bytes(8, words, 392, jpeg);
    const zwtest::bytes_t at600 = zwtest::nikon_liveview_bytes(8, words, 600, jpeg);
    std::vector<std::vector<uint8_t>> seeds;
    for (int which = 0; which < 3; ++which) {
        zw::mtpdevice_t d;
        zw::mtpdevice_init(d);
        zwtest::ptppeer_t p;
        zwtest::ptpnikon_t n;
        zwtest::ptppeer_nikon_camera(p, n, zwtest::nikon_deviceinfo());
        if (zwtest::ptppeer_attach(p, d) && zw::mtpdevice_connect(d)) {
            const uint32_t h = zwtest::ptppeer_add_object(p, 0x3801, "DSC_0009.JPG", 512);
            if (which == 0) {
                n.events = {{0xC101, {h}}, {0xC104, {1}}, {0x4006, {0xD10B}}};
                n.lie = 5;
                n.ready = {0x2001, 0x2019};
                n.frames = {at384, at384};
            } else if (which == 1) {
                n.ready = {0x2001, 0x2001, 0xA200};
                n.frames = {at392, at392, at384};
            } else {
                n.events = {{0xC101, {h}}, {0xC102, {}}};
                n.ready = {0x2001, 0xA001};
                n.frames = {at600, at384};
            }
            n.frame = at384;
            p.recording = true;
            nikon_fuzz_steps(d);
            zw::mtpdevice_disconnect(d);
        }
        zw::mtpdevice_clear_updates(d);
        zw::mtpdevice_term(d);
        if (p.recorded.empty()) {
            std::fprintf(stderr, "write_ptp_seeds: Nikon session %d recorded nothing\n", which);
            return false;
        }
        seeds.push_back(p.recorded);
    }
    return write_seeds(root + "/nikon_fuzz", seeds);
}

// The answers of a scripted X-T3 in autofocus to the Fujifilm target's
// steps, with the object counts it gave as the first byte: a RAW+JPEG shot
// after one poll of focusing with three frames; a shot at the first poll with
// frames whose ObjectInfo does not parse; a camera in manual focus that
// refuses live view.
bool write_fujifilm_seeds(const std::string& root) {
    const std::vector<uint8_t> j = camtest::make_jpeg(64, 48, 5);
    const zwtest::bytes_t jpeg(j.begin(), j.end());
    std::vector<std::vector<uint8_t>> seeds;
    for (int which = 0; which < 3; ++which) {
        zw::mtpdevice_t d;
        zw::mtpdevice_init(d);
        zwtest::ptppeer_t p;
        zwtest::ptpfujifilm_t f;
        zwtest::ptppeer_fujifilm_camera(p, f, zwtest::fujifilm_deviceinfo());
        p.properties[0x500A].current.i = which == 2 ? 1 : 0x8001;
        f.shot = jpeg;
        f.frame = jpeg;
        f.raw_and_jpeg = which == 0;
        f.af_reads = which == 0 ? 1 : 0;
        if (which == 1) f.frame_info = {1, 2, 3};
        f.refuse_open_capture = which == 2;
        // The counts the camera answers, one bit each.
        uint8_t counts = 0;
        uint32_t asked = 0;
        const zwtest::ptpvendor_fn count = p.vendor[{zw::MTPPROTOCOL_Fujifilm, 0x1006}];
        p.vendor[{zw::MTPPROTOCOL_Fujifilm, 0x1006}] = [&](zwtest::ptppeer_t& peer, const std::vector<uint32_t>& params,
                                                           const zwtest::bytes_t& out) {
            zwtest::ptpvendor_result_t r = count(peer, params, out);
            if (p.recording && asked < 8 && !r.params.empty() && r.params[0] > 0) counts |= uint8_t(1u << asked);
            if (p.recording) ++asked;
            return r;
        };
        if (zwtest::ptppeer_attach(p, d) && zw::mtpdevice_connect(d)) {
            p.recording = true;
            fujifilm_fuzz_steps(d);
            zw::mtpdevice_disconnect(d);
        }
        zw::mtpdevice_clear_updates(d);
        zw::mtpdevice_term(d);
        if (p.recorded.empty()) {
            std::fprintf(stderr, "write_ptp_seeds: Fujifilm session %d recorded nothing\n", which);
            return false;
        }
        std::vector<uint8_t> seed{counts};
        seed.insert(seed.end(), p.recorded.begin(), p.recorded.end());
        seeds.push_back(seed);
    }
    return write_seeds(root + "/fujifilm_fuzz", seeds);
}

// The answers of a scripted 5D Mark IV to the Canon target's steps: streams
// with every handled record type, sizes 0, 4 and past the end, a type-0 record
// of size 100, texts without their NUL, lists, points and custom functions
// whose counts run past the end, and frames with every record type, with a
// size of 0 and with records too short or too long.
bool write_canon_seeds(const std::string& root) {
    using namespace zwtest;
    const std::vector<uint8_t> j = camtest::make_jpeg(64, 48, 5);
    canonframe_t plain;
    plain.jpeg.assign(j.begin(), j.end());
    canonframe_t focused = plain;
    focused.af = 1;
    focused.zoom = 5;
    focused.x = 640;
    focused.y = 480;
    const bytes_t frame = canon_liveview_bytes(canon_liveview_records(plain));
    const bytes_t in_focus = canon_liveview_bytes(canon_liveview_records(focused));
    const bytes_t image_only = canon_liveview_bytes({{1, plain.jpeg}});
    std::vector<canonrecord_t> cut = canon_liveview_records(plain);
    cut[0].size = 0;  // ends the parse
    std::vector<canonrecord_t> odd = canon_liveview_records(focused);
    odd[2].payload.resize(4);                                   // a position without its y
    odd.back().size = int64_t(odd.back().payload.size()) + 64;  // past the end
    const std::vector<canonformat_t> two{{6, 0, 4}, {1, 14, 2}};
    const bytes_t customfunc = canon_customfunc_bytes({{1, {{0x101, {0}}}}, {2, {{0x60F, {1}}, {0x610, {0, 1}}}}});
    bytes_t endless_funcs = ptp_builder{}.u32(64).u32(0xFFFFFFFF).u32(2).u32(20).u32(0xFFFFFFFF).bytes;
    bytes_t endless_points = canon_focusinfo_bytes(2, 1);
    endless_points[8] = 0xFF;  // point count 0xFFFF with two points of bytes
    endless_points[9] = 0xFF;

    std::vector<std::vector<uint8_t>> seeds;
    for (int which = 0; which < 4; ++which) {
        zw::mtpdevice_t d;
        zw::mtpdevice_init(d);
        ptppeer_t p;
        ptpcanon_t c;
        canon_fuzz_camera(p, c);
        if (ptppeer_attach(p, d) && zw::mtpdevice_connect(d)) {
            const uint32_t card = ptppeer_add_object(p, 0x3801, "IMG_0009.JPG", 512);
            const uint32_t memory = ptppeer_add_object(p, 0xB108, "IMG_0010.CR3", 768);
            c.streams.clear();
            if (which == 0) {
                // Every handled record type, well formed; the objects and
                // transfers waiting keep the camera busy, so the capture is refused.
                c.streams.push_back(
                    canon_event_bytes({canon_propvalue(0xD11C, 2), canon_object_added(card, 512, "IMG_0009.JPG"),
                                       canon_transfer(memory, 0xB108, 768)}));
                c.streams.push_back(canon_event_bytes({
                    canon_propvalue(0xD105, 4),
                    canon_propvalue(0xD102, 0x0C),
                    canon_propvalue(0xD106, 0x10),
                    canon_availlist(0xD108, {1, 2}),
                    canon_propvalue(0xD108, 1),
                    canon_propvalue_bytes(0xD120, canon_imageformat_bytes(two)),
                    canon_availlist_bytes(0xD120, {canon_imageformat_bytes(two), canon_imageformat_bytes({{1, 0, 3}})}),
                    canon_propvalue_bytes(0xD1A0, customfunc),
                    canon_propvalue_bytes(0xD1AF, canon_cstring(" 0000812345678 ")),
                    canon_propvalue(0xD1B1, 2),
                    canon_propvalue(0xD1B8, 4),
                    canon_propvalue(0xD1BF, 2),
                    canon_availlist(0xD1BF, {0, 1, 2}),
                    canon_propvalue_bytes(0xD1D3, canon_focusinfo_bytes(3, 1)),
                    canon_status(1),
                    canon_record(0xC1F0, {1, 2, 3, 4, 5, 6, 7}),
                    canon_record(0xC1F1, {}),
                    canon_object_added(card, 512, "IMG_0009.JPG", 0xC1A7),
                    canon_transfer(memory, 0xB108, 768, 0xC1A9),
                }));
                c.frames = {frame, in_focus, image_only};
            } else if (which == 1) {
                // Sizes that lie, a stream without its closing record, a text without its NUL.
                canonrecord_t zero = canon_status(0), four = canon_propvalue(0xD106, 1);
                zero.size = 0;
                four.size = 4;
                canonrecord_t closing{0, {}, 100};
                canonrecord_t past = canon_propvalue(0xD1B0, 2);
                past.size = 400;
                c.streams.push_back(canon_event_bytes(
                    {zero, four, canon_object_added(card, 512, "IMG_0009.JPG", 0xC181, false)}, false));
                c.streams.push_back(canon_event_bytes({closing, canon_transfer(memory, 0xB108, 768), past}, false));
                c.split = true;
                c.frames = {canon_liveview_bytes(cut), canon_liveview_bytes(odd)};
                c.frame = frame;
            } else if (which == 3) {
                // Nothing waiting, so the capture runs: its shot lands in camera memory.
                c.frames = {in_focus, frame};
                c.frame = image_only;
            } else {
                // Counts past the end; a shot that never comes.
                c.streams.push_back(canon_event_bytes({
                    canon_availlist_bytes(0xD120, {canon_imageformat_bytes(two)}, 0xFFFFFFFF),
                    canon_availlist(0xD108, {1, 2}, 0xFFFFFFFF),
                    canon_propvalue_bytes(0xD120, canon_imageformat_bytes(two, 5)),
                }));
                c.streams.push_back(canon_event_bytes({
                    canon_propvalue_bytes(0xD1D3, endless_points),
                    canon_propvalue_bytes(0xD1A0, endless_funcs),
                    canon_propvalue_bytes(0xD1AF, canon_cstring("812345678", false)),
                }));
                c.deliver = false;
                c.frames = {in_focus, bytes_t(7, 0)};
                c.frame = frame;
            }
            p.recording = true;
            canon_fuzz_steps(d);
            zw::mtpdevice_disconnect(d);
        }
        zw::mtpdevice_clear_updates(d);
        zw::mtpdevice_term(d);
        if (p.recorded.empty()) {
            std::fprintf(stderr, "write_ptp_seeds: Canon session %d recorded nothing\n", which);
            return false;
        }
        seeds.push_back(p.recorded);
    }
    return write_seeds(root + "/canon_fuzz", seeds);
}

// The answers of a scripted ILCE-7RM4 to the Sony target's steps: the
// property dataset under versions 300 and 200, with an unknown first record,
// with a record cut short and with a count far past its records; the shot
// through PendingTransfers and one that never comes (events are not part of
// the byte form); live-view datasets with the image at 40 and at 0, without
// an image, and shorter than the remembered offset.
bool write_sony_seeds(const std::string& root) {
    using namespace zwtest;
    const std::vector<uint8_t> j = camtest::make_jpeg(64, 48, 5);
    const bytes_t jpeg(j.begin(), j.end());
    const bytes_t at40 = sony_liveview_bytes(jpeg, 40), at0 = sony_liveview_bytes(jpeg, 0);
    const bytes_t no_image(600, 0x11);
    std::vector<std::vector<uint8_t>> seeds;
    for (int which = 0; which < 4; ++which) {
        zw::mtpdevice_t d;
        zw::mtpdevice_init(d);
        ptppeer_t p;
        ptpsony_t s;
        sony_fuzz_camera(p, s);
        if (ptppeer_attach(p, d) && zw::mtpdevice_connect(d)) {
            s.shot = jpeg;
            if (which == 0) {
                s.frames = {at40, at40};
                s.frame = at40;
            } else if (which == 1) {
                s.version = 200;
                s.ex_first = {0xC206, 0xD2FE, 0x9280, 0x2001};  // one code of no class
                s.frames = {at0, bytes_t(7, 0)};
                s.frame = at0;
            } else if (which == 2) {
                s.opts.unknown_first = 0xD2FF;
                s.datasets = {sony_table_dataset(p, s)};
                s.opts.unknown_first = 0;
                s.opts.truncate = 5;
                s.frames = {no_image, at40, bytes_t(at40.begin(), at40.begin() + 30)};
                s.frame = at40;
            } else {
                s.opts.extra = 0xFFFFFFFF - uint32_t(p.properties.size());
                s.deliver = false;
                s.frame = at40;
            }
            p.recording = true;
            sony_fuzz_steps(d);
            zw::mtpdevice_disconnect(d);
        }
        zw::mtpdevice_clear_updates(d);
        zw::mtpdevice_term(d);
        if (p.recorded.empty()) {
            std::fprintf(stderr, "write_ptp_seeds: Sony session %d recorded nothing\n", which);
            return false;
        }
        seeds.push_back(p.recorded);
    }
    return write_seeds(root + "/sony_fuzz", seeds);
}

// The inputs of the UMC target: an extended device info (whole, with codes
// of no class, cut inside an array, empty) followed by the answers of a
// scripted UMC-R10C to the target's steps: the property records with an
// unknown code mid-stream, with a record cut short and with N = 2^64 - 1;
// the shot through ShootingFileInfo and one that never comes; live-view
// objects with the image at 16 and at 8, with a pair pointing outside and
// too short for the pair.
bool write_umc_seeds(const std::string& root) {
    using namespace zwtest;
    const std::vector<uint8_t> j = camtest::make_jpeg(64, 48, 5);
    const bytes_t jpeg(j.begin(), j.end());
    const bytes_t at16 = umc_liveview_bytes(jpeg, 16), at8 = umc_liveview_bytes(jpeg, 8);
    const bytes_t outside = umc_liveview_bytes(jpeg, 16, 0xFFFFFFF8u);
    std::vector<std::vector<uint8_t>> seeds;
    for (int which = 0; which < 4; ++which) {
        zw::mtpdevice_t d;
        zw::mtpdevice_init(d);
        ptppeer_t p;
        ptpumc_t u;
        umc_fuzz_camera(p, u);
        std::vector<uint16_t> codes;
        for (const auto& [code, prop] : p.properties) codes.push_back(code);
        bytes_t info = ptp_builder{}.u16(200).array(codes).array(std::vector<uint16_t>{0xC204, 0x96F6}).bytes;
        const std::vector<uint16_t> no_class{0xD6C6, 0x2001, 0x9280};
        if (which == 1) info = ptp_builder{}.u16(200).array(no_class).array(codes).bytes;
        if (which == 2) info.resize(20);
        if (which == 3) info.clear();
        if (ptppeer_attach(p, d) && zw::mtpdevice_connect(d)) {
            u.shot = jpeg;
            if (which == 0) {
                u.frames = {at16, at16};
                u.frame = at16;
            } else if (which == 1) {
                u.opts.unknown = 0xD2FF;
                u.opts.unknown_before = 0xD6C5;
                u.frames = {at8, outside};
                u.frame = at8;
            } else if (which == 2) {
                u.opts.truncate = 0xD6C5;
                u.frames = {bytes_t(7, 0), at16};
                u.frame = outside;
            } else {
                u.opts.count = UINT64_MAX;
                u.deliver = false;
                u.frame = at16;
            }
            p.recording = true;
            umc_fuzz_steps(d);
            zw::mtpdevice_disconnect(d);
        }
        zw::mtpdevice_clear_updates(d);
        zw::mtpdevice_term(d);
        if (p.recorded.empty()) {
            std::fprintf(stderr, "write_ptp_seeds: UMC session %d recorded nothing\n", which);
            return false;
        }
        bytes_t seed = umc_fuzz_prefix(info);
        seed.insert(seed.end(), p.recorded.begin(), p.recorded.end());
        seeds.push_back(seed);
    }
    return write_seeds(root + "/umc_fuzz", seeds);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // The camera side reads and writes below HOME: give it a temporary one,
    // as the tests do, so the user's folders stay untouched.
    char tmpl[] = "/tmp/zw-seeds-home-XXXXXX";
    const char* home = mkdtemp(tmpl);
    if (!home) {
        std::perror("write_ptp_seeds: mkdtemp");
        return 1;
    }
    const std::string h = home;
    setenv("HOME", h.c_str(), 1);
    setenv("XDG_DATA_HOME", (h + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (h + "/.cache").c_str(), 1);
    unsetenv("SNAP_USER_COMMON");

    const std::string root = argv[1];
    zw::context_init();
    bool ok = write_dataset_seeds(root);
    ok = write_session_seeds(root) && ok;
    ok = write_capture_seeds(root, h) && ok;
    ok = write_nikon_seeds(root) && ok;
    ok = write_fujifilm_seeds(root) && ok;
    ok = write_canon_seeds(root) && ok;
    ok = write_sony_seeds(root) && ok;
    ok = write_umc_seeds(root) && ok;
    zw::context_term();

    std::error_code ec;
    fs::remove_all(h, ec);
    return ok ? 0 : 1;
}
