// What a panel reads of the running GUI, handed to it when it is made: the
// grid and options it shows and edits, the presets and script parameters
// kept with them, the application whose signals it follows, whose shared
// record models its proxies read and whose sounds and GPU context it uses,
// and the logic whose pulse its GPU window blinks with.
// Without an application (null) a panel shows the grid as it is when read,
// follows nothing and draws nothing.
#pragma once

#include "zw/app/options.h"
#include "zw/app/presets.h"
#include "zw/app/scriptparameters.h"
#include "zw/grid/grid.h"

namespace zw {

class BarcodeTableModel;
class CameraTableModel;
class CameraGroupsModel;
class GUIApplication;
class NodeTableModel;
class PhotoTableModel;

struct applogic_t;
struct gpu_t;

struct guideps_t {
    grid_t& grid;
    options_t& options;
    presets_t& presets;
    scriptparameters_t& scriptparameters;
    GUIApplication* app;
    // The application's shared record models (null without one).
    BarcodeTableModel* barcodes;
    CameraTableModel* cameras;
    NodeTableModel* nodes;
    PhotoTableModel* photos;
    CameraGroupsModel* cameraGroups;
    // The application's GPU context and the logic it is attached to (null
    // without one).
    gpu_t* gpu;
    applogic_t* logic;
};

// The application context's grid, options, presets and script parameters
// with app and its models.
guideps_t gui_deps(GUIApplication* app);

}  // namespace zw
