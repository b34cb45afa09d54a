// Camera identification: vendor, model and protocol from a DeviceInfo.
#include <cstring>

#include "zw/core/string.h"
#include "zw/mtp/mtp_ag.h"
#include "zw/mtp/mtpdeviceinfo.h"

namespace zw {

namespace {

// A model rule: every named token occurs in the model text's token list.
struct tokenrule_t {
    // Returned by match_rules when the whole row matches. Several rows may carry the same value,
    // one for each name the model is sold under.
    u32 model;
    // Unused trailing entries are null and match_rules skips them, so {"1DX"} tests one token and
    // {"1D", "X"} tests two. A row without a single token would match every text.
    const char* tokens[3];
};

// Rules in the order they are tried; one row per alternative.
const tokenrule_t canon_rules[] = {
    {3, {"1DC"}},
    {3, {"1D", "C"}},
    {5, {"1DX", "II"}},
    {5, {"1D", "X", "II"}},
    {4, {"1DX"}},
    {4, {"1D", "X"}},
    {1, {"1DS", "III"}},
    {0, {"1D", "III"}},
    {2, {"1D", "IV"}},
    {8, {"5D", "III"}},
    {7, {"5D", "II"}},
    {9, {"5D", "IV"}},
    {6, {"5D"}},
    {11, {"5DS", "R"}},
    {10, {"5DS"}},
    {13, {"6D", "II"}},
    {12, {"6D"}},
    {15, {"7D", "II"}},
    {14, {"7D"}},
    {45, {"M6", "II"}},
    {16, {"40D"}},
    {17, {"50D"}},
    {19, {"60DA"}},
    {19, {"60D", "A"}},
    {18, {"60D"}},
    {20, {"70D"}},
    {21, {"77D"}},
    {21, {"9000D"}},
    {22, {"80D"}},
    {23, {"90D"}},
    {24, {"100D"}},
    {24, {"REBEL", "SL1"}},
    {24, {"KISS", "X7"}},
    {26, {"250D"}},
    {26, {"200D", "II"}},
    {26, {"REBEL", "SL3"}},
    {26, {"KISS", "X10"}},
    {25, {"200D"}},
    {25, {"REBEL", "SL2"}},
    {25, {"KISS", "X8"}},
    {27, {"350D"}},
    {27, {"REBEL", "XT"}},
    {27, {"KISS", "N"}},
    {28, {"400D"}},
    {28, {"REBEL", "XTI"}},
    {28, {"KISS", "X"}},
    {29, {"450D"}},
    {29, {"REBEL", "XSI"}},
    {29, {"KISS", "X2"}},
    {30, {"500D"}},
    {30, {"REBEL", "T1I"}},
    {30, {"KISS", "X3"}},
    {31, {"550D"}},
    {31, {"REBEL", "T2I"}},
    {31, {"KISS", "X4"}},
    {32, {"600D"}},
    {32, {"REBEL", "T3I"}},
    {32, {"KISS", "X5"}},
    {33, {"650D"}},
    {33, {"REBEL", "T4I"}},
    {33, {"KISS", "X6I"}},
    {34, {"700D"}},
    {34, {"REBEL", "T5I"}},
    {34, {"KISS", "X7I"}},
    {35, {"750D"}},
    {35, {"REBEL", "T6I"}},
    {35, {"KISS", "X8I"}},
    {36, {"760D"}},
    {36, {"REBEL", "T6S"}},
    {36, {"8000D"}},
    {37, {"800D"}},
    {37, {"REBEL", "T7I"}},
    {37, {"KISS", "X9I"}},
    {38, {"850D"}},
    {38, {"REBEL", "T8I"}},
    {38, {"KISS", "X10I"}},
    {39, {"1000D"}},
    {39, {"REBEL", "XS"}},
    {39, {"KISS", "F"}},
    {40, {"1100D"}},
    {40, {"REBEL", "T3"}},
    {40, {"KISS", "X50"}},
    {41, {"1200D"}},
    {41, {"REBEL", "T5"}},
    {41, {"KISS", "X70"}},
    {42, {"1300D"}},
    {42, {"REBEL", "T6"}},
    {42, {"KISS", "X80"}},
    {43, {"2000D"}},
    {43, {"1500D"}},
    {43, {"REBEL", "T7"}},
    {43, {"KISS", "X90"}},
    {44, {"4000D"}},
    {44, {"3000D"}},
    {44, {"REBEL", "T100"}},
    {51, {"R10"}},
    {52, {"R50"}},
    {50, {"R7"}},
    {49, {"R6"}},
    {48, {"R5"}},
    {47, {"R3"}},
    {54, {"RP"}},
    {53, {"RA"}},
    {46, {"R"}},
};

// Tokens compare whole, so "ILCE-7M4" splits into ILCE and 7M4 and gives 135; the row for plain
// "7" does not catch it.
const tokenrule_t sony_rules[] = {
    {125, {"ILCE", "6000"}}, {126, {"ILCE", "6100"}}, {127, {"ILCE", "6300"}}, {128, {"ILCE", "6400"}},
    {129, {"ILCE", "6500"}}, {130, {"ILCE", "6600"}}, {141, {"ILCE", "7RM5"}}, {140, {"ILCE", "7RM4"}},
    {139, {"ILCE", "7RM3"}}, {144, {"ILCE", "7SM3"}}, {138, {"ILCE", "7RM2"}}, {143, {"ILCE", "7SM2"}},
    {135, {"ILCE", "7M4"}},  {134, {"ILCE", "7M3"}},  {133, {"ILCE", "7M2"}},  {136, {"ILCE", "7C"}},
    {137, {"ILCE", "7R"}},   {142, {"ILCE", "7S"}},   {131, {"ILCE", "1"}},    {132, {"ILCE", "7"}},
    {145, {"ILCE", "9"}},    {147, {"ILME", "FX30"}}, {146, {"ILME", "FX3"}},  {148, {"UMC", "R10C"}},
    {149, {"ZV", "E10"}},
};

// The underscore separates too: "Z 6_2" becomes Z, 6, 2.
const tokenrule_t nikon_rules[] = {
    {118, {"Z", "6", "2"}},
    {120, {"Z", "7", "2"}},
};

// The worst case is one-letter tokens with one separator between each pair: 128 letters and 127
// separators make 255 bytes.
constexpr u32 MAX_TOKENS = 128;  // a 255-byte text has at most 128 tokens

// The token pointers point into text of the same struct, so a copied tokens_t would still refer to
// the buffer of the one it was copied from.
struct tokens_t {
    char text[256];
    const char* token[MAX_TOKENS];
    u32 count;
};

bool is_separator(char c) { return c == ' ' || c == '-' || c == '_' || c == ',' || c == '.' || c == '\t'; }

// Upper-cases the ASCII letters of the text and splits it at the separators,
// dropping empty tokens. Texts longer than the buffer are cut.
void tokenize(const string_t& model, tokens_t& out) {
    // The length is cut to 255 so that the terminator written below still fits into the 256-byte
    // buffer.
    u64 n = string_length(model);
    if (n >= sizeof(out.text)) n = sizeof(out.text) - 1;
    std::memcpy(out.text, string_cstr(model), n);
    out.text[n] = 0;
    out.count = 0;
    char* p = out.text;
    // Upper-casing comes before the split because the rules are written in capitals and has_token
    // compares case-sensitively.
    for (u64 i = 0; i < n; ++i)
        if (p[i] >= 'a' && p[i] <= 'z') p[i] = char(p[i] - 'a' + 'A');
    // Each separator is overwritten with a zero, which ends the token before it; the last token
    // ends at the terminator. "EOS 5D Mark III" becomes EOS, 5D, MARK, III.
    for (u64 i = 0; i < n;) {
        while (i < n && is_separator(p[i])) p[i++] = 0;
        // Trailing separators lead here: they are zeroed, but no token starts after them.
        if (i >= n) break;
        if (out.count < MAX_TOKENS) out.token[out.count++] = p + i;
        while (i < n && !is_separator(p[i])) ++i;
    }
}

// Compares whole tokens, not parts of them: "5D" does not match "5DS", and "II" does not match
// "III".
bool has_token(const tokens_t& t, const char* token) {
    for (u32 i = 0; i < t.count; ++i)
        if (std::strcmp(t.token[i], token) == 0) return true;
    return false;
}

bool has_token_starting(const tokens_t& t, char c) {
    for (u32 i = 0; i < t.count; ++i)
        if (t.token[i][0] == c) return true;
    return false;
}

// The first row whose tokens are all present wins, whatever their order in the text. A row must
// therefore stand before any row that needs only a part of its tokens: with {"5D"} ahead of {"5D",
// "III"}, a 5D Mark III would come out as 6 instead of 8. The model is left untouched when no row
// matches.
template <size_t N>
bool match_rules(const tokenrule_t (&rules)[N], const tokens_t& t, u32& model) {
    for (const tokenrule_t& r : rules) {
        bool all = true;
        for (const char* token : r.tokens)
            if (token && !has_token(t, token)) all = false;
        if (all) {
            model = r.model;
            return true;
        }
    }
    return false;
}

}  // namespace

u32 mtpvendor_identify(const mtpdeviceinfo_t& obj) { return mtpvendor_from_str(obj.manufacturer); }

// Tries the token rules of the vendor first and falls back to the name lookup when the vendor has
// no rules or none match. The tokens are kept for the fallback, which needs them to check
// one-letter names.
u32 mtpmodel_identify(const mtpdeviceinfo_t& obj, u32 vendor) {
    tokens_t t;
    tokenize(obj.model, t);
    u32 model = MTPMODEL_Unknown;
    if (vendor == MTPVENDOR_Canon && match_rules(canon_rules, t, model)) return model;
    if (vendor == MTPVENDOR_Nikon && match_rules(nikon_rules, t, model)) return model;
    if (vendor == MTPVENDOR_Sony && match_rules(sony_rules, t, model)) return model;
    // The name lookup finds a name anywhere in the text, so a one-letter name
    // ("R") would match every text holding that letter ("Canon PowerShot G7 X"):
    // such a model counts only when a token begins with the letter.
    model = mtpmodel_from_str(vendor, obj.model);
    const string_t& name = mtpmodel_to_str(model);
    if (model != MTPMODEL_Unknown && string_length(name) == 1) {
        // The tokens are already upper-cased, so the letter of the name has to be brought to the
        // same case before it is compared.
        char c = string_cstr(name)[0];
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (!has_token_starting(t, c)) return MTPMODEL_Unknown;
    }
    return model;
}

// Sony is the one vendor here with two protocols, so the model has to be identified before this
// call. A vendor without a case of its own runs as Standard.
u32 mtpprotocol_identify(const mtpdeviceinfo_t&, u32 vendor, u32 model) {
    switch (vendor) {
    case MTPVENDOR_Canon: return MTPPROTOCOL_Canon;
    case MTPVENDOR_Fujifilm: return MTPPROTOCOL_Fujifilm;
    case MTPVENDOR_Nikon: return MTPPROTOCOL_Nikon;
    case MTPVENDOR_Sony: return model == MTPMODEL_UMCR10C ? MTPPROTOCOL_SonyUMC : MTPPROTOCOL_SonyAlpha;
    default: return MTPPROTOCOL_Standard;
    }
}

}  // namespace zw
