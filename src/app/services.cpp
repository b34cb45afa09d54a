// The GPU context record, whose work comes with the GPU views.
#include "zw/app/services.h"

namespace zw {

void gpu_init(gpu_t& obj) { obj = gpu_t{}; }
void gpu_term(gpu_t& obj) { obj.is_active = false; }

}  // namespace zw
