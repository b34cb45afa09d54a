// The program's built-in identity record. The web addresses use reserved
// example names until the product has its own site.
#include "zw/app/appconstants.h"

#include "zw/core/debug.h"

namespace zw {

namespace {

// Keeps the built-in identity record and a pointer to the record in use, which starts out null.
// appconstants_set is expected to run before the first appconstants_get.
const appconstants_t* g_current = nullptr;

}  // namespace

// The values are matched to the fields by position, so their order must follow the declaration of
// appconstants_t.
const appconstants_t g_appconstants = {
    zw_STR_RECORD("v5.1"),
    zw_STR_RECORD("Pelloro 5"),
    zw_STR_RECORD("pelloro5"),
    zw_STR_RECORD("Pelloro5"),
    zw_STR_RECORD("Zellwin"),
    zw_STR_RECORD("zellwin.example"),
    zw_STR_RECORD(""),
    zw_STR_RECORD("https://pelloro.zellwin.example/support"),
    zw_STR_RECORD("https://pelloro.zellwin.example/docs"),
    zw_STR_RECORD("https://pelloro.zellwin.example/qrcode"),
    zw_STR_RECORD("mailto:feedback@partner.example?subject=Pelloro%20Feedback%2FFeature%20Request"),
    zw_STR_RECORD("example.zellwin.Pelloro5"),
    zw_STR_RECORD(":/logo/pelloro5_icon.svg"),
    zw_STR_RECORD("Pelloro 5 by Zellwin.\nBuilt with Qt, ZeroMQ, libjpeg-turbo, LibRaw, Exiv2, OpenCV and zxing-cpp."),
    zw_STR_RECORD(":/logo/pelloro5_logo.svg"),
};

// Only the pointer is kept, so the record must outlive its use.
void appconstants_set(const appconstants_t* record) { g_current = record; }

const appconstants_t& appconstants_get() {
    zw_ASSERT(g_current != nullptr);
    // Where the assertion does not stop the program, an unset pointer falls back to the built-in
    // record.
    return g_current ? *g_current : g_appconstants;
}

}  // namespace zw
