// The barcode link: photos are scanned on the barcode thread (one ScanBarcode
// request each, answered later), live-view frames at once on the calling
// thread. A barcode found becomes the option barcode, may reset the sequence
// and batch numbers, and is recorded in the grid on the photo or as a barcode
// record of its own. Main thread only.
#pragma once

#include "zw/barcode/barcodescanner.h"
#include "zw/core/inline/task.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/msgnode.h"
#include "zw/grid/grid.h"
#include "zw/image/imagecodec.h"

namespace zw {

struct appbarcode_t {
    msgnode_t node;  // "barcode": sends the scan requests and takes their replies
    msgbuilder_t builder;
    tasktracker_t<gridphoto_t*> scans;  // pending photo scans, by request user id
    barcodescanner_t scanner;           // for frames scanned on the main thread
};

void appbarcode_init(appbarcode_t& link);
void appbarcode_term(appbarcode_t& link);
void appbarcode_open(appbarcode_t& link);
// Pending scans are dropped (logged); their late replies are ignored.
void appbarcode_close(appbarcode_t& link);
// Scans the photo's file on the barcode thread; a null photo does nothing.
void appbarcode_request_scan(appbarcode_t& link, gridphoto_t* photo);
// Scans an image in memory at once (camera: the live view it came from, or
// null); true when a barcode was found.
bool appbarcode_scan_frame(appbarcode_t& link, const image_t& image, gridcamera_t* camera);
void appbarcode_handle_reply(msgnode_t& node, msg_t* msg, void* userctx);

}  // namespace zw
