// The scene's displayed-to-stored point table, written out for the tests on
// its own: the stored-image point (0..1) that the displayed point (u, v)
// shows under each orientation; invalid values are None.
#pragma once

#include "zw/image/geometry.h"

namespace scenetest {

inline zw::vec2_t stored_point(zw::u32 o, zw::f32 u, zw::f32 v) {
    switch (o) {
    case zw::ORIENTATION_Rotate270: return {1 - v, u};
    case zw::ORIENTATION_Rotate180: return {1 - u, 1 - v};
    case zw::ORIENTATION_Rotate90: return {v, 1 - u};
    case zw::ORIENTATION_FlipY: return {u, 1 - v};
    case zw::ORIENTATION_InverseTranspose: return {1 - v, 1 - u};
    case zw::ORIENTATION_FlipX: return {1 - u, v};
    case zw::ORIENTATION_Transpose: return {v, u};
    default: return {u, v};
    }
}

}  // namespace scenetest
