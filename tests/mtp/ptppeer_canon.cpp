// The scripted peer's Canon EOS responders.
#include "ptppeer_canon.h"

#include "zw/mtp/mtpdevice.h"

namespace zwtest {

namespace {

// Makes the scripted peer behave as a Canon EOS body. ptppeer_canon_camera fills the property
// table and registers one handler per vendor operation. Property writes, value requests, shots and
// focus runs do not return their news in their own answers: they build records, push_stream packs
// them into a stream on canon.streams, and operation 0x9116 hands out one stream per call from the
// front. The builders in the second half encode those records and values, and tests can use them
// to queue streams of their own. The handlers share a single ptpcanon_t, which the caller owns and
// may change between calls.
constexpr uint32_t CANON = zw::MTPPROTOCOL_Canon;
constexpr uint16_t OK = 0x2001;
constexpr uint16_t PROP_NOT_SUPPORTED = 0x200A;
constexpr uint16_t INVALID_PARAMETER = 0x201D;
constexpr uint16_t NOT_READY = 0xA102;

constexpr uint32_t PROPVALUE = 0xC189;
constexpr uint32_t AVAILLIST = 0xC18A;
constexpr uint16_t CUSTOMFUNC = 0xD1A0;
constexpr uint16_t SERIAL = 0xD1AF;
constexpr uint16_t MIRROR_LOCKUP = 0xD1BF;
constexpr uint16_t FOCUSINFO = 0xD1D3;
constexpr uint16_t DESTINATION = 0xD11C;
constexpr uint32_t MLU_FUNCTION = 0x60F;

// A parameter the host left out reads as 0, so handlers need no count check; 0x9115 without
// parameters, for example, turns event mode off.
uint32_t param(const std::vector<uint32_t>& p, size_t i) { return i < p.size() ? p[i] : 0; }

ptpvendor_result_t answer(uint16_t code = OK) {
    ptpvendor_result_t r;
    r.response = code;
    return r;
}

// Little-endian words of a byte string, read while they fit.
struct words_t {
    // Held by reference, so the byte string must outlive the reader.
    const bytes_t& b;
    size_t pos = 0;
    bool u32(uint32_t& v) {
        // pos never passes the end, so the subtraction cannot wrap. On failure both v and pos stay
        // as they were: with 6 bytes, the first read takes 4 and the second fails with 2 left.
        if (b.size() - pos < 4) return false;
        v = uint32_t(b[pos]) | uint32_t(b[pos + 1]) << 8 | uint32_t(b[pos + 2]) << 16 | uint32_t(b[pos + 3]) << 24;
        pos += 4;
        return true;
    }
};

// One call makes one stream, hence one 0x9116 answer, so records that must arrive together have to
// be passed together. `first` puts the stream ahead of those still waiting.
void push_stream(ptppeer_t& peer, ptpcanon_t& canon, const std::vector<canonrecord_t>& records, bool first = false) {
    bytes_t s = canon_event_bytes(records);
    if (first)
        canon.streams.push_front(std::move(s));
    else
        canon.streams.push_back(std::move(s));
    // The event carries no parameters and none of the records; the host still has to fetch the
    // stream with 0x9116.
    if (canon.interrupts) ptppeer_queue_event(peer, 0xC101);
}

// Every property as PropValueChanged, with its AvailListChanged when it has
// a list.
std::vector<canonrecord_t> report(const ptpcanon_t& canon) {
    std::vector<canonrecord_t> out;
    // The map gives ascending codes, and a list directly follows the value it belongs to.
    for (const auto& [code, prop] : canon.props) {
        out.push_back(canon_propvalue_bytes(code, prop.value));
        if (!prop.allowed.empty()) out.push_back(canon_availlist_bytes(code, prop.allowed));
    }
    return out;
}

// The custom-function groups of a CustomFuncEx value; false when it does
// not parse.
bool parse_customfuncs(const bytes_t& value, std::vector<canongroup_t>& out) {
    // Layout: total size, group count, then per group its id, size and function count, then per
    // function its id, parameter count and parameters. The counts drive the loops; the sizes are
    // read only to step past them. On failure `out` may already hold the groups read so far.
    words_t w{value};
    uint32_t total = 0, groups = 0;
    if (!w.u32(total) || !w.u32(groups)) return false;
    for (uint32_t g = 0; g < groups; ++g) {
        canongroup_t group;
        uint32_t size = 0, functions = 0;
        if (!w.u32(group.id) || !w.u32(size) || !w.u32(functions)) return false;
        for (uint32_t f = 0; f < functions; ++f) {
            canonfunc_t func;
            uint32_t n = 0;
            // The count is checked before the resize: it cannot exceed the words in the whole
            // value, so a count of 0xFFFFFFFF fails here instead of asking for gigabytes.
            if (!w.u32(func.id) || !w.u32(n) || n > value.size() / 4) return false;
            func.params.resize(n);
            for (uint32_t& p : func.params)
                if (!w.u32(p)) return false;
            group.functions.push_back(func);
        }
        out.push_back(group);
    }
    return true;
}

// A custom-function write changes the functions it names; the mirror
// lockup function's new value is reported as MirrorLockupState too.
void write_customfuncs(ptpcanon_t& canon, const bytes_t& value, std::vector<canonrecord_t>& records) {
    std::vector<canongroup_t> written, current;
    ptpcanonprop_t& prop = canon.props[CUSTOMFUNC];
    prop.code = CUSTOMFUNC;
    // When either the written or the stored value does not parse there is nothing to merge, so the
    // written bytes replace the stored ones as they came.
    if (!parse_customfuncs(value, written) || !parse_customfuncs(prop.value, current)) {
        prop.value = value;
    } else {
        // Merges by group id and function id. A written function that the stored value lacks is
        // dropped, and stored functions that the write does not name keep their parameters.
        for (const canongroup_t& wg : written)
            for (const canonfunc_t& wf : wg.functions)
                for (canongroup_t& g : current)
                    for (canonfunc_t& f : g.functions)
                        if (g.id == wg.id && f.id == wf.id) f.params = wf.params;
        // Encoding afresh recomputes the sizes and counts, which matters when a function now has a
        // different number of parameters.
        prop.value = canon_customfunc_bytes(current);
        for (const canongroup_t& wg : written)
            for (const canonfunc_t& wf : wg.functions) {
                auto mlu = canon.props.find(MIRROR_LOCKUP);
                // Keeps the two views of mirror lockup in step: writing function 0x60F with
                // parameter 1 also stores 1 in property 0xD1BF. A table without that property gets
                // neither the entry nor the record.
                if (wf.id == MLU_FUNCTION && !wf.params.empty() && mlu != canon.props.end()) {
                    mlu->second.value = canon_u32(wf.params[0]);
                    records.push_back(canon_propvalue_bytes(MIRROR_LOCKUP, mlu->second.value));
                }
            }
    }
    // Inserted at the front, so the custom functions are reported before the mirror lockup change
    // that follows from them.
    records.insert(records.begin(), canon_propvalue_bytes(CUSTOMFUNC, prop.value));
}

// The data is u32 size, u32 code, then the value, with the size counting all three: a 4-byte value
// makes a size of 12. An accepted write is reported back through a stream; a rejected one changes
// no property and queues nothing.
ptpvendor_result_t set_propvalue(ptppeer_t& peer, ptpcanon_t& canon, const bytes_t& data) {
    // Logged before any check, so a test also sees malformed and refused writes.
    canon.writes.push_back(data);
    words_t w{data};
    uint32_t size = 0, code = 0;
    if (!w.u32(size) || !w.u32(code) || size < 8 || size > data.size()) return answer(INVALID_PARAMETER);
    auto it = canon.props.find(uint16_t(code));
    // The lookup uses the code cut to 16 bits, so wider codes must be turned away here: 0x1D101
    // would otherwise pass for 0xD101.
    if (code > 0xFFFF || it == canon.props.end()) return answer(PROP_NOT_SUPPORTED);
    if (it->second.refuse) return answer(it->second.refuse);
    // Stops at the stated size, so bytes after it are ignored; a size of exactly 8 gives an empty
    // value.
    const bytes_t value(data.begin() + 8, data.begin() + long(size));
    std::vector<canonrecord_t> records;
    // Custom functions are merged into the stored value, while other properties are replaced
    // whole.
    if (code == CUSTOMFUNC) {
        write_customfuncs(canon, value, records);
    } else {
        it->second.value = value;
        records.push_back(canon_propvalue_bytes(uint16_t(code), value));
    }
    push_stream(peer, canon, records);
    return answer();
}

// The shot of a full press or a RemoteRelease.
void shoot(ptppeer_t& peer, ptpcanon_t& canon) {
    // A table without the destination property counts as 1, which takes the card path below.
    const uint32_t destination = canon.props.count(DESTINATION) ? canon_current(canon, DESTINATION) : 1;
    std::vector<canonrecord_t> busy{canon_status(1)}, done;
    if (canon.deliver) {
        // With no shot bytes set, the peer gets an object of 4096 bytes without data of its own;
        // otherwise the object's size comes from the bytes.
        const uint32_t handle = canon.shot.empty()
                                    ? ptppeer_add_object(peer, canon.shot_format, canon.shot_name, 4096)
                                    : ptppeer_add_object(peer, canon.shot_format, canon.shot_name, 0, &canon.shot);
        const uint32_t size = uint32_t(peer.objects[handle].size);
        // The two tests overlap on purpose: 2 gives only the object-added record, 4 only the
        // transfer request, and 5 or 6 give both for the same handle.
        if (destination != 4) done.push_back(canon_object_added(handle, size, canon.shot_name));
        if (destination >= 4) done.push_back(canon_transfer(handle, canon.shot_format, size));
    }
    // The idle status comes after the file records, and is sent even when no file is delivered.
    done.push_back(canon_status(0));
    // Split, the host sees the busy status in one 0x9116 answer and must ask again for the files
    // and the idle status; otherwise one stream carries all of it in the same order.
    if (canon.split) {
        push_stream(peer, canon, busy);
        push_stream(peer, canon, done);
    } else {
        busy.insert(busy.end(), done.begin(), done.end());
        push_stream(peer, canon, busy);
    }
}

void focus(ptppeer_t& peer, ptpcanon_t& canon) {
    // Zero is a real word (no point in focus) and is sent; only a negative value suppresses the
    // stream.
    if (canon.focus_word < 0) return;
    const bytes_t info = canon_focusinfo_bytes(1, uint16_t(canon.focus_word));
    push_stream(peer, canon, {canon_propvalue_bytes(FOCUSINFO, info)});
}

void put_record(ptp_builder& b, const canonrecord_t& r) {
    // The true size counts the 8 header bytes, so a record with a 4-byte payload says 12. An
    // override changes only this field; the payload is still written whole.
    b.u32(uint32_t(r.size >= 0 ? r.size : int64_t(8 + r.payload.size()))).u32(r.type).raw(r.payload);
}

}  // namespace

bytes_t canon_u32(uint32_t v) { return ptp_builder{}.u32(v).bytes; }

bytes_t canon_imageformat_bytes(const std::vector<canonformat_t>& files, int64_t count) {
    ptp_builder b;
    // A `count` override leaves the entries alone, so the value can claim more or fewer files than
    // it holds.
    b.u32(uint32_t(count >= 0 ? count : int64_t(files.size())));
    // The leading 16 is the entry's own length, its four words including itself; one file makes a
    // 20-byte value.
    for (const canonformat_t& f : files) b.u32(16).u32(f.kind).u32(f.size).u32(f.quality);
    return b.bytes;
}

// Group sizes count from the size field on, as the camera's own records do.
bytes_t canon_customfunc_bytes(const std::vector<canongroup_t>& groups) {
    ptp_builder body;
    for (const canongroup_t& g : groups) {
        ptp_builder funcs;
        for (const canonfunc_t& f : g.functions) funcs.u32(f.id).array(f.params);
        // The 8 covers the size and function-count fields but not the id. Two functions of one
        // parameter take 24 bytes, so the group says 32 and occupies 36.
        body.u32(g.id).u32(uint32_t(8 + funcs.bytes.size())).u32(uint32_t(g.functions.size())).raw(funcs.bytes);
    }
    ptp_builder b;
    // The outer size spans the whole value including itself: two such 36-byte groups give 8 + 72 =
    // 80.
    b.u32(uint32_t(8 + body.bytes.size())).u32(uint32_t(groups.size())).raw(body.bytes);
    return b.bytes;
}

bytes_t canon_focusinfo_bytes(uint16_t points, uint16_t in_focus) {
    ptp_builder b;
    // The 22 fixed bytes are the size word, three halfwords, the five halfwords below and the
    // closing in-focus word; a point adds four halfwords. One point gives 30.
    b.u32(uint32_t(22 + 8 * size_t(points))).u16(1).u16(0).u16(points);
    for (int i = 0; i < 5; ++i) b.u16(uint16_t(i));
    for (uint16_t p = 0; p < points; ++p) b.u16(uint16_t(100 + p)).u16(uint16_t(200 + p)).u16(40).u16(40);
    b.u16(in_focus);
    return b.bytes;
}

bytes_t canon_cstring(const std::string& text, bool nul) {
    bytes_t b(text.begin(), text.end());
    if (nul) b.push_back(0);
    return b;
}

ptpcanonprop_t canon_prop(uint16_t code, uint32_t current, const std::vector<uint32_t>& allowed) {
    ptpcanonprop_t p;
    p.code = code;
    p.value = canon_u32(current);
    for (uint32_t v : allowed) p.allowed.push_back(canon_u32(v));
    return p;
}

uint32_t canon_current(const ptpcanon_t& canon, uint16_t code) {
    auto it = canon.props.find(code);
    if (it == canon.props.end()) return 0;
    words_t w{it->second.value};
    uint32_t v = 0;
    // The result is ignored because v stays 0 on failure: a value under four bytes reads as 0,
    // just like a property missing from the table.
    w.u32(v);
    return v;
}

canonrecord_t canon_record(uint32_t type, const std::vector<uint32_t>& words) {
    ptp_builder b;
    for (uint32_t w : words) b.u32(w);
    return {type, b.bytes};
}

canonrecord_t canon_propvalue(uint16_t code, uint32_t value) { return canon_record(PROPVALUE, {code, value}); }

canonrecord_t canon_propvalue_bytes(uint16_t code, const bytes_t& value) {
    // The code fills a whole 32-bit word, and the value follows as it is, without padding.
    return {PROPVALUE, ptp_builder{}.u32(code).raw(value).bytes};
}

canonrecord_t canon_availlist(uint16_t code, const std::vector<uint32_t>& values, int64_t count) {
    std::vector<bytes_t> v;
    for (uint32_t x : values) v.push_back(canon_u32(x));
    return canon_availlist_bytes(code, v, count);
}

canonrecord_t canon_availlist_bytes(uint16_t code, const std::vector<bytes_t>& values, int64_t count) {
    ptp_builder b;
    // As with the image formats, `count` changes only the number stated, not the values written
    // after it.
    b.u32(code).u32(3).u32(uint32_t(count >= 0 ? count : int64_t(values.size())));
    for (const bytes_t& v : values) b.raw(v);
    return {AVAILLIST, b.bytes};
}

canonrecord_t canon_object_added(uint32_t handle, uint32_t size, const std::string& name, uint32_t type, bool nul) {
    ptp_builder b;
    b.u32(handle).u32(0x00010001).u16(0x3801).u16(0x20).u32(0x90000000).u32(0).u32(size).u32(0).u32(0);
    // This type has one more word before the name, which therefore starts at payload byte 36
    // instead of 32.
    if (type == 0xC1A7) b.u32(0);
    b.raw(canon_cstring(name, nul));
    return {type, b.bytes};
}

canonrecord_t canon_transfer(uint32_t handle, uint16_t format, uint32_t size, uint32_t type) {
    // The zero halfword after the format keeps the following words on four-byte offsets; the
    // payload is 16 bytes.
    return {type, ptp_builder{}.u32(handle).u16(format).u16(0).u32(0x00010001).u32(size).bytes};
}

// shoot sends 1 when the camera becomes busy and 0 when it is idle again.
canonrecord_t canon_status(uint32_t status) { return canon_record(0xC18B, {status}); }

bytes_t canon_event_bytes(const std::vector<canonrecord_t>& records, bool close) {
    ptp_builder b;
    for (const canonrecord_t& r : records) put_record(b, r);
    // The closing record is a bare header, size 8 and type 0. An empty list therefore gives just
    // these 8 bytes, which is what 0x9116 answers when no stream waits.
    if (close) b.u32(8).u32(0);
    return b.bytes;
}

bytes_t canon_liveview_bytes(const std::vector<canonrecord_t>& records) { return canon_event_bytes(records, false); }

// Signed positions go out as two's complement, so an x of -1 becomes 0xFFFFFFFF.
std::vector<canonrecord_t> canon_liveview_records(const canonframe_t& f) {
    return {
        {1, f.jpeg},
        canon_record(4, {f.zoom}),
        canon_record(5, {uint32_t(f.x), uint32_t(f.y)}),
        canon_record(8, {0, f.af}),
        canon_record(13, {uint32_t(f.rect[0]), uint32_t(f.rect[1]), uint32_t(f.rect[2]), uint32_t(f.rect[3])}),
        canon_record(14, {f.sensor_width, f.sensor_height}),
    };
}

deviceinfo_fixture canon_fixture(const std::string& model) {
    deviceinfo_fixture d = canon_deviceinfo();
    d.model = model;
    return d;
}

void ptppeer_canon_camera(ptppeer_t& peer, ptpcanon_t& canon, const deviceinfo_fixture& info) {
    ptppeer_init(peer);
    ptppeer_set_deviceinfo(peer, info);
    peer.storages = {0x00010001};
    ptppeer_add_property(peer, ptpproperty_range(0x5001, 0x0002, 75, 0, 100, 1));
    ptppeer_add_property(peer, ptpproperty_text(0x5011, "20240102T030405"));

    const std::vector<canonformat_t> jpeg{{1, 0, 3}}, raw{{6, 0, 4}}, raw_jpeg{{6, 0, 4}, {1, 0, 3}};
    ptpcanonprop_t format;
    format.code = 0xD120;
    format.value = canon_imageformat_bytes(jpeg);
    format.allowed = {canon_imageformat_bytes(jpeg), canon_imageformat_bytes(raw), canon_imageformat_bytes(raw_jpeg)};
    ptpcanonprop_t custom;
    custom.code = CUSTOMFUNC;
    custom.value =
        canon_customfunc_bytes({{1, {{0x101, {0}}, {0x103, {0}}}}, {2, {{MLU_FUNCTION, {0}}, {0x610, {1}}}}});
    // Only the property table is reset; streams, frames, responses and logs in `canon` stay as the
    // caller left them.
    canon.props.clear();
    for (const ptpcanonprop_t& p :
         {canon_prop(0xD101, 0x30, {0x20, 0x28, 0x30, 0x38, 0x40}),        // Aperture 5.6
          canon_prop(0xD102, 0x6D, {0x0C, 0x5D, 0x68, 0x6D, 0x78}),        // ShutterSpeed 1/100
          canon_prop(0xD103, 0x48, {0x00, 0x48, 0x50, 0x58, 0x60}),        // ISOSpeed
          canon_prop(0xD104, 0x00, {0xF8, 0x00, 0x08}),                    // ExpCompensation
          canon_prop(0xD105, 0x03, {0x00, 0x01, 0x02, 0x03, 0x04}),        // AutoExposureMode Manual
          canon_prop(0xD106, 0x00, {0x00, 0x01, 0x10, 0x11}),              // DriveMode Single Frame
          canon_prop(0xD107, 0x03, {0x01, 0x03, 0x04, 0x05}),              // MeteringMode Evaluative
          canon_prop(0xD108, 0x00, {0x00, 0x01, 0x02}),                    // FocusMode AF Single
          canon_prop(0xD109, 0x00, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05}),  // WhiteBalance AUTO
          canon_prop(0xD111, 2),                                           // BatteryPower
          canon_prop(0xD112, 0),                                           // BatterySelect: battery
          canon_prop(0xD113, 1704164645),                                  // CameraTime
          canon_prop(0xD17C, 1704164645),                                  // UTCTime
          canon_prop(DESTINATION, 2, {1, 2, 4, 5, 6}),                     // CaptureDestination SDCard
          canon_prop(0xD1B0, 0, {0, 1, 2}),                                // EVFOutputDevice
          canon_prop(0xD1B1, 1, {1, 2}),                                   // EVFMode
          canon_prop(0xD1B2, 0),                                           // DepthOfFieldPreview
          canon_prop(0xD1B8, 3),                                           // EVFRecordStatus Ready
          canon_prop(0xD1BA, 1, {0, 1, 2}),                                // LvAfSystem
          canon_prop(MIRROR_LOCKUP, 0, {0, 1, 2}),                         // MirrorLockupState
          format,
          custom})
        canon.props[p.code] = p;

    // The handlers keep this pointer and read the fields at call time. A test can thus change a
    // response between two calls, but `canon` must neither move nor die while the peer can still
    // call them.
    ptpcanon_t* c = &canon;
    // Assignment replaces an earlier handler for the same key, so a test that overrides an
    // operation must do so after this function.
    auto& v = peer.vendor;
    v[{CANON, 0x9108}] = [c](ptppeer_t&, const std::vector<uint32_t>&, const bytes_t&) {
        ptpvendor_result_t r;
        if (!c->info_ex.empty()) {
            r.data = c->info_ex;
        } else {
            ptp_builder b;
            b.array(c->ex_events).array(c->ex_props);
            // The leading size counts itself: the four default events and an empty property list
            // take 20 + 4 bytes, so it says 28.
            r.data = ptp_builder{}.u32(uint32_t(4 + b.bytes.size())).raw(b.bytes).bytes;
        }
        return r;
    };
    v[{CANON, 0x9114}] = [c](ptppeer_t&, const std::vector<uint32_t>& p, const bytes_t&) {
        c->remote_mode = param(p, 0);
        return answer();
    };
    v[{CANON, 0x9115}] = [c](ptppeer_t& peer, const std::vector<uint32_t>& p, const bytes_t&) {
        c->event_mode = param(p, 0);
        // The full report goes to the front, so the host learns the whole table before any change
        // already waiting. Turning the mode off leaves waiting streams in place.
        if (c->event_mode) push_stream(peer, *c, report(*c), true);
        return answer();
    };
    v[{CANON, 0x9116}] = [c](ptppeer_t&, const std::vector<uint32_t>&, const bytes_t&) {
        ptpvendor_result_t r;
        if (c->streams.empty()) {
            r.data = canon_event_bytes({});
        } else {
            r.data = c->streams.front();
            c->streams.pop_front();
        }
        return r;
    };
    v[{CANON, 0x9110}] = [c](ptppeer_t& peer, const std::vector<uint32_t>&, const bytes_t& data) {
        return set_propvalue(peer, *c, data);
    };
    v[{CANON, 0x9127}] = [c](ptppeer_t& peer, const std::vector<uint32_t>& p, const bytes_t&) {
        const uint32_t code = param(p, 0);
        // The serial number has no entry in the table, so it must be answered before the lookup,
        // which would reject it.
        if (code == SERIAL) {
            if (c->serial_answer != OK) return answer(c->serial_answer);
            push_stream(peer, *c, {canon_propvalue_bytes(SERIAL, canon_cstring(c->serial))});
            return answer();
        }
        auto it = c->props.find(uint16_t(code));
        if (code > 0xFFFF || it == c->props.end()) return answer(PROP_NOT_SUPPORTED);
        // Only the value is sent, not its list of allowed values, and it arrives with a later
        // 0x9116 rather than in this answer.
        push_stream(peer, *c, {canon_propvalue_bytes(uint16_t(code), it->second.value)});
        return answer();
    };
    v[{CANON, 0x9128}] = [c](ptppeer_t& peer, const std::vector<uint32_t>& p, const bytes_t&) {
        const uint32_t button = param(p, 0);
        // 2 is the full press and 1 the half press; any other number is accepted without effect. A
        // press that is refused makes no shot and no focus stream.
        const uint16_t code = button == 2 ? c->full_press : button == 1 ? c->half_press : OK;
        if (code == OK && button == 2) shoot(peer, *c);
        if (code == OK && button == 1) focus(peer, *c);
        return answer(code);
    };
    v[{CANON, 0x9129}] = [c](ptppeer_t&, const std::vector<uint32_t>& p, const bytes_t&) {
        const uint32_t button = param(p, 0);
        // Releasing only returns the scripted response; the shot or focus was already made by the
        // press.
        return answer(button == 2 ? c->release_full : button == 1 ? c->release_half : OK);
    };
    v[{CANON, 0x910F}] = [c](ptppeer_t& peer, const std::vector<uint32_t>&, const bytes_t&) {
        if (c->remote_release == OK) shoot(peer, *c);
        return answer(c->remote_release);
    };
    v[{CANON, 0x9117}] = [c](ptppeer_t& peer, const std::vector<uint32_t>& p, const bytes_t&) {
        c->completed.push_back(param(p, 0));
        // The acknowledged object leaves the peer, so its handle no longer resolves. Unknown or
        // repeated handles are still logged and answered OK, since erasing a missing key does
        // nothing.
        peer.objects.erase(param(p, 0));
        return answer();
    };
    v[{CANON, 0x9118}] = [c](ptppeer_t& peer, const std::vector<uint32_t>& p, const bytes_t&) {
        c->cancelled.push_back(param(p, 0));
        // Cancelling drops the object too; only the log differs from a completed transfer.
        peer.objects.erase(param(p, 0));
        return answer();
    };
    v[{CANON, 0x9154}] = [c](ptppeer_t& peer, const std::vector<uint32_t>&, const bytes_t&) {
        if (c->doaf == OK) focus(peer, *c);
        return answer(c->doaf);
    };
    v[{CANON, 0x9153}] = [c](ptppeer_t&, const std::vector<uint32_t>&, const bytes_t&) {
        ptpvendor_result_t r;
        // Queued frames are used up one per call, then `frame` repeats for as long as it is set.
        // It is sent as a view, so its bytes must stay unchanged until the answer has gone out.
        if (!c->frames.empty()) {
            r.data = c->frames.front();
            c->frames.pop_front();
        } else if (!c->frame.empty()) {
            r.view = &c->frame;
        }
        // An empty entry in the queue also ends here, so queueing an empty frame before a real one
        // gives one not-ready answer and then the picture.
        if (r.data.empty() && !r.view) r.response = NOT_READY;
        return r;
    };
    // PC HDD capacity, AF cancel, zoom, zoom position and lens drive: taken as sent.
    for (uint32_t op : {0x911Au, 0x9160u, 0x9158u, 0x9159u, 0x9155u})
        v[{CANON, op}] = [](ptppeer_t&, const std::vector<uint32_t>&, const bytes_t&) { return answer(); };
}

}  // namespace zwtest
