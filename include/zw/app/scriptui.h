// The parameter description of a user script: the JSON text between the
// script's first two triple quotes, read into plain records (the script's
// name, description, autorun flag and one record per parameter) from which
// the GUI builds its form. The reader needs no widgets and no interpreter.
#pragma once

#include "zw/core/inline/array.h"
#include "zw/core/inline/hashtable.h"
#include "zw/core/string.h"
#include "zw/core/stringarray.h"
#include "zw/core/types.h"

namespace zw {

// The value type of a parameter (member "type"). Unknown (any other word or
// no member) is read as String.
enum scriptuitype : u32 {
    SCRIPTUITYPE_String = 0,
    SCRIPTUITYPE_Integer = 1,
    SCRIPTUITYPE_Decimal = 2,
    SCRIPTUITYPE_Boolean = 3,
    SCRIPTUITYPE_Time = 4,
    SCRIPTUITYPE_DateTime = 5,
    SCRIPTUITYPE_Action = 6,
    SCRIPTUITYPE_Unknown = 7,
};

// The control kind of a parameter (member "ui"); None for any other word or
// no member. The record's kind is the one the type settles.
enum scriptuicontrol : u32 {
    SCRIPTUICONTROL_Text = 0,
    SCRIPTUICONTROL_SpinBox = 1,
    SCRIPTUICONTROL_Slider = 2,
    SCRIPTUICONTROL_Dial = 3,
    SCRIPTUICONTROL_Checkbox = 4,
    SCRIPTUICONTROL_List = 5,
    SCRIPTUICONTROL_Time = 6,
    SCRIPTUICONTROL_DateTime = 7,
    SCRIPTUICONTROL_Button = 8,
    SCRIPTUICONTROL_None = 9,
};

// One numeric member: its JSON type (JSONTYPE_None when absent) and its
// value, 0 when it is not a number; integer saturates at the s64 range.
struct scriptuinumber_t {
    u32 json_type;
    double number;
    s64 integer;
};

// Flags of a parameter record.
constexpr u32 SCRIPTUIPARAM_HasLabel = 1u << 0;
constexpr u32 SCRIPTUIPARAM_HasDescription = 1u << 1;
constexpr u32 SCRIPTUIPARAM_Optional = 1u << 2;   // "enable" given: a check box in the title
constexpr u32 SCRIPTUIPARAM_Enabled = 1u << 3;    // ... checked: "enable" is not false
constexpr u32 SCRIPTUIPARAM_ValueTrue = 1u << 4;  // "value" is the JSON value true
constexpr u32 SCRIPTUIPARAM_HasValue = 1u << 5;
constexpr u32 SCRIPTUIPARAM_HasDecimals = 1u << 6;
constexpr u32 SCRIPTUIPARAM_HasPrefix = 1u << 7;
constexpr u32 SCRIPTUIPARAM_HasSuffix = 1u << 8;
constexpr u32 SCRIPTUIPARAM_HasItems = 1u << 9;

// One element of "ui". Texts are read from JSON strings (another type gives
// an empty text); numbers as scriptuinumber_t says.
struct scriptuiparam_t {
    string_t name;         // not empty, unique within the description
    string_t label;        // "label"
    string_t description;  // "description"
    u32 type;              // scriptuitype, never Unknown
    u32 kind;              // scriptuicontrol, settled by the type
    u32 flags;             // SCRIPTUIPARAM_*
    string_t value_text;   // "value" as a text
    scriptuinumber_t value, min, max, step;
    s32 decimals;  // "decimals", clamped to the s32 range
    string_t prefix, suffix;
    stringarray_t items;  // "items": a text per element, empty for one that is not a string
};

inline const string_t& array_key(const scriptuiparam_t& p) { return p.name; }

struct scriptui_t {
    string_t name;                         // "name"
    string_t description;                  // "description"
    bool autorun;                          // "autorun" is the JSON value true
    array_t<scriptuiparam_t*> parameters;  // in description order
    hashtable_t<scriptuiparam_t*> by_name;
};

void scriptui_init(scriptui_t& ui);
void scriptui_term(scriptui_t& ui);
// Empties the records.
void scriptui_clear(scriptui_t& ui);

// Reads the description block into the records, replacing what they held,
// with the log lines of the form builder: the block (Verbose), a JSON error
// with the block (Error; the script then has no parameters), each parameter
// added (Info) and each repeated name (Warning). Elements without a usable
// name are skipped silently. An empty block or an invalid one gives no
// parameters; a root that is not an object gives nothing either.
void scriptui_parse(scriptui_t& ui, const string_t& block);

// The control kind the type table settles for a type and a given kind.
u32 scriptui_settle_kind(u32 type, u32 kind);
// The type and kind of their exact lower-case words; Unknown and None else.
u32 scriptui_type_of(const string_t& word);
u32 scriptui_control_of(const string_t& word);

// A text as a base-10 integer of 32 bits: 0 when it is not one (signs and
// surrounding white space as Qt's toInt takes them) or does not fit.
s32 scriptui_text_to_int(const string_t& text);
// A decimal value text: the number as printf's "%g" writes it.
void scriptui_decimal_text(string_t& out, double value);
// A number as a 32-bit integer: truncated toward zero, saturated at the
// range, 0 for a NaN.
s32 scriptui_clamp_int(double value);

}  // namespace zw
