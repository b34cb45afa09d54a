// The scripted Canon seen from the hook tests: the operations sent with their
// parameters, a readable form of them, and values the camera reports as if
// set on its dials.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "canon_fixture.h"

namespace zwtest {

using canoncall_t = std::pair<uint32_t, std::vector<uint32_t>>;
using canoncalls_t = std::vector<canoncall_t>;

inline std::string describe(const canoncalls_t& calls) {
    std::string s;
    for (const canoncall_t& c : calls) {
        char head[16];
        std::snprintf(head, sizeof(head), " %04x(", unsigned(c.first));
        s += head;
        for (size_t i = 0; i < c.second.size(); ++i) s += (i ? "," : "") + std::to_string(c.second[i]);
        s += ")";
    }
    return s;
}

class CanonHookTest : public CanonTest {
protected:
    // Every operation sent since `from` with its parameters.
    canoncalls_t sent(size_t from) const {
        canoncalls_t out;
        for (size_t i = from; i < peer.transcript.size(); ++i) {
            const ptpcall_t& c = peer.transcript[i];
            if (c.callback == ptpcallback_t::Execute || c.callback == ptpcallback_t::ExecuteRead ||
                c.callback == ptpcallback_t::ExecuteWrite)
                out.push_back({c.operation, c.params});
        }
        return out;
    }
    // The camera reports a new value, as it does when it is set on its dial.
    void report(uint16_t code, uint32_t value) {
        canon.props[code].value = canon_u32(value);
        stream({canon_propvalue(code, value)});
        settle();
    }
    // The last task the device completed.
    zw::mtpdevicetask_t last_task() const {
        if (zw::array_is_empty(device.completed_tasks)) return {0, 0};
        return zw::array_get(device.completed_tasks, zw::array_size(device.completed_tasks) - 1);
    }
};

}  // namespace zwtest
