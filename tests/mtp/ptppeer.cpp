// The scripted PTP peer.
#include "ptppeer.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <thread>

#include "zw/mtp/mtpbuffer.h"

namespace zwtest {

using namespace zw;

namespace {

// PTP response codes, used both as the default answers of the camera and as the results that
// transact returns for faults.
constexpr uint16_t OK = 0x2001;
constexpr uint16_t GENERAL_ERROR = 0x2002;
constexpr uint16_t INVALID_TID = 0x2004;
constexpr uint16_t NOT_SUPPORTED = 0x2005;
constexpr uint16_t INCOMPLETE = 0x2007;
constexpr uint16_t INVALID_HANDLE = 0x2009;
constexpr uint16_t PROP_NOT_SUPPORTED = 0x200A;
constexpr uint16_t INVALID_STORAGE = 0x2008;
constexpr uint16_t INVALID_PARAMETER = 0x201D;

// Only the low byte is looked at, so an array type yields the width of its elements: 0x4004 masks
// to 4 and gives 2 bytes. The string type 0xFFFF masks to 0xFF and gives 0, as do unknown types,
// so callers must handle strings first.
int width_of(uint16_t datatype) {
    switch (datatype & 0xFF) {
    case 1:
    case 2: return 1;
    case 3:
    case 4: return 2;
    case 5:
    case 6: return 4;
    case 7:
    case 8: return 8;
    case 9:
    case 10: return 16;
    default: return 0;
    }
}

// The count is cut to five, the most parameters a PTP operation carries, before values is read, so
// a larger num_params cannot cause a read beyond them.
std::vector<uint32_t> param_list(const mtpparams_t& p) {
    const uint32_t n = p.num_params < 5 ? p.num_params : 5;
    return std::vector<uint32_t>(p.values, p.values + n);
}

// A missing parameter reads as 0. Handlers can therefore index freely, but where 0 and absent
// differ they must look at the vector itself, as the property operations do.
uint32_t param(const std::vector<uint32_t>& p, size_t i) { return i < p.size() ? p[i] : 0; }

// A reply being built: response, its parameters and a data phase.
struct reply_t {
    // Starts as success, so the handlers in camera_answer only touch it to report a failure.
    uint16_t response = OK;
    std::vector<uint32_t> params;
    // Separates no data phase from an empty one: on the wire the first sends no data container,
    // the second sends a bare 12-byte header.
    bool has_data = false;
    bytes_t data;
    // Object bytes sent straight from the object (no copy of our own): the
    // one copy into the container stands for the transport's.
    const uint8_t* view = nullptr;
    // Meaningful only while view is set. For an object, view borrows the bytes held in
    // peer.objects, so that entry must stay in place until transact has copied them.
    uint64_t view_size = 0;
};

// The offset is clamped before the length, so obj.size - offset cannot wrap below zero. With size
// 4096, offset 4000 and length 200 the result is 96 bytes. The generator gets the absolute
// position, so a partial read matches the same stretch of a full read.
bytes_t object_bytes(const ptpobject_t& obj, uint64_t offset, uint64_t length) {
    if (offset > obj.size) offset = obj.size;
    if (length > obj.size - offset) length = obj.size - offset;
    bytes_t out(length);
    if (obj.generate) {
        for (uint64_t i = 0; i < length; ++i) out[i] = obj.generate(offset + i);
    } else if (length) {
        std::memcpy(out.data(), obj.data.data() + offset, length);
    }
    return out;
}

// Patches the compressed size field, a little-endian 32-bit value at byte 8 of an ObjectInfo
// dataset. Sizes above 32 bits are stored as 0xFFFFFFFF, and a dataset shorter than 12 bytes is
// left alone.
void set_info_size(ptpobject_t& obj) {
    if (obj.info.size() >= 12) {
        const uint32_t n = uint32_t(obj.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : obj.size);
        for (int i = 0; i < 4; ++i) obj.info[8 + i] = uint8_t(n >> (8 * i));
    }
}

// Reads a written property value and returns false if the bytes are too few or the type is unknown
// or wider than 8 bytes. Integers are not sign-extended: a signed byte 0xFF arrives as 255.
// Surplus bytes at the end are ignored.
bool decode_value(uint16_t datatype, const bytes_t& b, ptpvalue_t& out) {
    if (datatype == 0xFFFF) {
        if (b.empty()) return false;
        // A PTP string is a count of 16-bit units followed by the units. The bytes 02 41 00 00 00
        // give n = 2, need five bytes and decode to "A"; zero units, such as the terminator, are
        // dropped, and only the low byte of a unit is kept.
        const size_t n = b[0];
        if (b.size() < 1 + 2 * n) return false;
        std::string s;
        for (size_t i = 0; i < n; ++i) {
            const uint16_t u = uint16_t(b[1 + 2 * i] | (b[2 + 2 * i] << 8));
            if (u) s.push_back(char(u));
        }
        out.s = s;
        return true;
    }
    const int w = width_of(datatype);
    if (w == 0 || w > 8 || b.size() < size_t(w)) return false;
    uint64_t v = 0;
    for (int i = 0; i < w; ++i) v |= uint64_t(b[i]) << (8 * i);
    out.i = v;
    return true;
}

// Transaction 0 and an unset due time put no condition on the event, so due_event offers it at
// once. The whole batch goes in under one lock and keeps its order.
void queue_events(ptppeer_t& peer, const std::vector<ptpevent_t>& events) {
    std::lock_guard<std::mutex> lock(peer.event_mutex);
    for (const ptpevent_t& e : events) peer.events.push_back({e, 0, {}});
}

// The camera's own answer to an operation.
reply_t camera_answer(ptppeer_t& peer, uint32_t protocol, uint32_t op, const std::vector<uint32_t>& p,
                      const bytes_t& data_out) {
    reply_t r;
    // Vendor handlers are looked up first, by protocol and operation, so they can replace a
    // standard operation. A handler that sets standard has run with its side effects, and the
    // built-in switch then produces the reply.
    auto vendor = peer.vendor.find({protocol, op});
    ptpvendor_result_t v;
    if (vendor != peer.vendor.end()) v = vendor->second(peer, p, data_out);
    if (vendor != peer.vendor.end() && !v.standard) {
        r.response = v.response;
        r.params = v.params;
        if (v.view) {
            // An empty vendor result means no data phase, unlike the data helper below, which
            // marks one even for zero bytes.
            r.has_data = !v.view->empty();
            r.view = v.view->data();
            r.view_size = v.view->size();
        } else {
            r.has_data = !v.data.empty();
            r.data = std::move(v.data);
        }
        return r;
    }
    auto data = [&](bytes_t b) {
        r.has_data = true;
        r.data = std::move(b);
    };
    switch (op) {
    case 0x1001: data(peer.deviceinfo); return r;
    // Opening and closing a session succeed without keeping any state, so the other operations do
    // not depend on an open session.
    case 0x1002:
    case 0x1003: return r;
    case 0x1004: {
        ptp_builder b;
        data(b.array(peer.storages).bytes);
        return r;
    }
    case 0x1007: {
        // Storage 0 or 0xFFFFFFFF, or no parameter at all, lists the objects of all storages.
        // Further parameters, such as a format filter, are not looked at.
        std::vector<uint32_t> handles;
        for (const auto& [h, obj] : peer.objects)
            if (param(p, 0) == 0xFFFFFFFF || param(p, 0) == 0 || obj.storage == param(p, 0)) handles.push_back(h);
        ptp_builder b;
        data(b.array(handles).bytes);
        return r;
    }
    case 0x1008:
    case 0x1009:
    case 0x101B: {
        auto it = peer.objects.find(param(p, 0));
        if (it == peer.objects.end()) {
            r.response = INVALID_HANDLE;
            return r;
        }
        const ptpobject_t& obj = it->second;
        if (op == 0x1008) {
            data(obj.info);
        } else if (!obj.generate) {
            // The offset is limited first, then the length to what remains: size 1000, offset 900
            // and length 200 give 100 bytes. The view relies on obj.size not exceeding obj.data,
            // which ptppeer_add_object ensures by taking the size from the data.
            const uint64_t offset = op == 0x1009 ? 0 : std::min<uint64_t>(param(p, 1), obj.size);
            const uint64_t length = op == 0x1009 ? obj.size : std::min<uint64_t>(param(p, 2), obj.size - offset);
            r.has_data = true;
            r.view = obj.data.data() + offset;
            r.view_size = length;
        } else if (op == 0x1009) {
            // Generated objects have no stored bytes to point at, so they are built into the
            // reply's own buffer.
            data(object_bytes(obj, 0, obj.size));
        } else {
            data(object_bytes(obj, param(p, 1), param(p, 2)));
        }
        return r;
    }
    case 0x100B:
        if (!peer.objects.erase(param(p, 0))) r.response = INVALID_HANDLE;
        return r;
    case 0x100E: {
        // Works on a copy, so the template stays unchanged for the next capture. If the template
        // has no info, a name is made from the new handle; the size field is patched afterwards
        // because it needs the info in place.
        ptpobject_t obj = peer.capture_template;
        obj.handle = peer.next_handle++;
        if (obj.info.empty())
            obj.info = objectinfo(0x3801, "IMG_" + std::to_string(obj.handle) + ".JPG", nullptr).bytes;
        set_info_size(obj);
        peer.objects[obj.handle] = obj;
        // The object is stored before the events are queued, so a host that reacts to ObjectAdded
        // (0x4002) finds the handle it names. CaptureComplete (0x400D), if enabled, comes after
        // it.
        std::vector<ptpevent_t> events{{0x4002, {obj.handle}}};
        if (peer.capture_complete_event) events.push_back({0x400D, {}});
        queue_events(peer, events);
        return r;
    }
    case 0x100F: {
        // Only the storage id is checked; formatting leaves peer.objects as it is.
        bool found = false;
        for (uint32_t s : peer.storages) found = found || s == param(p, 0);
        if (!found) r.response = INVALID_STORAGE;
        return r;
    }
    case 0x1014:
    case 0x1015:
    case 0x1016: {
        auto it = peer.properties.find(uint16_t(param(p, 0)));
        // The empty check is needed because param would turn a missing property code into 0 and
        // look that up instead.
        if (p.empty() || it == peer.properties.end()) {
            r.response = PROP_NOT_SUPPORTED;
            return r;
        }
        ptpproperty_t& prop = it->second;
        if (op == 0x1014) {
            data(ptppeer_propdesc_bytes(prop));
        } else if (op == 0x1015) {
            ptp_builder b;
            ptpvalue_encode(b, prop.datatype, prop.current);
            data(b.bytes);
        } else {
            r.response = ptppeer_write_property(peer, prop.code, data_out);
        }
        return r;
    }
    case 0x9801: {
        auto it = peer.object_props.find(uint16_t(param(p, 0)));
        // An object format without an entry still gets an OK response, with an empty array as its
        // data.
        if (it != peer.object_props.end()) {
            data(it->second);
        } else {
            ptp_builder b;
            data(b.array(std::vector<uint16_t>{}).bytes);
        }
        return r;
    }
    case 0x9803: {
        auto it = peer.objects.find(param(p, 0));
        // The handle is checked before the property code, so a request wrong in both reports the
        // handle. The one property served is 0xDC41, the persistent unique object identifier.
        if (it == peer.objects.end()) {
            r.response = INVALID_HANDLE;
        } else if (param(p, 1) != 0xDC41) {
            r.response = 0xA801;  // ObjectPropNotSupported
        } else {
            data(it->second.persistent_id);
        }
        return r;
    }
    default: r.response = NOT_SUPPORTED; return r;
    }
}

// The answer for a transaction from the byte form.
reply_t byte_answer(ptppeer_t& peer) {
    reply_t r;
    bytes_t& b = peer.answer_bytes;
    size_t& pos = peer.answer_pos;
    // Each record is a 16-bit response, a 32-bit length and the payload, little-endian: 01 20 02
    // 00 00 00 AA BB is OK with two bytes. When fewer than six bytes are left the peer vanishes,
    // which ends the run instead of repeating answers.
    if (b.size() - pos < 6) {
        peer.vanished = true;
        r.response = GENERAL_ERROR;
        return r;
    }
    r.response = uint16_t(b[pos] | (b[pos + 1] << 8));
    uint32_t n = uint32_t(b[pos + 2] | (b[pos + 3] << 8) | (b[pos + 4] << 16) | (uint32_t(b[pos + 5]) << 24));
    pos += 6;
    // A length beyond the remaining input is cut to what is there, so arbitrary bytes can be used
    // as input and pos never passes the end, which the subtraction above relies on.
    if (n > b.size() - pos) n = uint32_t(b.size() - pos);
    r.has_data = true;
    r.data.assign(b.begin() + long(pos), b.begin() + long(pos + n));
    pos += n;
    return r;
}

// Writes the same record layout that byte_answer reads, so a recorded run can be handed to
// ptppeer_set_answer_bytes and played back. Response parameters and events are not part of a
// record.
void record_answer(ptppeer_t& peer, uint16_t response, const bytes_t& data) {
    if (!peer.recording) return;
    ptp_builder b;
    b.u16(response).u32(uint32_t(data.size())).raw(data);
    peer.recorded.insert(peer.recorded.end(), b.bytes.begin(), b.bytes.end());
}

// Writes header and payload into the buffer. The claimed length goes into the header only, while
// the buffer holds 12 + n real bytes, which lets a fault make the two disagree. If the lock fails,
// the buffer stays as the reset left it.
void fill_container(mtpbuffer_t& buf, uint32_t claimed, uint16_t type, uint16_t code, uint32_t tid,
                    const uint8_t* payload, uint64_t n) {
    mtpbuffer_reset_raw(buf, MTPBUFFER_BLOCK_SIZE);
    u8* dst = nullptr;
    if (!mtpbuffer_lock(buf, 12 + n, &dst)) return;
    const uint8_t header[12] = {uint8_t(claimed), uint8_t(claimed >> 8), uint8_t(claimed >> 16), uint8_t(claimed >> 24),
                                uint8_t(type),    uint8_t(type >> 8),    uint8_t(code),          uint8_t(code >> 8),
                                uint8_t(tid),     uint8_t(tid >> 8),     uint8_t(tid >> 16),     uint8_t(tid >> 24)};
    std::memcpy(dst, header, 12);
    if (n) std::memcpy(dst + 12, payload, n);
    mtpbuffer_unlock(buf, 12 + n);
}

// Direction of the data phase as the host sees it: In brings data from the peer, Out sends data to
// it.
enum class phase_t { None, In, Out };

// The containers of one transaction as they cross the wire (container face).
struct wire_t {
    uint32_t tid = 0;  // the command's transaction id
    // Borrowed from the caller for the length of the transaction; null when the host sends no
    // data.
    const bytes_t* data_out = nullptr;
    bytes_t data;           // data container sent, header included
    // Stays false when transact returns early, for a stall or a vanished peer, so the caller then
    // builds no response container.
    bool answered = false;  // a response container follows
};

bytes_t container_bytes(uint32_t claimed, uint16_t type, uint16_t code, uint32_t tid, const uint8_t* p, uint64_t n) {
    ptp_builder b;
    b.u32(claimed).u16(type).u16(code).u32(tid);
    if (n) b.bytes.insert(b.bytes.end(), p, p + n);
    return b.bytes;
}

// Runs one transaction for the callbacks and for ptppeer_containers. The order is: count, vanish
// check, choice of answer, delay, reply, overrides, fault, recording, events. Every return goes
// through finish, so failed calls reach the transcript too. A read without wire needs a non-null
// buf.
uint32_t transact(ptppeer_t& peer, ptpcallback_t cb, uint32_t protocol, uint32_t op, const mtpparams_t& params,
                  mtpparams_t& response, mtpbuffer_t* buf, phase_t phase, wire_t* wire = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    ptpcall_t call;
    call.callback = cb;
    call.protocol = protocol;
    call.operation = op;
    call.params = param_list(params);
    if (phase == phase_t::Out && buf && mtpbuffer_ptr(*buf))
        call.data_out.assign(mtpbuffer_ptr(*buf), mtpbuffer_ptr(*buf) + mtpbuffer_num_bytes(*buf));
    if (wire && wire->data_out) call.data_out = *wire->data_out;
    // Stores the call with its final code. The duration covers the whole transaction, including
    // any configured delay.
    auto finish = [&](uint32_t code) {
        call.response = code;
        call.duration_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        peer.transcript.push_back(call);
        return code;
    };

    // A command held by a cancelled trigger latch is never sent.
    if (!wire && peer.cancel_next_latch && phase != phase_t::In) {
        // The flag works once. Returning before the counters move means a cancelled command uses
        // up no transaction number or occurrence. Reads and wire transactions pass by and leave
        // the flag set for the next command.
        peer.cancel_next_latch = false;
        return finish(MTPRESPONSE_LATCH_CANCELLED);
    }
    // Both counters move before the vanish check, so calls to a vanished peer are counted as well.
    // This number is the peer's own, which rules and timed events refer to; a wire command's id is
    // kept apart in wire->tid.
    const uint32_t tid = ++peer.num_transactions;
    const uint32_t occurrence = ++peer.occurrences[op];
    // With vanish_at 3, the transaction numbered 3 is the first to fail, and the flag makes the
    // later ones fail too.
    if (peer.vanish_at && tid >= peer.vanish_at) peer.vanished = true;
    if (peer.vanished) {
        // Resetting the buffer keeps the caller from taking bytes of an earlier transaction for
        // this one's data.
        if (buf && phase == phase_t::In) mtpbuffer_reset_raw(*buf, MTPBUFFER_BLOCK_SIZE);
        return finish(GENERAL_ERROR);
    }

    // Which answer: a script step, a rule, the byte form or the camera.
    ptpanswer_t answer;
    bool from_rule = false;
    if (!peer.script.empty()) {
        // A copy, because pop_front destroys the queued step before its answer is read.
        ptpstep_t step = peer.script.front();
        // Only the front step is compared. On a mismatch it stays queued, and the transaction goes
        // on with the rules and the camera; strict mode adds a test failure but does not stop it.
        const bool match = step.operation == op && (!step.check_params || step.params == call.params) &&
                           (!step.check_data || step.data_out == call.data_out);
        if (match) {
            peer.script.pop_front();
            answer = step.answer;
            from_rule = true;
        } else if (peer.strict) {
            ADD_FAILURE() << "scripted peer: expected operation 0x" << std::hex << step.operation << ", got 0x" << op
                          << " (transaction " << std::dec << tid << ")";
        }
    } else if (peer.strict) {
        ADD_FAILURE() << "scripted peer: unexpected operation 0x" << std::hex << op << " after the script ended";
    }
    if (!from_rule) {
        // Rules are tried in the order they were added and the first match wins, so a narrow rule
        // must come before a broad one. A zero field matches anything, and a matched rule stays in
        // the list.
        for (ptprule_t& rule : peer.rules) {
            if ((rule.operation && rule.operation != op) || (rule.occurrence && rule.occurrence != occurrence) ||
                (rule.transaction && rule.transaction != tid))
                continue;
            answer = rule.answer;
            from_rule = true;
            break;
        }
    }
    const int delay = peer.delay_ms + answer.delay_ms;
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    // A stall returns before the camera runs, so it changes no objects or properties, records
    // nothing and queues no events. A script step that asked for it has already been used up.
    if (answer.fault == ptpfault_t::Stall) {
        if (buf && phase == phase_t::In) mtpbuffer_reset_raw(*buf, MTPBUFFER_BLOCK_SIZE);
        return finish(GENERAL_ERROR);
    }

    reply_t r;
    if (peer.from_bytes) {
        r = byte_answer(peer);
        // The flag was checked above, so finding it set here means the answer bytes have run out.
        if (peer.vanished) {
            if (buf && phase == phase_t::In) mtpbuffer_reset_raw(*buf, MTPBUFFER_BLOCK_SIZE);
            return finish(GENERAL_ERROR);
        }
    } else {
        r = camera_answer(peer, protocol, op, call.params, call.data_out);
    }
    // Overrides come after the camera has acted: a rule that answers a delete with an error still
    // removes the object. Response and data are replaced separately, so a response-only rule keeps
    // the camera's data.
    if (from_rule && answer.has_response) {
        r.response = answer.response;
        r.params = answer.params;
    }
    if (from_rule && answer.has_data) {
        r.has_data = true;
        r.data = answer.data;
    }

    uint32_t result = r.response;
    if (phase == phase_t::In) {
        // The view would otherwise win over the rule's data in the next line.
        if (from_rule && answer.has_data) r.view = nullptr;
        const uint8_t* ptr = r.view ? r.view : r.data.data();
        uint64_t n = r.view ? r.view_size : (r.has_data ? r.data.size() : 0);
        bytes_t changed;
        // Changes a private copy, since ptr may point into the object itself. The payload is cut
        // or padded to size, and ptr and n are redirected to it, so changed has to live as long as
        // ptr is used.
        auto modify = [&](uint64_t size, uint8_t fill) {
            changed.assign(ptr, ptr + std::min(n, size));
            changed.resize(size, fill);
            ptr = changed.data();
            n = size;
        };
        uint32_t claimed = uint32_t(12 + n);
        uint16_t type = 2;
        const uint32_t wire_tid = wire ? wire->tid : tid;
        uint32_t container_tid = wire_tid;
        switch (answer.fault) {
        case ptpfault_t::Short:
            // The header agrees with the shortened payload: 100 bytes with fault_bytes 10 become
            // 90, claiming 102. Long works the other way, giving 110 bytes padded with 0xEE and
            // claiming 122.
            modify(n > answer.fault_bytes ? n - answer.fault_bytes : 0, 0);
            claimed = uint32_t(12 + n);
            break;
        case ptpfault_t::Long:
            modify(n + answer.fault_bytes, 0xEE);
            claimed = uint32_t(12 + n);
            break;
        case ptpfault_t::EmptyData:
            n = 0;
            claimed = 12;
            break;
        case ptpfault_t::LyingLength:
            // The payload is untouched and only the header lies: 100 bytes with no fault_bytes set
            // claim 1112 instead of 112.
            claimed = uint32_t(12 + n + (answer.fault_bytes ? answer.fault_bytes : 1000));
            break;
        case ptpfault_t::WrongType: type = 3; break;
        case ptpfault_t::WrongTid: container_tid = wire_tid + 1; break;
        case ptpfault_t::VanishInData:
            // The claimed length keeps its full value while the payload is cut: 100 bytes with
            // fault_bytes 40 claim 112 but only 52 go out, as if the link broke midway.
            if (n > answer.fault_bytes) n = answer.fault_bytes;
            break;
        default: break;
        }
        if (wire) {
            // On the wire the faults are the containers themselves.
            if (r.has_data || answer.fault == ptpfault_t::EmptyData)
                wire->data = container_bytes(claimed, type, uint16_t(op), container_tid, ptr, n);
            wire->answered = answer.fault != ptpfault_t::VanishInData;
        } else if (type != 2) {
            // The callback form returns a response code instead of raw containers, so a wrong type
            // or id is reported as the matching error with an emptied buffer.
            result = INCOMPLETE;
            mtpbuffer_reset_raw(*buf, MTPBUFFER_BLOCK_SIZE);
        } else if (container_tid != wire_tid) {
            result = INVALID_TID;
            mtpbuffer_reset_raw(*buf, MTPBUFFER_BLOCK_SIZE);
        } else if (!r.has_data && answer.fault != ptpfault_t::EmptyData) {
            mtpbuffer_reset_raw(*buf, MTPBUFFER_BLOCK_SIZE);
        } else {
            fill_container(*buf, claimed, type, uint16_t(op), tid, ptr, n);
        }
        if (answer.fault == ptpfault_t::VanishInData) {
            // The partial data is already delivered at this point; the flag makes the following
            // transactions fail as well.
            peer.vanished = true;
            result = GENERAL_ERROR;
        }
        // Records the payload after the fault was applied, with the final result, so a replay
        // gives what the host received and not what the camera meant to send.
        if (peer.recording) record_answer(peer, uint16_t(result), bytes_t(ptr, ptr + (n && ptr ? n : 0)));
    } else {
        record_answer(peer, uint16_t(result), bytes_t());
        if (wire) wire->answered = true;
    }
    // Reached only by transactions that got an answer; the early returns above leave response as
    // the caller passed it.
    response = mtpparams_t{};
    response.num_params = uint32_t(r.params.size() < 5 ? r.params.size() : 5);
    for (uint32_t i = 0; i < response.num_params; ++i) response.values[i] = r.params[i];
    // Events of a rule or step are queued once its answer is complete, so a stalled or already
    // vanished transaction does not raise them.
    if (from_rule) queue_events(peer, answer.events);
    return finish(result);
}

}  // namespace

// The shift by 9 adds one per 512-byte block, so neighbouring blocks differ although index * 31
// repeats every 256 bytes: index 0 gives 0 and index 512 gives 1. Misplaced blocks therefore show
// up in a comparison.
uint8_t ptppeer_default_byte(uint64_t index) { return uint8_t((index * 31 + (index >> 9)) & 0xFF); }

// The string test must come before the array test, because 0xFFFF also has the 0x4000 bit set. An
// empty string is a single zero count byte with no terminator.
void ptpvalue_encode(ptp_builder& b, uint16_t datatype, const ptpvalue_t& v) {
    if (datatype == 0xFFFF) {
        if (v.s.empty())
            b.u8(0);
        else
            b.str(v.s);
        return;
    }
    const int w = width_of(datatype);
    if (datatype & 0x4000) {
        // Arrays carry a 32-bit element count, then the elements at the width of the base type.
        b.u32(uint32_t(v.items.size()));
        for (uint64_t e : v.items) b.le(e, w);
        return;
    }
    if (w == 16) {
        // Values hold 64 bits, so the upper half of a 128-bit value is written as zero.
        b.le(v.i, 8).le(0, 8);
        return;
    }
    b.le(v.i, w);
}

// Builds the DevicePropDesc dataset, whose field order is fixed, with the default before the
// current value. Form 1 appends minimum, maximum and step, form 2 a 16-bit count and the values;
// for other forms nothing follows the form byte.
bytes_t ptppeer_propdesc_bytes(const ptpproperty_t& prop) {
    ptp_builder b;
    b.u16(prop.code).u16(prop.datatype).u8(prop.getset);
    ptpvalue_encode(b, prop.datatype, prop.default_value);
    ptpvalue_encode(b, prop.datatype, prop.current);
    b.u8(prop.form);
    if (prop.form == 1) {
        ptpvalue_encode(b, prop.datatype, prop.min);
        ptpvalue_encode(b, prop.datatype, prop.max);
        ptpvalue_encode(b, prop.datatype, prop.step);
    } else if (prop.form == 2) {
        b.u16(uint16_t(prop.values.size()));
        for (const ptpvalue_t& v : prop.values) ptpvalue_encode(b, prop.datatype, v);
    }
    return b.bytes;
}

uint16_t ptppeer_write_property(ptppeer_t& peer, uint16_t code, const bytes_t& data) {
    auto it = peer.properties.find(code);
    if (it == peer.properties.end()) return PROP_NOT_SUPPORTED;
    ptpproperty_t& prop = it->second;
    ptpvalue_t v;
    // Decoding comes first, so malformed data reports INVALID_PARAMETER even for a property set to
    // refuse writes. The refusal code in turn takes precedence over the read-only check.
    if (!decode_value(prop.datatype, data, v)) return INVALID_PARAMETER;
    if (prop.write == ptpwrite_t::Refuse) return prop.refuse_code;
    if (!prop.getset) return 0x200E;  // AccessDenied
    // Modes other than Accept and Refuse answer OK but keep the old value. The new value is not
    // compared with the property's range or list.
    if (prop.write == ptpwrite_t::Accept) prop.current = v;
    return OK;
}

void ptppeer_init(ptppeer_t& peer) {
    // Empty info makes each capture build its own file name from its handle.
    peer.capture_template.info.clear();
    peer.capture_template.size = 4096;
    peer.capture_template.generate = ptppeer_default_byte;
}

void ptppeer_set_deviceinfo(ptppeer_t& peer, const deviceinfo_fixture& info) { peer.deviceinfo = info.build().bytes; }
void ptppeer_set_deviceinfo_bytes(ptppeer_t& peer, const bytes_t& bytes) { peer.deviceinfo = bytes; }
// Keyed by code, so adding a property again replaces the earlier one.
void ptppeer_add_property(ptppeer_t& peer, const ptpproperty_t& prop) { peer.properties[prop.code] = prop; }

ptpproperty_t ptpproperty_enum(uint16_t code, uint16_t datatype, uint64_t current, const std::vector<uint64_t>& values,
                               uint8_t getset) {
    ptpproperty_t p;
    p.code = code;
    p.datatype = datatype;
    p.getset = getset;
    p.current.i = current;
    // The first listed value becomes the default; with no list, the current value does.
    p.default_value.i = values.empty() ? current : values[0];
    p.form = 2;
    for (uint64_t v : values) p.values.push_back({v, {}});
    return p;
}

ptpproperty_t ptpproperty_range(uint16_t code, uint16_t datatype, uint64_t current, uint64_t min, uint64_t max,
                                uint64_t step, uint8_t getset) {
    ptpproperty_t p;
    p.code = code;
    p.datatype = datatype;
    p.getset = getset;
    p.current.i = current;
    p.default_value.i = min;
    p.form = 1;
    p.min.i = min;
    p.max.i = max;
    p.step.i = step;
    return p;
}

ptpproperty_t ptpproperty_text(uint16_t code, const std::string& current, uint8_t getset) {
    ptpproperty_t p;
    p.code = code;
    p.datatype = 0xFFFF;
    p.getset = getset;
    p.current.s = current;
    p.default_value.s = current;
    p.form = 0;
    return p;
}

ptpproperty_t ptpproperty_texts(uint16_t code, const std::string& current, const std::vector<std::string>& values,
                                uint8_t getset) {
    ptpproperty_t p = ptpproperty_text(code, current, getset);
    // The default stays the current text, unlike ptpproperty_enum, where it is the first listed
    // value.
    p.form = 2;
    for (const std::string& v : values) p.values.push_back({0, v});
    return p;
}

ptpproperty_t ptpproperty_flag(uint16_t code, uint16_t datatype, uint64_t current) {
    ptpproperty_t p;
    p.code = code;
    p.datatype = datatype;
    // Read-only for the host: a write is answered with access denied unless a refusal code
    // applies. Tests can still change the value through ptppeer_set_current.
    p.getset = 0;
    p.current.i = current;
    return p;
}

// Changes the value directly, without the write checks and without queuing an event. An unknown
// code is ignored, and text properties are unaffected since only the integer is set.
void ptppeer_set_current(ptppeer_t& peer, uint16_t code, uint64_t value) {
    auto it = peer.properties.find(code);
    if (it != peer.properties.end()) it->second.current.i = value;
}

std::vector<ptpproperty_t> ptppeer_table(const ptppeer_t& peer) {
    std::vector<ptpproperty_t> props;
    for (const auto& [code, prop] : peer.properties) props.push_back(prop);
    return props;
}

bytes_t ptppeer_default_bytes(size_t n) {
    bytes_t b(n);
    for (size_t i = 0; i < n; ++i) b[i] = ptppeer_default_byte(i);
    return b;
}

// Given data is copied and overrides size. Without it the bytes are generated on demand, so a very
// large object takes no matching memory.
uint32_t ptppeer_add_object(ptppeer_t& peer, uint16_t format, const std::string& filename, uint64_t size,
                            const bytes_t* data) {
    ptpobject_t obj;
    obj.handle = peer.next_handle++;
    obj.info = objectinfo(format, filename, "20240102T030405").bytes;
    obj.size = size;
    if (data) {
        obj.data = *data;
        obj.size = data->size();
    } else {
        obj.generate = ptppeer_default_byte;
    }
    set_info_size(obj);
    // Derives the identifier from the handle, keeping the low byte of each sum: handle 1 gives
    // 0x10 to 0x1F.
    for (int i = 0; i < 16; ++i) obj.persistent_id[i] = uint8_t(obj.handle * 16 + i);
    peer.objects[obj.handle] = obj;
    return obj.handle;
}

// Adds to what the peer already holds; only the storages, device info and capture template are
// replaced.
void ptppeer_standard_camera(ptppeer_t& peer) {
    ptppeer_init(peer);
    ptppeer_set_deviceinfo(peer, ricoh_deviceinfo());
    ptppeer_add_property(peer, ptpproperty_range(0x5001, 0x0002, 67, 0, 100, 1));
    ptppeer_add_property(peer, ptpproperty_enum(0x5005, 0x0004, 2, {1, 2, 4, 6}));
    ptppeer_add_property(peer, ptpproperty_enum(0x500E, 0x0004, 2, {1, 2, 4}));
    ptppeer_add_property(peer, ptpproperty_text(0x5011, "20240102T030405"));
    ptppeer_add_property(peer, ptpproperty_enum(0x5013, 0x0004, 1, {1, 2}));
    ptppeer_add_property(peer, ptpproperty_enum(0xD406, 0x0004, 0, {0, 1}));
    ptppeer_add_property(peer, ptpproperty_enum(0xD407, 0x0004, 0, {0, 1}));
    peer.storages = {0x00010001};
}

// An occurrence of 0 applies the rule each time the operation is seen, 2 only to its second call;
// operation 0 matches any operation.
void ptppeer_add_rule(ptppeer_t& peer, uint32_t operation, uint32_t occurrence, const ptpanswer_t& answer) {
    ptprule_t rule;
    rule.operation = operation;
    rule.occurrence = occurrence;
    rule.answer = answer;
    peer.rules.push_back(rule);
}

// Counts by the peer's own transaction number, across all operations.
void ptppeer_add_rule_at(ptppeer_t& peer, uint32_t transaction, const ptpanswer_t& answer) {
    ptprule_t rule;
    rule.transaction = transaction;
    rule.answer = answer;
    peer.rules.push_back(rule);
}

void ptppeer_add_step(ptppeer_t& peer, const ptpstep_t& step) { peer.script.push_back(step); }

// The parameter list stays empty, so the camera's response parameters are dropped together with
// its code.
ptpanswer_t ptpanswer_response(uint16_t code) {
    ptpanswer_t a;
    a.has_response = true;
    a.response = code;
    return a;
}

ptpanswer_t ptpanswer_data(const bytes_t& payload, uint16_t code) {
    ptpanswer_t a = ptpanswer_response(code);
    a.has_data = true;
    a.data = payload;
    return a;
}

// Sets neither response nor data, so the camera's real answer is built and then damaged. What
// bytes means depends on the fault: an amount to cut, to add, to overstate or to let through.
ptpanswer_t ptpanswer_fault(ptpfault_t fault, uint64_t bytes) {
    ptpanswer_t a;
    a.fault = fault;
    a.fault_bytes = bytes;
    return a;
}

void ptppeer_vanish(ptppeer_t& peer) { peer.vanished = true; }

void ptppeer_queue_event(ptppeer_t& peer, uint16_t code, std::vector<uint32_t> params) {
    std::lock_guard<std::mutex> lock(peer.event_mutex);
    peer.events.push_back({{code, std::move(params)}, 0, {}});
}

// The event becomes due once the transaction count reaches this number. Until then it does not
// hold back events queued after it.
void ptppeer_queue_event_at(ptppeer_t& peer, uint32_t transaction, uint16_t code, std::vector<uint32_t> params) {
    std::lock_guard<std::mutex> lock(peer.event_mutex);
    peer.events.push_back({{code, std::move(params)}, transaction, {}});
}

void ptppeer_queue_event_after(ptppeer_t& peer, int delay_ms, uint16_t code, std::vector<uint32_t> params) {
    std::lock_guard<std::mutex> lock(peer.event_mutex);
    peer.events.push_back(
        {{code, std::move(params)}, 0, std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms)});
}

// Replaces camera_answer as the source of replies and starts from the first byte. Script steps and
// rules still apply on top.
void ptppeer_set_answer_bytes(ptppeer_t& peer, const bytes_t& bytes) {
    peer.from_bytes = true;
    peer.answer_bytes = bytes;
    peer.answer_pos = 0;
}

// The device gets the peer's address as callback context, so the peer must outlive the device's
// use of it and must not be moved.
bool ptppeer_attach(ptppeer_t& peer, mtpdevice_t& device) {
    return mtpdevice_setup(device, ptppeer_execute, ptppeer_execute_read, ptppeer_execute_write, ptppeer_has_event,
                           ptppeer_pop_event, ptppeer_set_latch, &peer);
}

uint32_t ptppeer_execute(uint32_t protocol, uint32_t code, const mtpparams_t& params, mtpparams_t& response,
                         void* peer) {
    return transact(*static_cast<ptppeer_t*>(peer), ptpcallback_t::Execute, protocol, code, params, response, nullptr,
                    phase_t::None);
}

uint32_t ptppeer_execute_read(uint32_t protocol, uint32_t code, const mtpparams_t& params, mtpparams_t& response,
                              mtpbuffer_t& data, void* peer) {
    return transact(*static_cast<ptppeer_t*>(peer), ptpcallback_t::ExecuteRead, protocol, code, params, response, &data,
                    phase_t::In);
}

uint32_t ptppeer_execute_write(uint32_t protocol, uint32_t code, const mtpparams_t& params, mtpparams_t& response,
                               mtpbuffer_t& data, void* peer) {
    return transact(*static_cast<ptppeer_t*>(peer), ptpcallback_t::ExecuteWrite, protocol, code, params, response,
                    &data, phase_t::Out);
}

namespace {

mtpparams_t make_params(const std::vector<uint32_t>& params) {
    mtpparams_t p{};
    p.num_params = uint32_t(params.size() < 5 ? params.size() : 5);
    for (uint32_t i = 0; i < p.num_params; ++i) p.values[i] = params[i];
    return p;
}

}  // namespace

uint32_t ptppeer_call_read(ptppeer_t& peer, uint32_t protocol, uint32_t op, const std::vector<uint32_t>& params,
                           bytes_t* out) {
    mtpparams_t response{};
    mtpbuffer_t buf;
    mtpbuffer_init(buf);
    const uint32_t code = ptppeer_execute_read(protocol, op, make_params(params), response, buf, &peer);
    // On success out holds the whole container, 12-byte header included. It is copied before the
    // buffer is released, and a null buffer pointer leaves it empty.
    if (out) {
        const uint8_t* b = mtpbuffer_ptr(buf);
        out->assign(b, b ? b + mtpbuffer_num_bytes(buf) : nullptr);
    }
    mtpbuffer_term(buf);
    return code;
}

uint32_t ptppeer_call_write(ptppeer_t& peer, uint32_t protocol, uint32_t op, const std::vector<uint32_t>& params,
                            const bytes_t& data) {
    mtpparams_t response{};
    mtpbuffer_t buf;
    mtpbuffer_init(buf);
    mtpbuffer_reset(buf);
    for (uint8_t b : data) mtpbuffer_write_uint8(buf, b);
    const uint32_t code = ptppeer_execute_write(protocol, op, make_params(params), response, buf, &peer);
    mtpbuffer_term(buf);
    return code;
}

namespace {

// The oldest event that is due, or events.end().
std::deque<ptppeer_t::queued_t>::iterator due_event(ptppeer_t& p) {
    // Callers must hold event_mutex, and keep holding it while they use the iterator. Events that
    // are not due yet are skipped rather than waited for.
    const auto now = std::chrono::steady_clock::now();
    for (auto it = p.events.begin(); it != p.events.end(); ++it)
        if ((!it->at_transaction || p.num_transactions >= it->at_transaction) && it->due <= now) return it;
    return p.events.end();
}

}  // namespace

bool ptppeer_has_event(void* peer) {
    ptppeer_t& p = *static_cast<ptppeer_t*>(peer);
    if (p.vanished) return false;
    std::lock_guard<std::mutex> lock(p.event_mutex);
    return due_event(p) != p.events.end();
}

bool ptppeer_pop_event(mtpdeviceevent_t& event, void* peer) {
    ptppeer_t& p = *static_cast<ptppeer_t*>(peer);
    if (p.vanished) return false;
    std::lock_guard<std::mutex> lock(p.event_mutex);
    // Searches again instead of relying on an earlier ptppeer_has_event, since the lock was
    // released between the two calls.
    auto it = due_event(p);
    if (it == p.events.end()) return false;
    event.code = it->event.code;
    // The callback's event has room for one parameter; the others are dropped.
    // ptppeer_event_container delivers up to three.
    event.param = it->event.params.empty() ? 0 : it->event.params[0];
    p.events.erase(it);
    return true;
}

void ptppeer_set_latch(int32_t latch_index, void* peer) {
    ptppeer_t& p = *static_cast<ptppeer_t*>(peer);
    p.latches.push_back(latch_index);
    ptpcall_t call;
    call.callback = ptpcallback_t::SetLatch;
    call.latch = latch_index;
    p.transcript.push_back(call);
}

// Latch entries are left out. A command cancelled by the latch also has a transcript entry and is
// therefore listed.
std::vector<uint32_t> ptppeer_operations(const ptppeer_t& peer) {
    std::vector<uint32_t> ops;
    for (const ptpcall_t& c : peer.transcript)
        if (c.callback == ptpcallback_t::Execute || c.callback == ptpcallback_t::ExecuteRead ||
            c.callback == ptpcallback_t::ExecuteWrite)
            ops.push_back(c.operation);
    return ops;
}

uint32_t ptppeer_count(const ptppeer_t& peer, uint32_t operation) {
    uint32_t n = 0;
    for (uint32_t op : ptppeer_operations(peer)) n += op == operation;
    return n;
}

// Take this before an action and pass it as from to ptppeer_sent, to check only the calls made
// since.
size_t ptppeer_mark(const ptppeer_t& peer) { return peer.transcript.size(); }

::testing::AssertionResult ptppeer_sent(const ptppeer_t& peer, size_t from, const std::vector<uint32_t>& ops) {
    // The operations from that position on must equal ops in order and number; latch entries in
    // between are ignored.
    std::vector<uint32_t> sent;
    for (size_t i = from; i < peer.transcript.size(); ++i) {
        const ptpcall_t& c = peer.transcript[i];
        if (c.callback == ptpcallback_t::Execute || c.callback == ptpcallback_t::ExecuteRead ||
            c.callback == ptpcallback_t::ExecuteWrite)
            sent.push_back(c.operation);
    }
    if (sent == ops) return ::testing::AssertionSuccess();
    std::ostringstream text;
    text << "sent:" << std::hex;
    for (uint32_t op : sent) text << " 0x" << op;
    text << "; expected:";
    for (uint32_t op : ops) text << " 0x" << op;
    return ::testing::AssertionFailure() << text.str();
}

::testing::AssertionResult ptppeer_sent_nothing(const ptppeer_t& peer, size_t from) {
    return ptppeer_sent(peer, from, {});
}

bool ptppeer_containers(ptppeer_t& peer, uint32_t protocol, const bytes_t& command, const bytes_t* data_out,
                        ptpcontainers_t& out) {
    out = ptpcontainers_t{};
    // A command is a 12-byte header and up to five 32-bit parameters, so 32 bytes at most. This
    // also keeps the parameter loop below within five values.
    if (command.size() < 12 || command.size() > 32) return false;
    auto le = [&](size_t at, int width) {
        uint32_t v = 0;
        for (int i = 0; i < width; ++i) v |= uint32_t(command[at + i]) << (8 * i);
        return v;
    };
    if (le(4, 2) != 1) return false;  // not a command container
    mtpparams_t params{};
    params.num_params = uint32_t((command.size() - 12) / 4);
    for (uint32_t i = 0; i < params.num_params; ++i) params.values[i] = le(12 + 4 * i, 4);
    bytes_t payload;
    // The data container's header is stripped, since the camera handlers expect the bare payload.
    // One shorter than a header counts as an empty payload.
    if (data_out && data_out->size() >= 12) payload.assign(data_out->begin() + 12, data_out->end());
    wire_t wire;
    wire.tid = le(8, 4);
    wire.data_out = data_out ? &payload : nullptr;
    mtpbuffer_t scratch;
    mtpbuffer_init(scratch);
    mtpparams_t response{};
    const uint32_t op = le(6, 2);
    // Without outgoing data the command runs as a read, because only the reply shows whether a
    // data phase follows; wire.data stays empty if none does.
    const uint32_t code = transact(peer, data_out ? ptpcallback_t::ExecuteWrite : ptpcallback_t::ExecuteRead, protocol,
                                   op, params, response, &scratch, data_out ? phase_t::Out : phase_t::In, &wire);
    mtpbuffer_term(scratch);
    out.data = std::move(wire.data);
    // With a stall or a vanished peer out.response stays empty, yet the function returns true:
    // false is kept for a malformed command. Two response parameters give a length of 20.
    if (wire.answered) {
        ptp_builder b;
        b.u32(12 + 4 * response.num_params).u16(3).u16(uint16_t(code)).u32(wire.tid);
        for (uint32_t i = 0; i < response.num_params; ++i) b.u32(response.values[i]);
        out.response = b.bytes;
    }
    return true;
}

bool ptppeer_event_container(ptppeer_t& peer, bytes_t& out) {
    if (peer.vanished) return false;
    std::lock_guard<std::mutex> lock(peer.event_mutex);
    auto it = due_event(peer);
    if (it == peer.events.end()) return false;
    // PTP events carry at most three parameters; one parameter gives a 16-byte container. The
    // transaction id is written as 0, tying the event to no transaction.
    const size_t n = std::min<size_t>(it->event.params.size(), 3);
    ptp_builder b;
    b.u32(uint32_t(12 + 4 * n)).u16(4).u16(it->event.code).u32(0);
    for (size_t i = 0; i < n; ++i) b.u32(it->event.params[i]);
    out = b.bytes;
    peer.events.erase(it);
    return true;
}

}  // namespace zwtest
