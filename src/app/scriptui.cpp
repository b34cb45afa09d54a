// The parameter description of a user script.
#include "zw/app/scriptui.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "zw/core/json.h"
#include "zw/core/log.h"
#include "zw/core/memory.h"

namespace zw {

namespace {

// Turns the JSON description of a script's parameters into records holding type, control, limits,
// value and item texts. scriptui_parse drops the previous result, reads the root members and hands
// the objects in "ui" to add_element, which registers a record under its unique name before
// read_element fills it. The parameters array owns the records, and by_name points at the same
// ones. scriptui_init must run before the first parse and scriptui_term after the last. The other
// functions match words to types and controls and convert numbers.
const char* const TYPE_WORDS[] = {"string", "integer", "decimal", "boolean", "time", "datetime", "action"};
// The position of a word is returned as its control value, so the order here must match the
// SCRIPTUICONTROL constants.
const char* const CONTROL_WORDS[] = {"text", "spinbox", "slider",   "dial",  "checkbox",
                                     "list", "time",    "datetime", "button"};

// Must end every string that param_new starts: a new text field needs a line in both.
void param_free(scriptuiparam_t* p) {
    string_term(p->name);
    string_term(p->label);
    string_term(p->description);
    string_term(p->value_text);
    string_term(p->prefix);
    string_term(p->suffix);
    stringarray_term(p->items);
    memory_release(p);
}

scriptuiparam_t* param_new() {
    auto* p = memory_alloc_t<scriptuiparam_t>(memorytag("sui"));
    if (!p) return nullptr;
    string_init(p->name);
    string_init(p->label);
    string_init(p->description);
    string_init(p->value_text);
    string_init(p->prefix);
    string_init(p->suffix);
    stringarray_init(p->items);
    p->type = SCRIPTUITYPE_String;
    p->kind = SCRIPTUICONTROL_Text;
    p->flags = 0;
    p->value = p->min = p->max = p->step = {JSONTYPE_None, 0.0, 0};
    p->decimals = 0;
    return p;
}

// A member as a text: empty when absent or not a string.
const jsonvalue_t* member(const jsonvalue_t* element, const char* key) {
    string_t k;
    string_init_literal(k, key, strlen(key));
    return jsonvalue_find(element, k);
}

// The result may point into the JSON document, so it has to be copied before json_term.
const string_t& member_text(const jsonvalue_t* element, const char* key) {
    const jsonvalue_t* v = member(element, key);
    if (jsonvalue_type(v) != JSONTYPE_String) return string_empty();
    return jsonvalue_str(v);
}

scriptuinumber_t member_number(const jsonvalue_t* element, const char* key) {
    const jsonvalue_t* v = member(element, key);
    // The JSON type travels with both readings of the number, so a given 0 can be told from a
    // missing or mistyped member.
    return {jsonvalue_type(v), jsonvalue_number_f64(v), jsonvalue_int(v)};
}

void read_element(scriptuiparam_t& p, const jsonvalue_t* element) {
    // Presence alone sets the flag: a label of 5 counts as given, with an empty text.
    if (member(element, "label")) {
        p.flags |= SCRIPTUIPARAM_HasLabel;
        string_copy(p.label, member_text(element, "label"));
    }
    const u32 type = scriptui_type_of(member_text(element, "type"));
    p.type = type == SCRIPTUITYPE_Unknown ? SCRIPTUITYPE_String : type;
    // The type has to be settled first, because it can overrule the requested control: "boolean"
    // with "slider" ends as a checkbox.
    p.kind = scriptui_settle_kind(p.type, scriptui_control_of(member_text(element, "ui")));
    if (member(element, "description")) {
        p.flags |= SCRIPTUIPARAM_HasDescription;
        string_copy(p.description, member_text(element, "description"));
    }
    if (const jsonvalue_t* enable = member(element, "enable")) {
        p.flags |= SCRIPTUIPARAM_Optional;
        // Anything except a literal false enables the parameter, even null or 0.
        if (jsonvalue_type(enable) != JSONTYPE_False) p.flags |= SCRIPTUIPARAM_Enabled;
    }
    if (const jsonvalue_t* value = member(element, "value")) {
        p.flags |= SCRIPTUIPARAM_HasValue;
        if (jsonvalue_type(value) == JSONTYPE_True) p.flags |= SCRIPTUIPARAM_ValueTrue;
        string_copy(p.value_text, member_text(element, "value"));
    }
    p.value = member_number(element, "value");
    p.min = member_number(element, "min");
    p.max = member_number(element, "max");
    p.step = member_number(element, "step");
    if (const jsonvalue_t* decimals = member(element, "decimals")) {
        p.flags |= SCRIPTUIPARAM_HasDecimals;
        const s64 d = jsonvalue_int(decimals);
        // Limited before narrowing to 32 bits: 3000000000 becomes 2147483647.
        p.decimals = d < INT32_MIN ? INT32_MIN : (d > INT32_MAX ? INT32_MAX : s32(d));
    }
    if (member(element, "prefix")) {
        p.flags |= SCRIPTUIPARAM_HasPrefix;
        string_copy(p.prefix, member_text(element, "prefix"));
    }
    if (member(element, "suffix")) {
        p.flags |= SCRIPTUIPARAM_HasSuffix;
        string_copy(p.suffix, member_text(element, "suffix"));
    }
    if (const jsonvalue_t* items = member(element, "items")) {
        p.flags |= SCRIPTUIPARAM_HasItems;
        // Room for every text at once: the list moves its views on each growth.
        u64 count = 0, bytes = 0;
        for (const jsonvalue_t* item = jsonvalue_next(items, nullptr); item; item = jsonvalue_next(items, item)) {
            count += 1;
            if (jsonvalue_type(item) == JSONTYPE_String) bytes += string_length(jsonvalue_str(item));
        }
        // One byte more per item than the texts need: for "a", "bcd" and 7 the count is 3 and the
        // bytes 4, so 7 are reserved.
        buffer_reserve(p.items.buffer, bytes + count);
        buffer_reserve(p.items.array.buffer, count * sizeof(string_t));
        buffer_reserve(p.items.offsets.buffer, count * sizeof(u64));
        // An item that is not a string becomes an empty text instead of being dropped, so
        // positions still match the JSON array.
        for (const jsonvalue_t* item = jsonvalue_next(items, nullptr); item; item = jsonvalue_next(items, item))
            stringarray_append(p.items, jsonvalue_type(item) == JSONTYPE_String ? jsonvalue_str(item) : string_empty());
    }
}

// One element of "ui": skipped without a usable name, logged and skipped
// when the name is taken.
void add_element(scriptui_t& ui, const jsonvalue_t* element) {
    const string_t& name = member_text(element, "name");
    if (string_is_empty(name)) return;
    scriptuiparam_t** found = nullptr;
    // The search also sets found, which hashtable_insert takes below, so by_name must not change
    // in between.
    if (hashtable_find(ui.by_name, name, found)) {
        string_scope_t scratch;
        log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "script parameter already defined: %s", log_clip(scratch, name));
        return;
    }
    scriptuiparam_t* p = param_new();
    if (!p) return;
    // The name goes in before the record is inserted into by_name, which looks records up by it.
    string_copy(p->name, name);
    if (!array_append(ui.parameters, p)) {
        // The record is not yet in by_name, so freeing it leaves no stale pointer there.
        param_free(p);
        return;
    }
    hashtable_insert(ui.by_name, p, found);
    string_scope_t scratch;
    log_print(LOGLEVEL_Info, LOGCATEGORY_App, "added UI for parameter: %s", log_clip(scratch, name));
    read_element(*p, element);
}

}  // namespace

void scriptui_init(scriptui_t& ui) {
    string_init(ui.name);
    string_init(ui.description);
    ui.autorun = false;
    array_init(ui.parameters);
    hashtable_init(ui.by_name);
}

void scriptui_term(scriptui_t& ui) {
    scriptui_clear(ui);
    hashtable_term(ui.by_name);
    array_term(ui.parameters);
    string_term(ui.description);
    string_term(ui.name);
}

void scriptui_clear(scriptui_t& ui) {
    string_clear(ui.name);
    string_clear(ui.description);
    ui.autorun = false;
    // Records are freed through the array alone. The table holds the same pointers and is
    // therefore started anew.
    for (scriptuiparam_t* p : ui.parameters) param_free(p);
    array_clear(ui.parameters);
    hashtable_term(ui.by_name);
    hashtable_init(ui.by_name);
}

void scriptui_parse(scriptui_t& ui, const string_t& block) {
    // Clearing comes first, so an empty or malformed block leaves an empty description and not the
    // previous script's.
    scriptui_clear(ui);
    if (string_is_empty(block)) return;
    string_scope_t scratch;
    log_print(LOGLEVEL_Verbose, LOGCATEGORY_App, "JSON UI data:\n%s", log_clip(scratch, block));
    jsondoc_t doc;
    json_init(doc);
    if (!json_parse(doc, block)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to load script UI:\n%s", log_clip(scratch, block));
        json_term(doc);
        return;
    }
    const jsonvalue_t* root = json_root(doc);
    if (jsonvalue_type(root) == JSONTYPE_Object) {
        string_copy(ui.name, member_text(root, "name"));
        string_copy(ui.description, member_text(root, "description"));
        ui.autorun = jsonvalue_type(member(root, "autorun")) == JSONTYPE_True;
        const jsonvalue_t* elements = member(root, "ui");
        if (jsonvalue_type(elements) == JSONTYPE_Array)
            for (const jsonvalue_t* e = jsonvalue_next(elements, nullptr); e; e = jsonvalue_next(elements, e))
                if (jsonvalue_type(e) == JSONTYPE_Object) add_element(ui, e);
    }
    // The texts kept in ui are copies, so the document can go.
    json_term(doc);
}

// An integer keeps whatever control was asked for and gets a spin box when there was none. A
// decimal keeps text or list, so "slider" turns into a spin box. The last four named types have
// one fixed control, and the default case allows list or text.
u32 scriptui_settle_kind(u32 type, u32 kind) {
    switch (type) {
    case SCRIPTUITYPE_Integer: return kind == SCRIPTUICONTROL_None ? SCRIPTUICONTROL_SpinBox : kind;
    case SCRIPTUITYPE_Decimal:
        return kind == SCRIPTUICONTROL_Text || kind == SCRIPTUICONTROL_List ? kind : SCRIPTUICONTROL_SpinBox;
    case SCRIPTUITYPE_Boolean: return SCRIPTUICONTROL_Checkbox;
    case SCRIPTUITYPE_Time: return SCRIPTUICONTROL_Time;
    case SCRIPTUITYPE_DateTime: return SCRIPTUICONTROL_DateTime;
    case SCRIPTUITYPE_Action: return SCRIPTUICONTROL_Button;
    default: return kind == SCRIPTUICONTROL_List ? kind : SCRIPTUICONTROL_Text;
    }
}

u32 scriptui_type_of(const string_t& word) {
    // The index is the type value itself, so TYPE_WORDS must follow the order of the SCRIPTUITYPE
    // constants.
    for (u32 i = 0; i < sizeof(TYPE_WORDS) / sizeof(TYPE_WORDS[0]); ++i)
        if (string_eq_cstr(word, TYPE_WORDS[i])) return i;
    return SCRIPTUITYPE_Unknown;
}

u32 scriptui_control_of(const string_t& word) {
    for (u32 i = 0; i < sizeof(CONTROL_WORDS) / sizeof(CONTROL_WORDS[0]); ++i)
        if (string_eq_cstr(word, CONTROL_WORDS[i])) return i;
    return SCRIPTUICONTROL_None;
}

// The whole text must be one integer, apart from surrounding whitespace: " 42 " gives 42, while
// "12x", "4.0" and a lone "+" give 0. A result of 0 therefore does not tell a failure from a real
// zero.
s32 scriptui_text_to_int(const string_t& text) {
    const char* s = string_cstr(text);
    const char* end = s + string_length(text);
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (s < end && space(*s)) ++s;
    while (end > s && space(end[-1])) --end;
    bool negative = false;
    // Takes one sign at most: in "--5" the second one fails the digit test and the result is 0.
    if (s < end && (*s == '+' || *s == '-')) negative = *s++ == '-';
    if (s == end) return 0;
    s64 v = 0;
    for (; s < end; ++s) {
        if (*s < '0' || *s > '9') return 0;
        v = v * 10 + (*s - '0');
        // Checking after each digit keeps v far from 64-bit overflow. The limit is one above
        // INT32_MAX so that the digits of -2147483648 pass; without the minus sign, the final
        // range check turns them into 0.
        if (v > s64(INT32_MAX) + 1) return 0;
    }
    if (negative) v = -v;
    return v < INT32_MIN || v > INT32_MAX ? 0 : s32(v);
}

// %g keeps six significant digits and drops trailing zeros: 0.50 becomes "0.5" and 1234567 becomes
// "1.23457e+06".
void scriptui_decimal_text(string_t& out, double value) { string_format(out, "%g", value); }

s32 scriptui_clamp_int(double value) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value)) return 0;
    if (value <= double(INT32_MIN)) return INT32_MIN;
    if (value >= double(INT32_MAX)) return INT32_MAX;
    // The cast drops the fraction towards zero, so -2.7 gives -2.
    return s32(value);
}

}  // namespace zw
