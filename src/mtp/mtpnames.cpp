// Display texts of property values around the generated value-text lists.
#include "zw/core/string.h"
#include "zw/mtp/mtp_ag.h"
#include "zw/mtp/mtpvalue.h"

namespace zw {

// Turns a property value into display text: strings are copied as they are, arrays shorten to
// "[]", and numbers use the listed text for the protocol and property code, or plain decimal
// without one.
void mtpproperty_value_to_str(u32 protocol, u32 code, const mtpvalue_t& value, string_t& out) {
    if (value.type == MTPDATATYPE_STR) {
        string_copy(out, value.str);
        return;
    }
    if (mtpdatatype_is_array(value.type)) {
        string_copy_cstr(out, "[]");
        return;
    }
    const s32 n = mtpvalue_as_int(value);
    if (const string_t* text = mtpproperty_value_text(protocol, code, n)) {
        string_copy(out, *text);
        return;
    }
    string_format(out, "%d", n);
}

}  // namespace zw
