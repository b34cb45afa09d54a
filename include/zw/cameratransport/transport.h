// A transport joins one tracked camera to the channel that reaches it: it
// carries the PTP transactions of the camera's PTP device, keeps the events
// the camera sent, tells whether the camera was lost or stopped answering,
// and can hold the next command back until a trigger latch is released.
#pragma once

#include "zw/cameratransport/pnpid.h"
#include "zw/cameratransport/test.h"
#include "zw/cameratransport/trevents.h"
#include "zw/cameratransport/usb.h"
#include "zw/mtp/mtpdevice.h"

namespace zw {

struct transport_t {
    u8 is_open;
    u8 is_lost;
    u8 has_failed;
    pnpid_t pnpid;
    trevents_t events;
    u32 events_left;  // events the device's poll may still take before the next update
    usbtransport_t usb;
    testtransport_t test;
};

// Result of transport_update for a failed transport.
constexpr u32 TRANSPORT_UPDATE_FAILED = 4;
// Most events handed to the PTP device between two updates of the transport.
// The camera thread updates the transports, then polls their devices, so a
// flood of events costs each poll at most this many; the rest wait for the
// next poll, which comes at once while events are waiting.
constexpr u32 TRANSPORT_EVENTS_PER_UPDATE = 256;

void transport_init(transport_t& obj);
void transport_term(transport_t& obj);
bool transport_open(transport_t& obj, const pnpid_t& pnpid, mtpdevice_t& device);
void transport_close(transport_t& obj);
u32 transport_update(transport_t& obj);
inline bool transport_is_open(const transport_t& obj) { return obj.is_open; }
inline bool transport_is_lost(const transport_t& obj) { return obj.is_lost; }
inline bool transport_has_failed(const transport_t& obj) { return obj.has_failed; }
void transport_set_lost(transport_t& obj);
void transport_set_failed(transport_t& obj);
inline const pnpid_t& transport_pnpid(const transport_t& obj) { return obj.pnpid; }
// Appends an event a variant received from the camera (the oldest queued one
// makes room when the queue is full).
bool transport_queue_event(transport_t& obj, const mtpdeviceevent_t& event);

// The six callbacks handed to the PTP device; the transport is the user data.
u32 transport_execute(u32 protocol, u32 code, const mtpparams_t& params, mtpparams_t& response, void* transport);
u32 transport_execute_read(u32 protocol, u32 code, const mtpparams_t& params, mtpparams_t& response, mtpbuffer_t& data,
                           void* transport);
u32 transport_execute_write(u32 protocol, u32 code, const mtpparams_t& params, mtpparams_t& response, mtpbuffer_t& data,
                            void* transport);
bool transport_has_event(void* transport);
bool transport_pop_event(mtpdeviceevent_t& event, void* transport);
void transport_set_latch(s32 latch_index, void* transport);

}  // namespace zw
