// The scripted peer's Nikon responders.
#include "ptppeer_nikon.h"

#include <cstdio>

#include "zw/mtp/mtpdevice.h"

namespace zwtest {

namespace {

constexpr uint32_t NIKON = zw::MTPPROTOCOL_Nikon;

uint32_t param(const std::vector<uint32_t>& p, size_t i) { return i < p.size() ? p[i] : 0; }

// Changes only a property that exists; find rather than [] keeps an unknown code from adding one
// to the table.
void set_current(ptppeer_t& peer, uint16_t code, uint64_t value) {
    auto it = peer.properties.find(code);
    if (it != peer.properties.end()) it->second.current.i = value;
}

// A shot: in camera memory (0xC101 and 0xC102) or on the card (ObjectAdded
// and CaptureComplete).
void shoot(ptppeer_t& peer, ptpnikon_t& nikon, bool in_memory) {
    ptpobject_t obj;
    // A fixed sdram_handle leaves next_handle alone, and a second memory shot then replaces the
    // first object under that handle.
    obj.handle = in_memory && nikon.sdram_handle ? nikon.sdram_handle : peer.next_handle++;
    obj.info = objectinfo(0x3801, nikon.shot_name, nikon.shot_date.empty() ? nullptr : nikon.shot_date.c_str()).bytes;
    // With no scripted shot obj.data stays empty and the 4096 bytes come from the generator, so
    // the code below must use obj.size, not obj.data.size().
    if (nikon.shot.empty()) {
        obj.size = 4096;
        obj.generate = ptppeer_default_byte;
    } else {
        obj.data = nikon.shot;
        obj.size = nikon.shot.size();
    }
    const uint32_t n = uint32_t(obj.size);
    // Patches the built ObjectInfo in place, low byte first: compressed size at offset 8, pixel
    // width at 26, height at 30. 4096 becomes 00 10 00 00. The info must be at least 34 bytes
    // long.
    for (int i = 0; i < 4; ++i) {
        obj.info[8 + i] = uint8_t(n >> (8 * i));
        if (nikon.shot_width) obj.info[26 + i] = uint8_t(nikon.shot_width >> (8 * i));
        if (nikon.shot_height) obj.info[30 + i] = uint8_t(nikon.shot_height >> (8 * i));
    }
    peer.objects[obj.handle] = obj;
    // The object is stored before its handle is announced. These events wait in nikon.events until
    // 0x90C7 takes them.
    if (in_memory) {
        nikon.events.push_back({0xC101, {obj.handle}});
        nikon.events.push_back({0xC102, {0}});
    } else {
        nikon.events.push_back({0x4002, {obj.handle}});
        nikon.events.push_back({0x400D, {0}});
    }
}

ptpvendor_result_t ok() { return {}; }

}  // namespace

bytes_t nikon_event_bytes(const std::vector<std::pair<uint16_t, uint32_t>>& records, int count) {
    ptp_builder b;
    // A negative count means the true one. Any other changes just this word: two records with
    // count 5 still make 2 + 12 = 14 bytes.
    b.u16(uint16_t(count >= 0 ? count : int(records.size())));
    for (const auto& [code, p] : records) b.u16(code).u32(p);
    return b.bytes;
}

bytes_t nikon_liveview_bytes(size_t prefix, const std::vector<uint16_t>& words, size_t offset, const bytes_t& jpeg) {
    bytes_t out(prefix, 0xA5);
    // Missing words become 0 and words past the 21st are dropped, so the header is 42 bytes
    // whatever the caller passes.
    for (size_t i = 0; i < 21; ++i) {
        const uint16_t w = i < words.size() ? words[i] : 0;
        out.push_back(uint8_t(w >> 8));
        out.push_back(uint8_t(w));
    }
    // Pads only upwards. With prefix 8 the header ends at 50: offset 64 adds 14 zeros, while
    // offset 40 adds none and the picture starts at 50.
    if (out.size() < offset) out.resize(offset, 0);
    out.insert(out.end(), jpeg.begin(), jpeg.end());
    return out;
}

deviceinfo_fixture nikon_fixture(const std::string& model, const std::vector<uint16_t>& extra_ops) {
    deviceinfo_fixture d = nikon_deviceinfo();
    d.model = model;
    d.operations.insert(d.operations.end(), extra_ops.begin(), extra_ops.end());
    return d;
}

void ptppeer_nikon_camera(ptppeer_t& peer, ptpnikon_t& nikon, const deviceinfo_fixture& info) {
    ptppeer_init(peer);
    ptppeer_set_deviceinfo(peer, info);
    peer.storages = {0x00010001};
    // Standard properties
    ptppeer_add_property(peer, ptpproperty_range(0x5001, 0x0002, 80, 0, 100, 1));
    ptppeer_add_property(peer, ptpproperty_texts(0x5003, "8256x5504", {"8256x5504", "6192x4128", "4128x2752"}));
    ptppeer_add_property(peer, ptpproperty_enum(0x5004, 0x0002, 2, {0, 1, 2, 3, 4, 5, 6, 7}));
    ptppeer_add_property(peer, ptpproperty_enum(0x5007, 0x0004, 280, {280, 400, 560, 800}));
    ptppeer_add_property(peer, ptpproperty_enum(0x500F, 0x0004, 100, {100, 200, 400, 800}));
    ptppeer_add_property(peer, ptpproperty_enum(0x5013, 0x0004, 1, {1, 2, 0x811E}));
    ptppeer_add_property(peer, ptpproperty_text(0x5011, "20240102T030405"));
    // Vendor properties
    ptppeer_add_property(peer, ptpproperty_enum(0xD01E, 0x0004, 5000, {2500, 5000, 10000}));
    ptppeer_add_property(peer, ptpproperty_enum(0xD05D, 0x0002, 0, {0, 1, 2, 3}));
    ptppeer_add_property(peer, ptpproperty_enum(0xD100, 0x0006, 0x0001000A,
                                                {0x0001000A, 0x0001007D, 0x000A0001, 0x000D000A, 0xFFFFFFFF}));
    ptppeer_add_property(peer, ptpproperty_enum(0xD101, 0x0002, 0, {0, 1}, 0));
    ptppeer_add_property(peer, ptpproperty_enum(0xD10B, 0x0002, 0, {0, 1, 2}));
    ptppeer_add_property(peer, ptpproperty_enum(0xD10C, 0x0002, 1, {0, 1, 2}, 0));
    ptppeer_add_property(peer, ptpproperty_enum(0xD161, 0x0002, 0, {0, 1, 2, 3, 4}));
    // The trailing 0 is the getset flag, which marks the property read-only for the host; 0x9201
    // and 0x9202 change it through set_current.
    ptppeer_add_property(peer, ptpproperty_enum(0xD1A2, 0x0002, 0, {0, 1}, 0));
    ptppeer_add_property(peer, ptpproperty_enum(0xD1A3, 0x0002, 0, {0, 1, 2, 3, 4}));
    ptppeer_add_property(peer, ptpproperty_enum(0xD1A5, 0x0002, 0, {0, 1}));
    ptppeer_add_property(peer, ptpproperty_enum(0xD1AC, 0x0002, 2, {1, 2, 3}));
    ptppeer_add_property(peer, ptpproperty_enum(0xD1BD, 0x0004, 0, {0, 512, 1024, 2048}));
    ptppeer_add_property(peer, ptpproperty_enum(0xD1F0, 0x0002, 0, {0, 1}));

    // Captured by the responders, so nikon must outlive every call made through peer.vendor.
    ptpnikon_t* n = &nikon;
    auto& v = peer.vendor;
    v[{NIKON, 0x90CA}] = [n](ptppeer_t&, const std::vector<uint32_t>&, const bytes_t&) {
        ptp_builder b;
        ptpvendor_result_t r;
        r.data = b.array(n->vendor_props).bytes;
        return r;
    };
    v[{NIKON, 0x90C7}] = [n](ptppeer_t&, const std::vector<uint32_t>&, const bytes_t&) {
        std::vector<std::pair<uint16_t, uint32_t>> records;
        // A record has room for one parameter; further ones are dropped and a missing one is sent
        // as 0.
        for (const ptpevent_t& e : n->events) records.push_back({e.code, e.params.empty() ? 0 : e.params[0]});
        // Each event is reported once; a second request with nothing new gets no records.
        n->events.clear();
        ptpvendor_result_t r;
        r.data = nikon_event_bytes(records, n->lie);
        // The false count lasts for one answer; it must be reset only after nikon_event_bytes has
        // used it.
        n->lie = -1;
        return r;
    };
    v[{NIKON, 0x90C8}] = [n](ptppeer_t&, const std::vector<uint32_t>&, const bytes_t&) {
        ptpvendor_result_t r;
        // Scripted answers are used up in order, one per call; an empty queue leaves the default
        // response.
        if (!n->ready.empty()) {
            r.response = n->ready.front();
            n->ready.pop_front();
        }
        return r;
    };
    v[{NIKON, 0x90C0}] = [n](ptppeer_t& p, const std::vector<uint32_t>&, const bytes_t&) {
        shoot(p, *n, true);
        return ok();
    };
    v[{NIKON, 0x9207}] = [n](ptppeer_t& p, const std::vector<uint32_t>& params, const bytes_t&) {
        // Only 1 in the second parameter means camera memory; a missing one reads as 0 and the
        // shot goes to the card.
        shoot(p, *n, param(params, 1) == 1);
        return ok();
    };
    v[{NIKON, 0x90C3}] = [](ptppeer_t& p, const std::vector<uint32_t>& params, const bytes_t&) {
        if (param(params, 0)) p.objects.erase(param(params, 0));
        return ok();
    };
    v[{NIKON, 0x9209}] = [](ptppeer_t& p, const std::vector<uint32_t>&, const bytes_t&) {
        ptp_builder b;
        ptpvendor_result_t r;
        r.data = b.array(p.storages).bytes;
        return r;
    };
    // Accepted without changing any state in peer or nikon.
    for (uint32_t op : {0x90C1u, 0x90C2u, 0x920Cu, 0x9204u, 0x9205u})
        v[{NIKON, op}] = [](ptppeer_t&, const std::vector<uint32_t>&, const bytes_t&) { return ok(); };
    v[{NIKON, 0x9201}] = [](ptppeer_t& p, const std::vector<uint32_t>&, const bytes_t&) {
        // The start and end of live view show only in this property; 0x9203 goes by the scripted
        // frames and does not look at it.
        set_current(p, 0xD1A2, 1);
        return ok();
    };
    v[{NIKON, 0x9202}] = [](ptppeer_t& p, const std::vector<uint32_t>&, const bytes_t&) {
        set_current(p, 0xD1A2, 0);
        return ok();
    };
    v[{NIKON, 0x9203}] = [n](ptppeer_t&, const std::vector<uint32_t>&, const bytes_t&) {
        ptpvendor_result_t r;
        // Queued frames go first, then nikon.frame repeats without being used up. An empty queue
        // entry gives one 0xA00B answer before the later frames.
        if (!n->frames.empty()) {
            r.data = n->frames.front();
            n->frames.pop_front();
        } else {
            r.data = n->frame;
        }
        if (r.data.empty()) r.response = 0xA00B;  // not in live view
        return r;
    };
    v[{NIKON, 0x920A}] = [n](ptppeer_t&, const std::vector<uint32_t>&, const bytes_t&) {
        n->recording = true;
        return ok();
    };
    v[{NIKON, 0x920B}] = [n](ptppeer_t&, const std::vector<uint32_t>&, const bytes_t&) {
        n->recording = false;
        return ok();
    };
}

}  // namespace zwtest
