// The scripted peer's Fujifilm responders.
#include "ptppeer_fujifilm.h"

#include "zw/mtp/mtpdevice.h"

namespace zwtest {

namespace {

constexpr uint32_t FUJIFILM = zw::MTPPROTOCOL_Fujifilm;
constexpr uint16_t AFSTATUS = 0xD209;
constexpr uint16_t CAPTUREFUNCTION = 0xD208;
constexpr const char* LIVEVIEW_NAME = "LIVEVIEW.JPG";
// Must stay above every handle the shots get: offer_frame and the 0x1018 responder tell frames
// from shots by this bound alone.
constexpr uint32_t FRAME_HANDLES = 0x80000000u;  // live-view frames, apart from the shots

uint32_t param(const std::vector<uint32_t>& p, size_t i) { return i < p.size() ? p[i] : 0; }

uint32_t add_file(ptppeer_t& peer, uint16_t format, const std::string& name, const bytes_t& bytes,
                  const bytes_t* info = nullptr) {
    const uint32_t h = ptppeer_add_object(peer, format, name, bytes.size(), bytes.empty() ? nullptr : &bytes);
    if (info) peer.objects[h].info = *info;
    return h;
}

void shoot(ptppeer_t& peer, ptpfujifilm_t& fuji) {
    ++fuji.shots;
    // Without a dot rfind gives npos and the whole name is kept; "A.JPG" gives "A", so the pair is
    // A.RAF and A.JPG.
    const std::string stem = fuji.shot_name.substr(0, fuji.shot_name.rfind('.'));
    if (fuji.raw_and_jpeg) add_file(peer, 0xB103, stem + ".RAF", bytes_t(8192, 0x5A));
    add_file(peer, 0x3801, fuji.shot_name, fuji.shot);
}

// The next live-view frame as an object, unless one waits already.
void offer_frame(ptppeer_t& peer, ptpfujifilm_t& fuji) {
    // Only one frame object exists at a time, so the next is offered only after this one has been
    // erased from peer.objects.
    for (const auto& [h, obj] : peer.objects)
        if (h >= FRAME_HANDLES) return;
    bytes_t bytes = fuji.frame;
    if (!fuji.frames.empty()) {
        bytes = fuji.frames.front();
        fuji.frames.pop_front();
    }
    // Checked after the pop, so an empty entry in the queue uses up one turn and offers nothing.
    // With the queue used up, fuji.frame repeats.
    if (bytes.empty()) return;
    ptpobject_t obj;
    // Counts only frames really offered and is not reset by 0x1018, so a later live view does not
    // reuse a handle: at num_frames 2 the handle is 0x80000002.
    obj.handle = FRAME_HANDLES + fuji.num_frames++;
    obj.info = fuji.frame_info.empty() ? objectinfo(0x3801, LIVEVIEW_NAME, nullptr).bytes : fuji.frame_info;
    obj.data = bytes;
    obj.size = bytes.size();
    peer.objects[obj.handle] = obj;
}

}  // namespace

void ptppeer_fujifilm_camera(ptppeer_t& peer, ptpfujifilm_t& fuji, const deviceinfo_fixture& info) {
    ptppeer_init(peer);
    ptppeer_set_deviceinfo(peer, info);
    peer.storages = {0x10000001};
    peer.capture_complete_event = false;
    // Standard properties
    ptppeer_add_property(peer, ptpproperty_texts(0x5003, "6000x4000", {"6000x4000", "4240x2832", "3008x2000"}));
    ptppeer_add_property(peer, ptpproperty_enum(0x5005, 0x0004, 2, {2, 4, 0x8001, 0x8006}));
    ptppeer_add_property(peer, ptpproperty_enum(0x5007, 0x0004, 280, {280, 400, 560}));
    ptppeer_add_property(peer, ptpproperty_enum(0x500A, 0x0004, 1, {1, 0x8001, 0x8002}));
    ptppeer_add_property(peer, ptpproperty_enum(0x500B, 0x0004, 2, {1, 2, 3}));
    ptppeer_add_property(peer, ptpproperty_enum(0x500D, 0x0006, 80, {40, 80, 160}));
    ptppeer_add_property(peer, ptpproperty_enum(0x500E, 0x0004, 1, {1, 2, 3, 4}));
    ptppeer_add_property(peer, ptpproperty_enum(0x500F, 0x0006, 200, {200, 400, 0xFFFFFFFF}));
    // The cast keeps -333 as its 16-bit pattern 0xFEB3 (65203); the list holds unsigned 64-bit
    // values, so a bare -333 would not compile in the braces.
    ptppeer_add_property(peer, ptpproperty_enum(0x5010, 0x0003, 0, {uint16_t(-333), 0, 333}));
    ptppeer_add_property(peer, ptpproperty_text(0x5011, "20240102T030405"));
    // Vendor properties
    ptppeer_add_property(peer, ptpproperty_enum(0xD017, 0x0004, 5000, {2500, 5000, 10000}));
    ptppeer_add_property(peer, ptpproperty_enum(0xD018, 0x0004, 2, {1, 2, 4}));
    ptppeer_add_property(peer, ptpproperty_enum(0xD173, 0x0004, 2, {1, 2, 3}));
    ptppeer_add_property(peer, ptpproperty_enum(0xD174, 0x0004, 2, {1, 2, 3}));
    ptppeer_add_property(peer, ptpproperty_enum(0xD201, 0x0004, 4, {1, 2, 3, 4, 5, 6, 7, 8}));
    ptppeer_add_property(peer, ptpproperty_enum(0xD207, 0x0004, 2, {1, 2}));
    // Starts at 0, which is neither step, so 0x100E does nothing until the property holds 0x200 or
    // 0x304.
    ptppeer_add_property(peer, ptpproperty_enum(CAPTUREFUNCTION, 0x0004, 0, {0x200, 0x304}));
    ptppeer_add_property(peer, ptpproperty_enum(AFSTATUS, 0x0004, 0, {0, 1, 2, 3}));
    ptppeer_add_property(peer, ptpproperty_enum(0xD20C, 0x0004, 1, {1, 2, 3, 4}));
    ptppeer_add_property(peer, ptpproperty_range(0xD36A, 0x0004, 3, 0, 255, 1));

    // The responders keep this raw pointer, so fuji must outlive every call made through
    // peer.vendor.
    ptpfujifilm_t* f = &fuji;
    auto& v = peer.vendor;
    // Descriptors as the camera's own, with AFStatus following the focus.
    v[{FUJIFILM, 0x1014}] = [f](ptppeer_t& p, const std::vector<uint32_t>& params, const bytes_t&) {
        ptpvendor_result_t r;
        auto it = p.properties.find(uint16_t(param(params, 0)));
        if (params.empty() || it == p.properties.end()) {
            r.response = 0x200A;
            return r;
        }
        // Focus advances by being read: with af_left 2 the host gets 1, 1, then 2, and 2 from
        // there on until focusing ends. The last value then stays in the table.
        if (it->first == AFSTATUS && f->focusing) {
            it->second.current.i = f->af_left > 0 ? 1 : 2;
            if (f->af_left > 0) --f->af_left;
        }
        r.data = ptppeer_propdesc_bytes(it->second);
        return r;
    };
    v[{FUJIFILM, 0x1006}] = [f](ptppeer_t& p, const std::vector<uint32_t>&, const bytes_t&) {
        // Asking for the count is what makes a frame appear; it is offered first so that the
        // number returned includes it.
        if (f->open) offer_frame(p, *f);
        ptpvendor_result_t r;
        r.params = {uint32_t(p.objects.size())};
        return r;
    };
    v[{FUJIFILM, 0x100E}] = [f](ptppeer_t& p, const std::vector<uint32_t>&, const bytes_t&) {
        // The step comes from the property, not from the parameters, so it must be set before this
        // operation. Other values change nothing and still get the default answer.
        const uint64_t step = p.properties[CAPTUREFUNCTION].current.i;
        if (step == 0x304) {
            f->focusing = false;
            shoot(p, *f);
        } else if (step == 0x200) {
            f->focusing = true;
            f->af_left = f->af_reads;
        }
        return ptpvendor_result_t{};
    };
    v[{FUJIFILM, 0x101C}] = [f](ptppeer_t&, const std::vector<uint32_t>&, const bytes_t&) {
        ptpvendor_result_t r;
        if (f->refuse_open_capture)
            r.response = 0x2019;
        else
            f->open = true;
        return r;
    };
    v[{FUJIFILM, 0x1018}] = [f](ptppeer_t& p, const std::vector<uint32_t>&, const bytes_t&) {
        ptpvendor_result_t r;
        if (f->refuse_terminate_capture || !f->open) {
            r.response = 0x2019;
            return r;
        }
        f->open = false;
        // Drops a frame still waiting but keeps the shots. The next iterator comes from erase,
        // since the erased one is invalid.
        for (auto it = p.objects.begin(); it != p.objects.end();)
            it = it->first >= FRAME_HANDLES ? p.objects.erase(it) : std::next(it);
        return r;
    };
}

}  // namespace zwtest
