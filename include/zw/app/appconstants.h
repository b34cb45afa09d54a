// The built-in product identity: version, names, web addresses and the logo
// paths. One read-only record.
#pragma once

#include "zw/core/string.h"

namespace zw {

struct appconstants_t {
    string_t version;
    string_t product_name;
    string_t product_lname;
    string_t application_name;
    string_t maker_name;
    string_t maker_domain;
    string_t update_feed_url;
    string_t support_url;
    string_t docs_url;
    string_t qrcode_url;
    string_t feedback_url;
    string_t bundle_id;
    string_t icon_path;
    string_t credits;
    string_t logo_path;
};

// The program's own record.
extern const appconstants_t g_appconstants;

void appconstants_set(const appconstants_t* record);
const appconstants_t& appconstants_get();

}  // namespace zw
