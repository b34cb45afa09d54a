// JSON documents: a parsed text kept as a flat array of value nodes linked by
// indices, with accessors that accept a missing value. The streaming writer
// is in jsonwriter.h, included here.
#pragma once

#include "zw/core/buffer.h"
#include "zw/core/core_ag.h"
#include "zw/core/inline/array.h"
#include "zw/core/jsonwriter.h"
#include "zw/core/string.h"
#include "zw/core/types.h"

namespace zw {

// The kind of a node. jsonvalue_type() answers JSONTYPE_None for a missing value.
enum jsontype : u32 {
    JSONTYPE_String = 0,
    JSONTYPE_Number = 1,
    JSONTYPE_Object = 2,
    JSONTYPE_Array = 3,
    JSONTYPE_True = 4,
    JSONTYPE_False = 5,
    JSONTYPE_Null = 6,
    JSONTYPE_None = 7,
};

struct jsondoc_t;

struct jsonvalue_t {
    u32 type;             // jsontype
    string_t key;         // member name inside an object; references document text
    string_t text;        // text of a String node, escapes resolved; references document text
    jsondoc_t* document;  // the owning document
    s32 next;             // index of the next sibling, -1 for none
    s32 first_child;      // index of the first member or element, -1 for none
    u64 count;            // number of elements of an Array
    s64 integer_part;     // digits before the point, scaled by the leading zeros of the fraction
    s64 fraction;         // digits after the point as one integer, with the sign of the text
    s64 exponent;         // decimal exponent
};

struct jsondoc_t {
    u64 root;                    // index of the root node (0 once parsed)
    u64 cursor;                  // byte offset while parsing
    u64 end;                     // after a parse: where the root value and the white space after it end
                                 // (in the text as read: a text that is not UTF-8 is read repaired)
    char* text_ptr;              // the writable text copy while parsing
    buffer_t text;               // private copy of the parsed text, NUL included
    array_t<jsonvalue_t> nodes;  // in document order; the root is node 0
    array_t<string_t> strings;   // texts that could not stay in place (escaped strings, bare keys)
};

// Deepest nesting of objects and arrays the parser accepts.
constexpr u32 JSON_MAX_DEPTH = 1000;

void json_init(jsondoc_t& doc);
void json_term(jsondoc_t& doc);
// A text that is no JSON is reported at fail_level: a caller that reports
// refused texts itself passes a level that is normally not written.
bool json_parse(jsondoc_t& doc, const string_t& text, u32 fail_level = LOGLEVEL_Error);
jsonvalue_t* json_root(jsondoc_t& doc);

u32 jsonvalue_type(const jsonvalue_t* value);
const string_t& jsonvalue_key(const jsonvalue_t* value);
const string_t& jsonvalue_str(const jsonvalue_t* value);
s64 jsonvalue_int(const jsonvalue_t* value);
float jsonvalue_double(const jsonvalue_t* value);
// The number in double precision, before the narrowing of jsonvalue_double
// (0 for anything that is not a number).
double jsonvalue_number_f64(const jsonvalue_t* value);
bool jsonvalue_bool(const jsonvalue_t* value);
void jsonvalue_base64(const jsonvalue_t* value, buffer_t& out);
u64 jsonvalue_size(const jsonvalue_t* value);
jsonvalue_t* jsonvalue_at(const jsonvalue_t* value, u64 n);
jsonvalue_t* jsonvalue_next(const jsonvalue_t* value, const jsonvalue_t* previous);
jsonvalue_t* jsonvalue_find(const jsonvalue_t* value, const string_t& key);
bool jsonvalue_has(const jsonvalue_t* value, const string_t& key);

}  // namespace zw
