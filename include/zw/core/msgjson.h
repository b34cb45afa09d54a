// The JSON form of messages, spoken by the programs outside the process (the
// external API, the plug-in link, scripts).
//
// A message is one JSON object. Its first members are the header:
//   "msg_type"    "Request", "Reply" or "Event" ("Unknown" for other values)
//   "msg_id"      the registered message name, "" when the id has none
//   "msg_seq_num", "msg_user_id"   integers
//   "msg_result"  false for a negative reply (Nack), else true
// then one member per field of the root, keyed by the registered field name.
// Numbers do not keep their field type: an integer from 0 to 4294967295
// reads back as U32, any other integer as S64, a number with fraction digits
// (or a fractional value in exponent form) as F32. A string reads back as
// Str (Raw bytes are written as Base64 text), an array of strings as AStr,
// any other array as Array. Readers use the converting getters.
#pragma once

#include "zw/core/json.h"
#include "zw/core/msgbuilder.h"

namespace zw {

// Appends a parsed JSON value as a field of the open container (the JSON form
// of messages); false, with the reason logged, when the value has
// no message form. A failing object or array is closed, holding what was
// appended before the failure.
bool msgbuilder_add_json(msgbuilder_t& obj, u16 field, const jsonvalue_t* value);

// The JSON text of msg written by the locked writer, which has no open block;
// the shared empty string for a null or malformed message or when any field
// cannot be written (a field without a registered name, a field without id
// inside an object). The text stays in the writer until it is unlocked.
const string_t& jsonwriter_write_msg(jsonwriter_t& obj, const msg_t* msg, bool pretty);

// Writes one field node and its subtree into the open block: with field != 0
// as a member of the open object, keyed by the field's registered name; with
// field 0 as an element of the open array. Nested blocks take the open
// block's layout; every block opened here is closed again, also on failure.
bool jsonwriter_write_msgdata(jsonwriter_t& obj, u16 field, const msgdata_t* value);

// Builds a message from a successfully parsed document with the locked
// builder. Members of the root object with registered field names become
// fields; other keys are skipped. Null, with the reason logged, when a field
// has no message form (null, an unknown key inside a nested object, a number
// beyond the 64-bit or float range, nesting beyond the deepest level a
// message may have, a value too large); the caller then abandons the builder
// by unlocking it. The header's endpoints and sessions stay 0.
msg_t* msg_from_json(msgbuilder_t& obj, jsondoc_t& doc);

}  // namespace zw
