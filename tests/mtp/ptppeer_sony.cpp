// The scripted peer's Sony Alpha responders.
#include "ptppeer_sony.h"

#include <algorithm>
#include <iomanip>

#include "zw/mtp/mtpdevice.h"

namespace zwtest {

namespace {

constexpr uint32_t SONY = zw::MTPPROTOCOL_SonyAlpha;
constexpr uint16_t OK = 0x2001;
constexpr uint16_t INVALID_HANDLE = 0x2009;
constexpr uint16_t PROP_NOT_SUPPORTED = 0x200A;
constexpr uint16_t ACCESS_DENIED = 0x200E;
constexpr uint16_t INVALID_PARAMETER = 0x201D;

// A fixed handle for whichever shot is at the front of sony.waiting; object answers it without
// looking in peer.objects.
constexpr uint32_t SHOT = 0xFFFFC001;
constexpr uint32_t LIVEVIEW = 0xFFFFC002;
constexpr uint16_t FOCUS_RESULT = 0xD213;
constexpr uint16_t PENDING_TRANSFERS = 0xD215;
constexpr uint16_t ZOOM_INFO = 0xD25D;

uint32_t param(const std::vector<uint32_t>& p, size_t i) { return i < p.size() ? p[i] : 0; }

ptpvendor_result_t answer(uint16_t code = OK) {
    ptpvendor_result_t r;
    r.response = code;
    return r;
}

uint64_t le_value(const bytes_t& b, size_t width) {
    uint64_t v = 0;
    // Missing high bytes count as 0 and extra ones are ignored: {0x02, 0x01} with width 2 gives
    // 0x0102, or 258. The limit of 8 keeps the shift below 64 bits, where it would be undefined.
    for (size_t i = 0; i < b.size() && i < width && i < 8; ++i) v |= uint64_t(b[i]) << (8 * i);
    return v;
}

int width_of(uint16_t datatype) {
    switch (datatype) {
    case 1:
    case 2: return 1;
    case 3:
    case 4: return 2;
    case 5:
    case 6: return 4;
    case 7:
    case 8: return 8;
    default: return 0;
    }
}

void update_pending(ptppeer_t& peer, const ptpsony_t& sony) {
    if (!sony.pending) return;
    // The high bit is set only while shots wait: two give 0x8002, none gives 0. Must run after
    // every change to waiting, or the host reads a stale count.
    ptppeer_set_current(peer, PENDING_TRANSFERS, sony.waiting.empty() ? 0 : 0x8000 + sony.waiting.size());
}

void shoot(ptppeer_t& peer, ptpsony_t& sony) {
    if (!sony.deliver) return;
    sony.waiting.push_back(sony.shot.empty() ? ptppeer_default_bytes(4096) : sony.shot);
    // Updated before the events are queued, so a host that reads the count on an event finds the
    // new shot in it. The event list is kept and sent again for the next shot.
    update_pending(peer, sony);
    for (const ptpevent_t& e : sony.events) ptppeer_queue_event(peer, e.code, e.params);
}

ptpvendor_result_t command(ptppeer_t& peer, ptpsony_t& sony, const std::vector<uint32_t>& p, const bytes_t& data) {
    const uint32_t code = param(p, 0);
    // Logged before the refusal check, so refused commands appear in the log too; a refusal then
    // leaves s1, s2 and the properties as they were.
    sony.commands.push_back({code, data});
    auto refused = sony.refuse.find(code);
    if (refused != sony.refuse.end()) return answer(refused->second);
    const uint64_t v = le_value(data, 2);
    if (code == 0xD2C1 && (v == 1 || v == 2)) {
        sony.s1 = uint16_t(v);
        // A negative focus_result leaves the property alone, so the host sees no focus outcome;
        // value 1 puts it back to 0.
        if (v == 2 && sony.focus_result >= 0) ptppeer_set_current(peer, FOCUS_RESULT, uint64_t(sony.focus_result));
        if (v == 1) ptppeer_set_current(peer, FOCUS_RESULT, 0);
    } else if (code == 0xD2C2 && (v == 1 || v == 2)) {
        // A shot needs a change to 2: the values 2, 2 make one shot and 2, 1, 2 make two. s2 is
        // therefore updated after the test.
        if (v == 2 && sony.s2 != 2) shoot(peer, sony);
        sony.s2 = uint16_t(v);
    } else if (code == 0xD2DD && !data.empty()) {
        sony.zoom.push_back(data[0]);
        // A zero byte is logged but takes no position. Other bytes move ZoomInfo to the next
        // scripted position, and once these are used up it stays at the last one.
        if (data[0] != 0 && !sony.zoom_positions.empty()) {
            ptppeer_set_current(peer, ZOOM_INFO, sony.zoom_positions.front());
            sony.zoom_positions.pop_front();
        }
    }
    return answer();
}

// Objects other than the shot and live view, as the standard camera answers.
ptpvendor_result_t card_object(ptppeer_t& peer, uint32_t op, uint32_t handle) {
    auto it = peer.objects.find(handle);
    if (it == peer.objects.end()) return answer(INVALID_HANDLE);
    ptpvendor_result_t r;
    const ptpobject_t& obj = it->second;
    if (op == 0x1008) {
        r.data = obj.info;
    } else if (!obj.generate) {
        // Hands out a pointer into peer.objects instead of a copy, so the object must stay in
        // place until the answer has been used.
        r.view = &obj.data;
    } else {
        r.data.resize(obj.size);
        for (uint64_t i = 0; i < obj.size; ++i) r.data[i] = obj.generate(i);
    }
    return r;
}

ptpvendor_result_t object(ptppeer_t& peer, ptpsony_t& sony, uint32_t op, uint32_t handle) {
    // Only the data request is special. An ObjectInfo request for LIVEVIEW goes on to card_object,
    // which knows the handle only if peer.objects holds it.
    if (handle == LIVEVIEW && op == 0x1009) {
        ++sony.liveview_reads;
        ptpvendor_result_t r;
        // Queued frames are used up in turn, then sony.frame repeats. With neither, the answer is
        // success without data, and the read is still counted.
        if (!sony.frames.empty()) {
            r.data = std::move(sony.frames.front());
            sony.frames.pop_front();
        } else if (!sony.frame.empty()) {
            r.view = &sony.frame;
        }
        return r;
    }
    if (handle != SHOT) return card_object(peer, op, handle);
    if (sony.waiting.empty()) return answer(INVALID_HANDLE);
    ptpvendor_result_t r;
    if (op == 0x1008) {
        // Each of these answers succeeds without data and leaves the shot waiting; with
        // empty_infos 2 the third request gets the real ObjectInfo.
        if (sony.empty_infos) {
            --sony.empty_infos;
            return r;
        }
        r.data = objectinfo(sony.shot_format, sony.shot_name, nullptr, uint32_t(sony.waiting.front().size())).bytes;
        return r;
    }
    // Reading takes the shot away: with two waiting and pending on, PendingTransfers goes from
    // 0x8002 to 0x8001 and the same handle now names the second. After the last, SHOT is an
    // invalid handle until another capture.
    r.data = std::move(sony.waiting.front());
    sony.waiting.pop_front();
    update_pending(peer, sony);
    return r;
}

ptpvendor_result_t write_value(ptppeer_t& peer, ptpsony_t& sony, const std::vector<uint32_t>& p, const bytes_t& data) {
    const uint16_t code = uint16_t(param(p, 0));
    sony.writes.push_back({code, data});
    auto it = peer.properties.find(code);
    if (it == peer.properties.end()) return answer(PROP_NOT_SUPPORTED);
    ptpproperty_t& prop = it->second;
    const int w = width_of(prop.datatype);
    // Too little data or a type without a width is refused before any scripted answer is looked
    // at; extra bytes are ignored.
    if (w == 0 || data.size() < size_t(w)) return answer(INVALID_PARAMETER);
    // A scripted refusal wins over the read-only check, so its code is returned even for a
    // property with getset 0.
    if (prop.write == ptpwrite_t::Refuse) return answer(prop.refuse_code);
    if (!prop.getset) return answer(ACCESS_DENIED);
    // Other write modes answer success and keep the old value. Signed values are stored as their
    // raw pattern: -300 in 16 bits becomes 65236, the same form as uint16_t(-300) in the value
    // lists.
    if (prop.write == ptpwrite_t::Accept) prop.current.i = le_value(data, size_t(w));
    return answer();
}

ptpproperty_t prop(uint16_t code, uint16_t datatype, uint64_t current, const std::vector<uint64_t>& values,
                   uint8_t getset = 1) {
    return ptpproperty_enum(code, datatype, current, values, getset);
}

}  // namespace

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// sonycommand_t. Code 0xD2C1 with bytes 02 00 prints as {0xd2c1: 02 00}.
void PrintTo(const sonycommand_t& c, std::ostream* os) {
    *os << "{0x" << std::hex << c.code << ":";
    for (uint8_t b : c.data) *os << " " << std::setw(2) << std::setfill('0') << unsigned(b);
    *os << std::dec << "}";
}

std::vector<sonycommand_t> sony_commands_sent(const ptppeer_t& peer, uint32_t op, size_t from) {
    std::vector<sonycommand_t> out;
    for (size_t i = from; i < peer.transcript.size(); ++i) {
        const ptpcall_t& c = peer.transcript[i];
        if (c.operation == op && c.callback == ptpcallback_t::ExecuteWrite)
            out.push_back({c.params.empty() ? 0 : c.params[0], c.data_out});
    }
    return out;
}

bytes_t sony_u16(uint16_t v) { return ptp_builder{}.u16(v).bytes; }
bytes_t sony_u8(uint8_t v) { return ptp_builder{}.u8(v).bytes; }

bytes_t sony_record_bytes(const ptpproperty_t& p, uint32_t version, const std::vector<ptpvalue_t>* first) {
    ptp_builder b;
    b.u16(p.code).u16(p.datatype).u8(p.getset).u8(0);
    ptpvalue_encode(b, p.datatype, p.default_value);
    ptpvalue_encode(b, p.datatype, p.current);
    b.u8(p.form);
    auto list = [&](const std::vector<ptpvalue_t>& values) {
        b.u16(uint16_t(values.size()));
        for (const ptpvalue_t& v : values) ptpvalue_encode(b, p.datatype, v);
    };
    if (p.form == 1) {
        ptpvalue_encode(b, p.datatype, p.min);
        ptpvalue_encode(b, p.datatype, p.max);
        ptpvalue_encode(b, p.datatype, p.step);
    } else if (p.form == 2) {
        // Version 300 carries two lists, and first replaces only the leading one; for other
        // versions first is ignored. A 2-byte property with values {1, 2} takes 11 + 6 + 6 = 23
        // bytes in version 300 and 17 otherwise.
        list(version == 300 && first ? *first : p.values);
        if (version == 300) list(p.values);
    }
    return b.bytes;
}

bytes_t sony_dataset_bytes(const std::vector<ptpproperty_t>& props, uint32_t version, const sonydataset_opts_t& opts) {
    std::vector<bytes_t> records;
    if (opts.unknown_first) {
        ptpproperty_t unknown = ptpproperty_enum(opts.unknown_first, 0x0004, 1, {1, 2});
        records.push_back(sony_record_bytes(unknown, version));
    }
    for (const ptpproperty_t& p : props) {
        auto first = opts.first.find(p.code);
        records.push_back(sony_record_bytes(p, version, first == opts.first.end() ? nullptr : &first->second));
    }
    // Taken before the cut, so the count still claims every record. With three records, truncate
    // 1, truncate_keep 5 and no count or extra set, the data holds the first record, 5 bytes of
    // the second and a count of 3.
    size_t n = records.size();
    if (opts.truncate >= 0 && size_t(opts.truncate) < records.size()) {
        // The min keeps resize from lengthening a record shorter than truncate_keep. The index
        // includes the unknown_first record when there is one.
        records[size_t(opts.truncate)].resize(std::min(opts.truncate_keep, records[size_t(opts.truncate)].size()));
        records.resize(size_t(opts.truncate) + 1);
    }
    ptp_builder b;
    b.u32(opts.count >= 0 ? uint32_t(opts.count) : uint32_t(n + opts.extra)).u32(0);
    for (const bytes_t& r : records) b.raw(r);
    return b.bytes;
}

bytes_t sony_liveview_bytes(const bytes_t& image, size_t offset) {
    ptp_builder b;
    // The 8-byte header is left out if it would not fit before offset; the gap is then plain
    // zeros. Offset 136 with a 1000-byte image gives 136, 1000, 128 zeros, then the image.
    if (offset >= 8) b.u32(uint32_t(offset)).u32(uint32_t(image.size()));
    b.bytes.resize(offset, 0);
    b.raw(image);
    return b.bytes;
}

deviceinfo_fixture sony_a6000_deviceinfo() {
    deviceinfo_fixture d = sony_deviceinfo();
    d.model = "ILCE-6000";
    d.version = "3.20  ";
    return d;
}

deviceinfo_fixture sony_without_dataset_deviceinfo() {
    deviceinfo_fixture d = sony_deviceinfo();
    d.model = "ILCE-7M3";
    // Replaces the whole list. 0x9209 lies outside both ranges, so the DeviceInfo does not offer
    // the full dataset, though ptppeer_sony_camera still registers a responder for it.
    d.operations = concat({code_range(0x1001, 0x101B), code_range(0x9201, 0x9207)});
    return d;
}

std::vector<ptpproperty_t> sony_properties() {
    const auto flag = ptpproperty_flag;
    ptpproperty_t colour = ptpproperty_range(0xD20F, 0x0004, 5500, 2500, 9900, 100);
    return {
        prop(0x5004, 0x0002, 4, {2, 3, 4, 16, 19, 20}),                            // CompressionSetting JPEG Fine
        prop(0x5005, 0x0004, 0x0002, {0x0002, 0x0004, 0x0006, 0x8012}),            // WhiteBalance auto
        prop(0x5007, 0x0004, 560, {280, 400, 560, 800, 1100}),                     // FNumber 5.6
        prop(0x500A, 0x0004, 2, {1, 2, 0x8004, 0x8005, 0x8006}),                   // FocusMode AF-S
        prop(0x500B, 0x0004, 0x8001, {0x8001, 0x8002, 0x8004}),                    // ExposureMeteringMode
        prop(0x500E, 0x0006, 0x78053, {0x10002, 0x20003, 0x30004, 0x78053}),       // ExposureProgramMode M
        prop(0x5010, 0x0003, 0, {uint16_t(-1000), uint16_t(-300), 0, 300, 1000}),  // ExposureBias
        prop(0x5013, 0x0006, 0x1, {0x1, 0x2, 0x8003, 0x8012}),                     // StillCaptureMode
        prop(0xD203, 0x0002, 1, {1, 2, 3}),                                        // ImageSize Large
        prop(0xD20D, 0x0006, 0x100FA, {0x100FA, 0x1007D, 0xD000A, 0x64000A}),      // ShutterSpeed 1/250
        colour,                                                                    // ColourTemperature
        flag(FOCUS_RESULT, 0x0002, 0),                                             // FocusResult
        flag(PENDING_TRANSFERS, 0x0004, 0),                                        // PendingTransfers
        flag(0xD218, 0x0001, 80),                                                  // BatteryLevel
        prop(0xD21E, 0x0006, 100, {0xFFFFFF, 100, 200, 400, 800, 1600}),           // ISO 100
        prop(0xD222, 0x0004, 1, {1, 16, 17}),                                      // StorageMode Disk
        prop(0xD239, 0x0002, 0, {0, 1}),                                           // PXShootStatus Off
        prop(0xD23A, 0x0002, 1, {1, 4, 16}),                                       // PXPhotos
        prop(0xD252, 0x0002, 2, {1, 2, 3}),                                        // JPEGQuality Fine
        prop(0xD253, 0x0002, 3, {1, 2, 3}),                                        // FileFormat JPEG
        prop(0xD254, 0x0008, sony_zoom_value(0, 320, 240),                         // LiveviewZoom
             {sony_zoom_value(10, 320, 240), sony_zoom_value(20, 320, 240), sony_zoom_value(59, 320, 240)}),
        ptpproperty_range(0xD25C, 0x0006, 1000, 1000, 8000, 1000),  // ZoomScale
        flag(ZOOM_INFO, 0x0006, 40),                                // ZoomInfo
    };
}

void ptppeer_sony_camera(ptppeer_t& peer, ptpsony_t& sony, const deviceinfo_fixture& info) {
    ptppeer_init(peer);
    ptppeer_set_deviceinfo(peer, info);
    peer.storages = {0x00010001};
    // Removes whatever the calls above put in the table, so that it holds just the properties
    // added next.
    peer.properties.clear();
    ptppeer_add_property(peer, ptpproperty_text(0x5011, "20240102T030405"));
    for (const ptpproperty_t& p : sony_properties()) ptppeer_add_property(peer, p);

    // The responders hold this pointer and some answers point into sony, so it must outlive every
    // call and answer.
    ptpsony_t* s = &sony;
    auto& v = peer.vendor;
    v[{SONY, 0x9201}] = [s](ptppeer_t&, const std::vector<uint32_t>& p, const bytes_t&) {
        s->pc_modes.push_back(param(p, 0));
        ptpvendor_result_t r = answer(s->pc_mode_answer);
        if (r.response == OK) r.data = bytes_t(8, 0);
        return r;
    };
    v[{SONY, 0x9202}] = [s](ptppeer_t&, const std::vector<uint32_t>&, const bytes_t&) {
        ptpvendor_result_t r = answer(s->info_ex_answer);
        if (r.response != OK) return r;
        r.data = !s->info_ex.empty() ? s->info_ex
                                     : ptp_builder{}.u16(s->version).array(s->ex_first).array(s->ex_second).bytes;
        return r;
    };
    v[{SONY, 0x9209}] = [s](ptppeer_t& peer, const std::vector<uint32_t>&, const bytes_t&) {
        ptpvendor_result_t r;
        // Three sources in order: queued datasets once each, then the fixed one on every request,
        // then one built from the property table at that moment, so earlier writes show up in it.
        if (!s->datasets.empty()) {
            r.data = std::move(s->datasets.front());
            s->datasets.pop_front();
        } else if (!s->dataset.empty()) {
            r.view = &s->dataset;
        } else {
            r.data = sony_table_dataset(peer, *s);
        }
        return r;
    };
    v[{SONY, 0x9203}] = [](ptppeer_t& peer, const std::vector<uint32_t>& p, const bytes_t&) {
        auto it = peer.properties.find(uint16_t(param(p, 0)));
        if (it == peer.properties.end()) return answer(PROP_NOT_SUPPORTED);
        ptpvendor_result_t r;
        r.data = ptppeer_propdesc_bytes(it->second);
        return r;
    };
    v[{SONY, 0x9204}] = [](ptppeer_t& peer, const std::vector<uint32_t>& p, const bytes_t&) {
        auto it = peer.properties.find(uint16_t(param(p, 0)));
        if (it == peer.properties.end()) return answer(PROP_NOT_SUPPORTED);
        ptp_builder b;
        ptpvalue_encode(b, it->second.datatype, it->second.current);
        ptpvendor_result_t r;
        r.data = b.bytes;
        return r;
    };
    v[{SONY, 0x9205}] = [s](ptppeer_t& peer, const std::vector<uint32_t>& p, const bytes_t& data) {
        return write_value(peer, *s, p, data);
    };
    v[{SONY, 0x9207}] = [s](ptppeer_t& peer, const std::vector<uint32_t>& p, const bytes_t& data) {
        return command(peer, *s, p, data);
    };
    for (uint32_t op : {0x1008u, 0x1009u})
        v[{SONY, op}] = [s, op](ptppeer_t& peer, const std::vector<uint32_t>& p, const bytes_t&) {
            return object(peer, *s, op, param(p, 0));
        };
}

bytes_t sony_table_dataset(const ptppeer_t& peer, const ptpsony_t& sony) {
    // 0 means the announced version; a nonzero dataset_version lets the records be laid out for
    // another version than 0x9202 reports.
    const uint32_t version = sony.dataset_version ? sony.dataset_version : sony.version;
    return sony_dataset_bytes(ptppeer_table(peer), version, sony.opts);
}

void sony_set(ptppeer_t& peer, uint16_t code, uint64_t value, bool announce) {
    ptppeer_set_current(peer, code, value);
    if (announce) sony_prop_changed(peer, code);
}

// The event carries the property code and not the value, so the host has to read the property
// afterwards.
void sony_prop_changed(ptppeer_t& peer, uint16_t code) { ptppeer_queue_event(peer, 0xC203, {code}); }

}  // namespace zwtest
