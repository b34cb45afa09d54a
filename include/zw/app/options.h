// The user's settings: one record with every option, its options file
// "<lname>_options.json" in the data folder, the paths of the other settings
// files, and the exchange of the grid-relevant options with the grid.
#pragma once

#include "zw/core/buffer.h"
#include "zw/core/filename.h"
#include "zw/core/inline/array.h"
#include "zw/core/json.h"
#include "zw/core/string.h"
#include "zw/core/version.h"
#include "zw/grid/grid.h"
#include "zw/image/bitmap.h"

namespace zw {

// The texts, in file order (after the four folder and file paths).
#define ZW_OPTIONS_TEXTS(X)                                                                                           \
    X(applicationName)                                                                                                \
    X(sessionName) X(uniqueTag) X(barcode) X(barcodeCameraFilter) X(barcodeFormat) X(customEditor)                    \
        X(filenameExpression) X(filenameValidation) X(lastVersion) X(defaultStorage) X(defaultFocusMode)              \
            X(networkAddress) X(networkMACAddress) X(networkDiscoveryMode) X(networkMulticastGroup)                   \
                X(apiServerEndpoint) X(apiPublisherEndpoint) X(lightroomServerEndpoint) X(lightroomPublisherEndpoint) \
                    X(cameraSelectionMode) X(cameraSelectionGroup)

// Saved table header states (Base64 in the file).
#define ZW_OPTIONS_STATES(X) X(barcodedbState) X(cameradbState) X(nodedbState) X(photodbState)

// The flags with their defaults, in file order.
#define ZW_OPTIONS_FLAGS(X)                                                                                            \
    X(useCustomEditor, false)                                                                                          \
    X(wakeScreenSaver, true) X(checkForUpdates, true) X(autoConnect, true) X(autoLoadScript, false)                    \
        X(autoSynchroniseTime, false) X(autoScanBarcode, false) X(autoBackup, false) X(overwriteBackup, false)         \
            X(addBarcodeToMetadata, false) X(filterBarcodeScanning, false) X(restrictBarcodeFormat, false)             \
                X(playBarcodeSound, true) X(playPhotoSound, false) X(resetSequenceNum, false)                          \
                    X(resetSequenceNumOnEdit, false) X(resetBatchNum, false) X(resetBatchNumOnEdit, false)             \
                        X(autofillSessionName, false) X(autofillUniqueTag, false) X(enableAPI, false)                  \
                            X(enableLightroomPlugin, false) X(enableNetwork, false) X(apiLiveviewConsumer, false)      \
                                X(networkSendDiscovery, true) X(networkDistributeOptions, false)                       \
                                    X(networkLiveviewConsumer, false) X(networkPriorityMode, false) X(showGrid, false) \
                                        X(showHistogram, true) X(showHighlights, false) X(showQuickLoupe, true)        \
                                            X(showLiveviewQuickLoupe, false) X(showLiveviewIndicator, true)            \
                                                X(showLiveviewStatistics, false) X(showPhotosOnCard, true)             \
                                                    X(showMismatchWarning, true) X(showCameraLostPopup, true)          \
                                                        X(showFilmstripPanel, true) X(showToolPanels, true)            \
                                                            X(applyPhotoRotation, true) X(applyCameraRotation, false)  \
                                                                X(mouseWheelFocus, true) X(persistPhotos, false)       \
                                                                    X(startMinimised, false)                           \
                                                                        X(allowShutdownFromLightroom, true)            \
                                                                            X(validateFilenames, false)                \
                                                                                X(apiAllowRemoteClients, false)

// The integers: name, type, default, in file order.
#define ZW_OPTIONS_INTEGERS(X)                                                                                   \
    X(triggerPort, s32, 54443)                                                                                   \
    X(networkPort, s32, 54442) X(networkMaxTransfers, s32, 4) X(networkTransferSize, s32, 52428800)              \
        X(triggerInterval, s32, 0) X(nodeTimeout, u32, 20) X(sessionNum, u32, 1) X(sequenceNum, u32, 1)          \
            X(batchNum, u32, 1) X(defaultLiveviewFPS, u32, 20) X(defaultVideoFPS, u32, 20) X(reviewTime, s32, 4) \
                X(lineHistory, s32, 4000) X(fontSize, s32, 16) X(gridRows, s32, 10) X(gridColumns, s32, 10)      \
                    X(photoSpacing, s32, 8) X(quickLoupeSize, s32, 20)

#define ZW_OPTIONS_PREVIEW_FLAGS(X)                                                          \
    X(showInfo, true)                                                                        \
    X(showGrid, false) X(showHistogram, true) X(showHighlights, false) X(showLiveview, true) \
        X(applyPhotoRotation, true) X(applyCameraRotation, false)
#define ZW_OPTIONS_PREVIEW_INTEGERS(X) \
    X(liveviewTransparency, s32, 100) X(liveviewBrightness, s32, 100) X(gridRows, s32, 8) X(gridColumns, s32, 8)

#define ZW_OPTIONS_LIVEVIEW_TEXTS(X) X(camera) X(overlayImage)
#define ZW_OPTIONS_LIVEVIEW_FLAGS(X)                                                                          \
    X(mouseWheelFocus, true)                                                                                  \
    X(showIndicator, true) X(showStatistics, false) X(applyPhotoRotation, false) X(applyCameraRotation, true) \
        X(applyMirror, false) X(showOverlay, false)
#define ZW_OPTIONS_LIVEVIEW_INTEGERS(X) X(brightnessBoost, s32, 100) X(overlayTransparency, s32, 50)

#define ZW_OPTIONS_TEXT_FIELD(name) string_t name;
#define ZW_OPTIONS_STATE_FIELD(name) buffer_t name;
#define ZW_OPTIONS_FLAG_FIELD(name, def) bool name;
#define ZW_OPTIONS_INT_FIELD(name, type, def) type name;

struct previewoptions_t {
    ZW_OPTIONS_PREVIEW_FLAGS(ZW_OPTIONS_FLAG_FIELD)
    ZW_OPTIONS_PREVIEW_INTEGERS(ZW_OPTIONS_INT_FIELD)
    colour_t backgroundColour;
    colour_t gridColour;
};

struct liveviewoptions_t {
    ZW_OPTIONS_LIVEVIEW_TEXTS(ZW_OPTIONS_TEXT_FIELD)
    ZW_OPTIONS_LIVEVIEW_FLAGS(ZW_OPTIONS_FLAG_FIELD)
    ZW_OPTIONS_LIVEVIEW_INTEGERS(ZW_OPTIONS_INT_FIELD)
};

constexpr u32 OPTIONS_NUM_LIVEVIEWS = 4;

struct options_t {
    directory_t photoPath;
    directory_t fallbackPath;
    directory_t backupPath;
    filename_t scriptFile;
    ZW_OPTIONS_TEXTS(ZW_OPTIONS_TEXT_FIELD)
    ZW_OPTIONS_STATES(ZW_OPTIONS_STATE_FIELD)
    u32 networkMode;          // gridnetworkmode: P2P, Master, Slave, Unknown
    u32 networkTransferMode;  // networktransfermode: None, All, JPEG, Unknown
    ZW_OPTIONS_FLAGS(ZW_OPTIONS_FLAG_FIELD)
    ZW_OPTIONS_INTEGERS(ZW_OPTIONS_INT_FIELD)
    colour_t backgroundColour;
    colour_t gridColour;
    previewoptions_t preview;
    liveviewoptions_t liveview[OPTIONS_NUM_LIVEVIEWS];
    version_t changeVersion;
    filename_t optionsFile;
    filename_t databaseFile;
    filename_t presetsFile;
    filename_t scriptParametersFile;
    array_t<string_t> sceneLayouts;
    // Not options: while the program runs, the file holds these instead of
    // sequenceNum and batchNum when they are higher (0: no mark), so that a
    // run ended without its last save resumes past every number it used.
    u32 sequenceMark;
    u32 batchMark;
    // Not an option: changed through options_notify_changed since the last
    // save. The logic's tick saves such a change once the changes stop.
    bool unsaved;
};

void options_init(options_t& options);
void options_term(options_t& options);
void options_set_defaults(options_t& options);
void options_load(options_t& options);
void options_save(options_t& options);
// Pushes the grid-relevant options to the grid of the application context
// and marks the record unsaved: the logic's tick saves it shortly after.
void options_notify_changed(options_t& options);
// The same push to a given grid (the context's grid in the program).
void options_push_to_grid(options_t& options, grid_t& grid);
void options_apply_grid_options(options_t& options, const gridoptions_t& grid_options);
void options_clear_scene_layouts(options_t& options);
void options_set_scene_layout(options_t& options, u32 index, const string_t& text);
void options_get_scene_layout(const options_t& options, u32 index, string_t& out);
void options_read_colour(const jsonvalue_t* parent, colour_t& colour, const string_t& key);
void options_write_colour(jsonwriter_t& writer, const colour_t& colour, const string_t& key);
void options_read_loglevel(const jsonvalue_t* loglevels, u32 level);
void options_write_loglevel(jsonwriter_t& writer, u32 level);

// Copies the presets and camera database of the two previous major versions
// when the current files are missing; true when the database was copied.
bool options_migrate();
// The same on a given record, with the application-data folder to look in.
bool options_migrate_from(const options_t& options, const directory_t& appdata);

}  // namespace zw
