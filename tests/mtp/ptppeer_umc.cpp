// The scripted peer's Sony UMC-R10C responders.
#include "ptppeer_umc.h"

#include <algorithm>

#include "zw/mtp/mtpdevice.h"

namespace zwtest {

namespace {

// The protocol half of the keys under which ptppeer_umc_camera installs its responders in
// peer.vendor; the operation code is the other half.
constexpr uint32_t UMC = zw::MTPPROTOCOL_SonyUMC;
constexpr uint16_t OK = 0x2001;
constexpr uint16_t INVALID_HANDLE = 0x2009;
constexpr uint16_t INVALID_PARAMETER = 0x201D;

// A fixed handle, not an entry in the object table: it stands for whichever shot is at the front
// of umc.waiting.
constexpr uint32_t SHOT = 0xFFFFC001;
constexpr uint32_t LIVEVIEW = 0xFFFFC002;

constexpr uint16_t S1 = 0xD61D;
constexpr uint16_t S2 = 0xD617;
constexpr uint16_t MOVIE = 0xD60F;
constexpr uint16_t ZOOM_TELE = 0xD63C;
constexpr uint16_t ZOOM_WIDE = 0xD63E;
constexpr uint16_t FOCUS_NEAR = 0xD6A3;
constexpr uint16_t FOCUS_FAR = 0xD6A4;

// The responders below change these four properties themselves, as the effect of controls, shots
// and reads.
constexpr uint16_t ZOOM_INFO = 0xD6BF;
constexpr uint16_t SHOOTING_FILE_INFO = 0xD6C6;
constexpr uint16_t MOVIE_RECORDING_STATE = 0xD6CD;
constexpr uint16_t FOCUS_INDICATOR = 0xD6EC;

// Controls with u16 data (2 press, 1 release) and the stepped ones with int8 data.
constexpr uint16_t U16_CONTROLS[] = {MOVIE,     0xD613,    0xD614, S2,     S1,         0xD630,   0xD637,
                                     ZOOM_TELE, ZOOM_WIDE, 0xD6A1, 0xD6A2, FOCUS_NEAR, FOCUS_FAR};
// These are property codes too: step_property looks up the same code in the peer's table to find
// the value to move.
constexpr uint16_t STEPPED[] = {0xD6C3, 0xD6C5, 0xD6EA, 0xD6F2};

// The code stays 32 bits wide for the comparison. Cut to 16 bits, a parameter such as 0x1D61D
// would wrongly match 0xD61D.
template <size_t N>
bool among(const uint16_t (&codes)[N], uint32_t code) {
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

// A parameter the host left out reads as 0, so the responders need not check the count before
// indexing.
uint32_t param(const std::vector<uint32_t>& p, size_t i) { return i < p.size() ? p[i] : 0; }

ptpvendor_result_t answer(uint16_t code = OK) {
    ptpvendor_result_t r;
    r.response = code;
    return r;
}

// Keeps the property in step with the queue: 0 when nothing waits, 0x8001 for one shot, 0x8002 for
// two. Whoever adds to or takes from umc.waiting must call it afterwards.
void update_shooting_info(ptppeer_t& peer, const ptpumc_t& umc) {
    ptppeer_set_current(peer, SHOOTING_FILE_INFO, umc.waiting.empty() ? 0 : 0x8000 + umc.waiting.size());
}

// Queues one shot, or 4096 default bytes when the test gave none. The property is updated before
// the events go out, so a host that reacts to an event already finds the shot counted. With
// deliver off nothing changes and no event is sent.
void shoot(ptppeer_t& peer, ptpumc_t& umc) {
    if (!umc.deliver) return;
    umc.waiting.push_back(umc.shot.empty() ? ptppeer_default_bytes(4096) : umc.shot);
    update_shooting_info(peer, umc);
    for (const ptpevent_t& e : umc.events) ptppeer_queue_event(peer, e.code, e.params);
}

// A stepped property moves along its enumeration, stopping at either end.
void step_property(ptppeer_t& peer, uint16_t code, int8_t step) {
    auto it = peer.properties.find(code);
    if (it == peer.properties.end() || it->second.values.empty()) return;
    ptpproperty_t& prop = it->second;
    const auto at = std::find_if(prop.values.begin(), prop.values.end(),
                                 [&](const ptpvalue_t& v) { return v.i == prop.current.i; });
    // A current value outside the enumeration has no position to step from, so it stays as it is.
    if (at == prop.values.end()) return;
    const long last = long(prop.values.size()) - 1;
    // The step counts places in the list, not units of the value. In {280, 350, 400, 560, 800}
    // with 560 current, +1 gives 800, -1 gives 400 and +5 stops at 800. Signed arithmetic keeps a
    // step below the first place from wrapping.
    const long to = std::clamp(long(at - prop.values.begin()) + step, 0L, last);
    prop.current.i = prop.values[size_t(to)].i;
}

// A held control: pressed (2) it is held, released (1) it is let go.
void hold(uint16_t& held, uint16_t code, uint64_t v) {
    if (v == 2) held = code;
    // Only the control that is held can be let go. If tele is pressed and then wide, wide replaces
    // it, and the late release of tele leaves wide held.
    if (v == 1 && held == code) held = 0;
}

// Answers a control write: a scripted refusal comes first, then the stepped codes with one byte,
// then the others with two. An unknown code or a wrong size is an invalid parameter. A two-byte
// value other than 1 or 2 is answered with OK but changes nothing.
ptpvendor_result_t control(ptppeer_t& peer, ptpumc_t& umc, const std::vector<uint32_t>& p, const bytes_t& data) {
    const uint32_t code = param(p, 0);
    // Recorded before any check, so refused and malformed controls show up in the list as well.
    umc.controls.push_back({code, data});
    auto refused = umc.refuse.find(code);
    if (refused != umc.refuse.end()) return answer(refused->second);
    if (among(STEPPED, code)) {
        if (data.size() != 1) return answer(INVALID_PARAMETER);
        // The byte is taken as signed, so 0xFF is one step back.
        step_property(peer, uint16_t(code), int8_t(data[0]));
        return answer();
    }
    if (!among(U16_CONTROLS, code) || data.size() != 2) return answer(INVALID_PARAMETER);
    // Little-endian: the bytes 2, 0 make the value 2.
    const uint64_t v = uint64_t(data[0]) | uint64_t(data[1]) << 8;
    if (code == S1 && (v == 1 || v == 2)) {
        umc.s1 = uint16_t(v);
        // A negative focus_indicator leaves the property as it was, which lets a test play a
        // camera that reports no focus result.
        if (v == 2 && umc.focus_indicator >= 0)
            ptppeer_set_current(peer, FOCUS_INDICATOR, uint64_t(umc.focus_indicator));
        if (v == 1) ptppeer_set_current(peer, FOCUS_INDICATOR, umc.focus_released);
    } else if (code == S2 && (v == 1 || v == 2)) {
        // Only the change to pressed makes a shot. A repeated press without a release between them
        // adds nothing, which is why s2 is stored after this test.
        if (v == 2 && umc.s2 != 2) shoot(peer, umc);
        umc.s2 = uint16_t(v);
    } else if (code == MOVIE && (v == 1 || v == 2)) {
        ptppeer_set_current(peer, MOVIE_RECORDING_STATE, v == 2 ? 1 : 0);
    } else if (code == ZOOM_TELE || code == ZOOM_WIDE) {
        hold(umc.zoom_held, uint16_t(code), v);
    } else if (code == FOCUS_NEAR || code == FOCUS_FAR) {
        hold(umc.focus_held, uint16_t(code), v);
    }
    return answer();
}

// The lens moves while a zoom control is held, one step per property read.
void move_zoom(ptppeer_t& peer, const ptpumc_t& umc) {
    auto it = peer.properties.find(ZOOM_INFO);
    if (!umc.zoom_held || it == peer.properties.end() || it->second.current.items.empty()) return;
    uint64_t& pos = it->second.current.items[0];
    // Tele stops at 100. Towards wide the step is first limited to the position itself, because
    // the value is unsigned: from 3 with a step of 5 it ends at 0 instead of wrapping to a huge
    // number.
    pos = umc.zoom_held == ZOOM_TELE ? std::min<uint64_t>(pos + umc.zoom_step, 100)
                                     : pos - std::min<uint64_t>(pos, umc.zoom_step);
}

ptpvendor_result_t object(ptppeer_t& peer, ptpumc_t& umc, uint32_t op, uint32_t handle) {
    // Only 0x1009 serves live view. Any other operation on this handle falls through to the
    // standard object handling below.
    if (handle == LIVEVIEW && op == 0x1009) {
        ++umc.liveview_reads;
        ptpvendor_result_t r;
        // Queued frames go first, each served once. After them the fixed frame is repeated through
        // a pointer, without a copy, so umc.frame must stay in place while the answer is used.
        // With neither, the data is empty.
        if (!umc.frames.empty()) {
            r.data = std::move(umc.frames.front());
            umc.frames.pop_front();
        } else if (!umc.frame.empty()) {
            r.view = &umc.frame;
        }
        return r;
    }
    ptpvendor_result_t r;
    if (handle != SHOT) {
        r.standard = true;  // an object on the card
        return r;
    }
    if (umc.waiting.empty()) return answer(INVALID_HANDLE);
    // The info only looks at the front shot and leaves it queued, so it can be asked for
    // repeatedly and its size fits the data the next 0x1009 returns.
    if (op == 0x1008) {
        r.data = objectinfo(umc.shot_format, umc.shot_name, nullptr, uint32_t(umc.waiting.front().size())).bytes;
        return r;
    }
    // Reading the data takes the shot away. The next one, if there is one, moves to the front
    // under the same handle, and the property is counted down.
    r.data = std::move(umc.waiting.front());
    umc.waiting.pop_front();
    update_shooting_info(peer, umc);
    return r;
}

std::vector<uint16_t> table_codes(const ptppeer_t& peer) {
    std::vector<uint16_t> codes;
    for (const auto& [code, prop] : peer.properties) codes.push_back(code);
    return codes;
}

ptpproperty_t prop(uint16_t code, uint16_t datatype, uint64_t current, const std::vector<uint64_t>& values) {
    return ptpproperty_enum(code, datatype, current, values);
}

}  // namespace

// Records use the Sony layout of version 200, in which an enumeration carries a single list of
// values.
bytes_t umc_record_bytes(const ptpproperty_t& prop) { return sony_record_bytes(prop, 200); }

bytes_t umc_props_bytes(const std::vector<ptpproperty_t>& props, const umcprops_opts_t& opts) {
    std::vector<bytes_t> records;
    for (const ptpproperty_t& p : props) {
        // The unknown record goes in front of the named property, or in front of everything when
        // no place is named; records.empty() then limits it to the first pass.
        if (opts.unknown && (p.code == opts.unknown_before || (!opts.unknown_before && records.empty())))
            records.push_back(umc_record_bytes(ptpproperty_enum(opts.unknown, 0x0004, 1, {1, 2})));
        records.push_back(umc_record_bytes(p));
        // The cut record keeps at most truncate_keep bytes and ends the list, so the data stops in
        // the middle of it.
        if (opts.truncate && p.code == opts.truncate) {
            records.back().resize(std::min(opts.truncate_keep, records.back().size()));
            break;
        }
    }
    // True when the loop had a place for the unknown record. It is false when the named property
    // is not in the list, or the list is empty, and the record is then appended at the end.
    const bool placed = !opts.unknown || std::any_of(props.begin(), props.end(), [&](const ptpproperty_t& p) {
        return p.code == opts.unknown_before || !opts.unknown_before;
    });
    if (!placed) records.push_back(umc_record_bytes(ptpproperty_enum(opts.unknown, 0x0004, 1, {1, 2})));
    ptp_builder b;
    // The 64-bit count can be made to disagree with the records: opts.count replaces it outright,
    // otherwise extra is added, so two records with an extra of 3 claim 5.
    b.u64(opts.count ? *opts.count : records.size() + opts.extra);
    for (const bytes_t& r : records) b.raw(r);
    return b.bytes;
}

bytes_t umc_liveview_bytes(const bytes_t& image, uint32_t offset, std::optional<uint32_t> size) {
    bytes_t b = sony_liveview_bytes(image, offset);
    // Overwrites only the size field, bytes 4 to 7 with the low byte first, so the frame can claim
    // a size that its image does not have.
    if (size)
        for (int i = 0; i < 4; ++i) b[4 + size_t(i)] = uint8_t(*size >> (8 * i));
    return b;
}

deviceinfo_fixture umc_deviceinfo() {
    deviceinfo_fixture d;
    d.extension_id = 0x11;
    d.operations = concat({code_range(0x1001, 0x101B), code_range(0x96F1, 0x96FE)});
    d.events = {0x4002, 0x4003, 0x4008, 0x400D};
    d.capture_formats = {0x3801, 0xB101};
    d.playback_formats = {0x3000, 0x3801, 0xB101};
    d.manufacturer = "Sony";
    d.model = "UMC-R10C";
    d.version = "1.00";
    d.serial = "5012345";
    return d;
}

// Leaves out 0x96F6 alone, the operation that returns all property records at once.
// ptppeer_umc_camera installs its responder whatever the device info says, so only the advertised
// list differs.
deviceinfo_fixture umc_without_bulk_deviceinfo() {
    deviceinfo_fixture d = umc_deviceinfo();
    d.operations = concat({code_range(0x1001, 0x101B), code_range(0x96F1, 0x96F5), code_range(0x96F7, 0x96FE)});
    return d;
}

// The starting table. A stepped property needs its current value among its listed values, or
// step_property cannot move it. Negative values are stored as their 16-bit pattern, so -1000 is
// 64536.
std::vector<ptpproperty_t> umc_properties() {
    const auto flag = ptpproperty_flag;
    ptpproperty_t zoom = flag(ZOOM_INFO, 0x4002, 0);  // AUINT8: the lens position first
    // The first item is the position that move_zoom and umc_set_zoom change; the other two stay as
    // set here.
    zoom.current.items = {10, 0, 100};
    zoom.default_value.items = zoom.current.items;
    ptpproperty_t date = ptpproperty_text(0xD6B1, "20240102T030405");
    return {
        prop(0xD6B0, 0x0004, 1, {1, 0x8004, 0x8005, 0x8013}),                      // DriveMode Single Frame
        date,                                                                      // DateTime
        prop(0xD6B3, 0x0002, 1, {1, 2}),                                           // AspectRatio 3:2
        prop(0xD6B7, 0x0002, 1, {1, 2, 3}),                                        // ImageSize Large
        prop(0xD6B8, 0x0004, 2, {2, 4, 6, 0x8012}),                                // WhiteBalance AUTO
        prop(0xD6B9, 0x0002, 3, {2, 3, 19}),                                       // CompressionSetting JPEG Fine
        zoom,                                                                      // ZoomInfo
        prop(0xD6C3, 0x0003, 0, {uint16_t(-1000), uint16_t(-300), 0, 300, 1000}),  // ExposureCompensation 0.0
        prop(0xD6C5, 0x0004, 560, {280, 350, 400, 560, 800}),                      // FNumber 5.6
        flag(SHOOTING_FILE_INFO, 0x0004, 0),                                       // ShootingFileInfo
        prop(0xD6CB, 0x0004, 2, {1, 2, 0x8004}),                                   // FocusMode AF Single
        prop(0xD6CC, 0x0004, 1, {1, 2, 3, 4, 0x8000}),                             // ExposureMode Manual
        flag(MOVIE_RECORDING_STATE, 0x0002, 0),                                    // MovieRecordingState
        prop(0xD6CF, 0x0004, 1, {1, 2}),                                           // SaveMedia Disk
        prop(0xD6E2, 0x0002, 1, {1, 2, 3}),                                        // OperatingMode
        flag(0xD6E7, 0x0002, 80),                                                  // BatteryRemaining
        prop(0xD6EA, 0x0006, 0x100FA, {0x100FA, 0x1007D, 0xD000A, 0x64000A, 0xFFFFFFFE}),  // ShutterSpeed 1/250
        flag(FOCUS_INDICATOR, 0x0002, 1),                                                  // FocusIndicator
        ptpproperty_range(0xD6F0, 0x0004, 5500, 2500, 9900, 100),                          // ColourTemperature
        flag(0xD6F1, 0x0002, 1),                                                           // BatteryLevelIndicator USB
        prop(0xD6F2, 0x0006, 100, {0xFFFFFF, 100, 200, 400, 800}),                         // ISO 100
    };
}

// Sets up the peer from scratch and installs the responders. They keep a pointer to umc, so it
// must outlive the peer's use and must not be moved; in return a test can change its fields at any
// time and the next answer follows them.
void ptppeer_umc_camera(ptppeer_t& peer, ptpumc_t& umc, const deviceinfo_fixture& info) {
    ptppeer_init(peer);
    ptppeer_set_deviceinfo(peer, info);
    peer.storages = {0x00010001};
    // Drops whatever properties the initialisation left, so the table holds the UMC set alone.
    peer.properties.clear();
    for (const ptpproperty_t& p : umc_properties()) ptppeer_add_property(peer, p);

    ptpumc_t* u = &umc;
    auto& v = peer.vendor;
    v[{UMC, 0x96FE}] = [u](ptppeer_t&, const std::vector<uint32_t>& p, const bytes_t&) {
        u->phases.push_back(param(p, 0));
        ptpvendor_result_t r = answer(u->connect_answer);
        // The eight zero bytes come only with success; a scripted refusal carries no data.
        if (r.response == OK) r.data = bytes_t(8, 0);
        return r;
    };
    v[{UMC, 0x96FD}] = [u](ptppeer_t& peer, const std::vector<uint32_t>& p, const bytes_t&) {
        u->ext_params.push_back(param(p, 0));
        if (u->ext_fails) {
            // Counts the failures down, so 2 refuses two requests and answers the third.
            // UINT32_MAX is never reduced and refuses for good.
            if (u->ext_fails != UINT32_MAX) --u->ext_fails;
            return answer(u->ext_fail_answer);
        }
        ptpvendor_result_t r;
        // A complete ext_info wins over the built form. Otherwise the answer is the version and
        // two code lists, the first of which defaults to every code in the table.
        r.data = !u->ext_info.empty() ? u->ext_info
                                      : ptp_builder{}
                                            .u16(u->version)
                                            .array(u->ex_first.empty() ? table_codes(peer) : u->ex_first)
                                            .array(u->ex_second)
                                            .bytes;
        return r;
    };
    v[{UMC, 0x96F6}] = [u](ptppeer_t& peer, const std::vector<uint32_t>&, const bytes_t&) {
        ++u->reads;
        // The lens moves before the data is built, so a read from the table already shows the new
        // position.
        move_zoom(peer, *u);
        ptpvendor_result_t r;
        // Scripted answers are used up first, one for each read; then the fixed props, which are
        // served by pointer; and only without either the live table.
        if (!u->answers.empty()) {
            r.data = std::move(u->answers.front());
            u->answers.pop_front();
        } else if (!u->props.empty()) {
            r.view = &u->props;
        } else {
            r.data = umc_table_props(peer, *u);
        }
        return r;
    };
    v[{UMC, 0x96FA}] = [u](ptppeer_t& peer, const std::vector<uint32_t>& p, const bytes_t& data) {
        // Noted before the write is tried, so the list also holds values that the table refuses.
        u->writes.push_back({uint16_t(param(p, 0)), data});
        return answer(ptppeer_write_property(peer, uint16_t(param(p, 0)), data));
    };
    v[{UMC, 0x96F8}] = [u](ptppeer_t& peer, const std::vector<uint32_t>& p, const bytes_t& data) {
        return control(peer, *u, p, data);
    };
    // Each responder captures its own copy of op, which object() needs to tell an info request
    // from a data request.
    for (uint32_t op : {0x1008u, 0x1009u})
        v[{UMC, op}] = [u, op](ptppeer_t& peer, const std::vector<uint32_t>& p, const bytes_t&) {
            return object(peer, *u, op, param(p, 0));
        };
}

// Built anew from the table on each call, so it reflects earlier writes and steps, along with any
// faults set in umc.opts.
bytes_t umc_table_props(const ptppeer_t& peer, const ptpumc_t& umc) {
    return umc_props_bytes(ptppeer_table(peer), umc.opts);
}

void umc_set_zoom(ptppeer_t& peer, uint8_t position) {
    auto it = peer.properties.find(ZOOM_INFO);
    if (it == peer.properties.end()) return;
    // Makes room for the position when the property holds no items, so the assignment below has an
    // element to write to.
    if (it->second.current.items.empty()) it->second.current.items.push_back(0);
    it->second.current.items[0] = position;
}

}  // namespace zwtest
