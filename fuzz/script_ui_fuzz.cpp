// Fuzzes the reader of a script's parameter description: each input is the
// text of the description block. The value-text rules then run on every
// parameter's "value". The target fails when a record breaks the reader's
// guarantees: a name that is empty or repeated, a type left Unknown, or a
// control kind that the type table does not allow for the record's type.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "zw/app/scriptui.h"
#include "zw/core/context.h"
#include "zw/core/log.h"

using namespace zw;

namespace {

bool kind_allowed(u32 type, u32 kind) {
    switch (type) {
    case SCRIPTUITYPE_String: return kind == SCRIPTUICONTROL_Text || kind == SCRIPTUICONTROL_List;
    case SCRIPTUITYPE_Integer: return kind < SCRIPTUICONTROL_None;
    case SCRIPTUITYPE_Decimal:
        return kind == SCRIPTUICONTROL_Text || kind == SCRIPTUICONTROL_SpinBox || kind == SCRIPTUICONTROL_List;
    case SCRIPTUITYPE_Boolean: return kind == SCRIPTUICONTROL_Checkbox;
    case SCRIPTUITYPE_Time: return kind == SCRIPTUICONTROL_Time;
    case SCRIPTUITYPE_DateTime: return kind == SCRIPTUICONTROL_DateTime;
    case SCRIPTUITYPE_Action: return kind == SCRIPTUICONTROL_Button;
    default: return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    context_setup(zw_STR("Pelloro 5"), zw_STR("v5.1"), 0);
    for (u32 category = 0; category < 12; ++category) log_set_levels(0xFFFFFFFFu, category, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    string_t block;
    string_init(block);
    string_copy_bytes(block, data, size);
    scriptui_t ui;
    scriptui_init(ui);
    scriptui_parse(ui, block);
    std::set<std::string> names;
    string_t text;
    string_init(text);
    for (const scriptuiparam_t* p : ui.parameters) {
        const std::string name(string_cstr(p->name), string_length(p->name));
        if (name.empty() || !names.insert(name).second) std::abort();
        if (!kind_allowed(p->type, p->kind)) std::abort();
        if ((p->flags & SCRIPTUIPARAM_Enabled) && !(p->flags & SCRIPTUIPARAM_Optional)) std::abort();
        (void)scriptui_text_to_int(p->value_text);
        scriptui_decimal_text(text, p->value.number);
        (void)scriptui_text_to_int(text);
        (void)scriptui_clamp_int(p->value.number);
        (void)scriptui_clamp_int(p->min.number);
        (void)scriptui_clamp_int(p->max.number);
        (void)scriptui_clamp_int(p->step.number);
    }
    if (names.size() != hashtable_size(ui.by_name)) std::abort();
    string_term(text);
    scriptui_term(ui);
    string_term(block);
    return 0;
}
