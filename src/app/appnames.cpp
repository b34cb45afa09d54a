// Registration of the application's message and field names.
#include "zw/app/app_ag.h"
#include "zw/app/appnames.h"
#include "zw/core/msgnames.h"

namespace zw {

namespace {

using name_fn = const string_t& (*)(u32 value);

// Ids without a name read "Unknown" and stay unregistered; a name already
// registered for its id is not registered again.
void register_messages(u32 first, u32 end, name_fn name) {
    // The range is half-open, so `end` itself is never registered, and `first` equal to `end`
    // registers nothing.
    for (u32 id = first; id < end; ++id) {
        const string_t& text = name(id);
        // Lookup and registration both narrow the id to 16 bits while `name` gets the full value.
        // Ids must therefore stay below 0x10000: 0x10001 would be looked up and stored as 1.
        if (!string_eq_cstr(text, "Unknown") && !string_eq(msg_name(u16(id)), text)) msg_register_name(u16(id), text);
    }
}

void register_fields(u32 first, u32 end, name_fn name) {
    for (u32 id = first; id < end; ++id) {
        const string_t& text = name(id);
        // Fields go through their own pair of lookup and registration calls, so a key enum must be
        // passed here and not to register_messages.
        if (!string_eq_cstr(text, "Unknown") && !string_eq(msg_field_name(u16(id)), text))
            msg_register_field(u16(id), text);
    }
}

}  // namespace

// The enum's Unknown value serves as the excluded end here and in the functions below. A new id
// gets its name registered only if it lies between the first value and Unknown.
void systemmsgkey_register() { register_fields(SYSTEMMSGKEY_ConfigKey, SYSTEMMSGKEY_Unknown, systemmsgkey_name); }
void systemmsg_register() { register_messages(SYSTEMMSG_SetConfig, SYSTEMMSG_Unknown, systemmsg_name); }
void barcodemsgkey_register() {
    register_fields(BARCODEMSGKEY_BarcodeFilename, BARCODEMSGKEY_Unknown, barcodemsgkey_name);
}
void barcodemsg_register() { register_messages(BARCODEMSG_ScanBarcode, BARCODEMSG_Unknown, barcodemsg_name); }
void filemsgkey_register() { register_fields(FILEMSGKEY_Filename, FILEMSGKEY_Unknown, filemsgkey_name); }
void filemsg_register() { register_messages(FILEMSG_LoadFile, FILEMSG_Unknown, filemsg_name); }
void imagemsgkey_register() { register_fields(IMAGEMSGKEY_ImageFilename, IMAGEMSGKEY_Unknown, imagemsgkey_name); }
void imagemsg_register() { register_messages(IMAGEMSG_DecodeImage, IMAGEMSG_Unknown, imagemsg_name); }
void pythonmsgkey_register() { register_fields(PYTHONMSGKEY_Script, PYTHONMSGKEY_Unknown, pythonmsgkey_name); }
void pythonmsg_register() { register_messages(PYTHONMSG_RunScript, PYTHONMSG_Unknown, pythonmsg_name); }

// A new group of names needs its calls added here, or this function will not register it.
void appnames_register() {
    systemmsgkey_register();
    systemmsg_register();
    barcodemsgkey_register();
    barcodemsg_register();
    filemsgkey_register();
    filemsg_register();
    imagemsgkey_register();
    imagemsg_register();
    pythonmsgkey_register();
    pythonmsg_register();
}

}  // namespace zw
