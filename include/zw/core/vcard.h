// vCard: a contact card text read into a flat list of property names and values.
#pragma once

#include "zw/core/string.h"
#include "zw/core/stringarray.h"

namespace zw {

struct vcard_t {
    stringarray_t names;   // property names as written, in text order
    stringarray_t values;  // the values, parallel to names; never empty
};

void vcard_init(vcard_t& obj);
void vcard_term(vcard_t& obj);
void vcard_copy(vcard_t& dst, const vcard_t& src);
bool vcard_not_empty(const vcard_t& obj);
const string_t& vcard_get(const vcard_t& obj, const string_t& name);
bool vcard_parse(vcard_t& obj, const string_t& text);

}  // namespace zw
