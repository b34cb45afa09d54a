// Script parameters: the values and on/off states the user gave the declared
// parameters of each script, kept across runs in the file
// "<lname>_scriptparameters.json". Keyed "<script file name>|<parameter>",
// sorted byte-wise. Used on the main thread only.
#pragma once

#include "zw/core/filename.h"
#include "zw/core/inline/array.h"
#include "zw/core/string.h"

namespace zw {

struct scriptparameter_t {
    string_t key;
    string_t value;
    bool is_enabled;
};

inline const string_t& array_key(const scriptparameter_t& p) { return p.key; }

struct scriptparameters_t {
    string_t scratch;  // the key being looked up
    array_t<scriptparameter_t*> parameters;
};

void scriptparameters_init(scriptparameters_t& list);
void scriptparameters_term(scriptparameters_t& list);
// The parameter of that key, created (empty value, switched off) at its sorted
// place when missing; null for an empty key or when it cannot be added.
scriptparameter_t* scriptparameters_insert(scriptparameters_t& list, const string_t& key);
void scriptparameters_set(scriptparameters_t& list, const filename_t& script, const string_t& name, bool is_enabled,
                          const string_t& value);
// False, with the outputs untouched, when the parameter was never stored.
bool scriptparameters_get(scriptparameters_t& list, const filename_t& script, const string_t& name, bool& is_enabled,
                          string_t& value);
void scriptparameters_load(scriptparameters_t& list, const string_t& path);
// An empty list deletes the file.
void scriptparameters_save(scriptparameters_t& list, const string_t& path);

}  // namespace zw
