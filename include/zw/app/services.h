// The GPU context record of the application context, whose work comes with
// the GPU views.
#pragma once

#include "zw/core/types.h"

namespace zw {

// The GPU context comes with the GPU views: it does nothing yet, and ending
// it twice is harmless.
struct gpu_t {
    bool is_active;
};
void gpu_init(gpu_t& obj);
void gpu_term(gpu_t& obj);

}  // namespace zw
