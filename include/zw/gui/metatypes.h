// The grid's record pointers and the camera preset pointer as Qt meta-types:
// the record models carry them in role 256, the signals pass them. The
// application object registers them, with the enumeration aliases, once.
#pragma once

#include <QMetaType>

#include "zw/app/presets.h"
#include "zw/grid/grid.h"

Q_DECLARE_METATYPE(zw::gridbarcode_t*)
Q_DECLARE_METATYPE(zw::gridcamera_t*)
Q_DECLARE_METATYPE(zw::gridnode_t*)
Q_DECLARE_METATYPE(zw::gridphoto_t*)
Q_DECLARE_METATYPE(zw::camerapreset_t*)

namespace zw {

// Registers the record pointers ("zw::gridcamera_t*", ...) and the aliases
// "zw::camerastatus_t", "zw::orientation_t", "zw::gridnetworkmode_t".
void gui_register_metatypes();

}  // namespace zw
