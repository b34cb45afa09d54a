// Reading and writing photo metadata through Exiv2. Exiv2 reports errors by
// throwing; every call catches them here and reports false.
#include <exiv2/exiv2.hpp>

#include <cctype>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "zw/core/log.h"
#include "zw/image/exif.h"
#include "zw/image/imagecodec.h"

// Exiv2 0.27 hands images out as std::auto_ptr.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zw {

namespace {

// Reads photo metadata into an exif_t and writes a text back into a photo's bytes. For reading,
// native EXIF is converted to XMP names and merged with the file's XMP, so that one table of paths
// decides what store keeps. For writing, a copy of the photo is changed in memory and replaces the
// caller's buffer after the whole update has worked. Both public calls hold an imagecodec_t for
// their duration and turn exceptions into false. The mutex below is shared by the XMP parser's
// calls through xmp_lock.
std::mutex g_xmp_mutex;

// The parser asks for locking and unlocking in separate calls, so a scoped guard cannot be used.
// data is the mutex handed over in exif_toolkit_start.
void xmp_lock(void* data, bool lock) {
    auto* m = static_cast<std::mutex*>(data);
    if (lock) {
        m->lock();
    } else {
        m->unlock();
    }
}

// Drops trailing line ends from the message and logs it as verbose whatever level Exiv2 gave it.
// The text is passed as an argument, so a percent sign in it is harmless.
void exiv2_message(int, const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    log_print(LOGLEVEL_Verbose, LOGCATEGORY_Image, "Exiv2: %s", s.c_str());
}

// Leading decimal digits as u32; none, or more than 32 bits, give false.
bool leading_u32(const std::string& s, u32& out) {
    // v is at most 32 bits before each step, so the multiplication cannot overflow 64 bits. "300
    // px" gives 300, while "4294967296" is refused at its last digit.
    u64 v = 0;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + u64(s[i] - '0');
        if (v > 0xFFFFFFFFull) return false;
    }
    if (i == 0) return false;
    out = u32(v);
    return true;
}

struct property_t {
    const char* path;
    u32 field;
};

// Paths have the form read_metadata builds, group and tag with a colon between. Array items carry
// an index from 1, so of several ISO ratings the first is kept.
constexpr property_t PROPERTIES[] = {
    {"exif:PixelXDimension", EXIFFIELD_Width},   {"exif:PixelYDimension", EXIFFIELD_Height},
    {"tiff:Orientation", EXIFFIELD_Orientation}, {"exif:DateTimeOriginal", EXIFFIELD_DateCaptured},
    {"exif:FNumber", EXIFFIELD_Aperture},        {"exif:ExposureTime", EXIFFIELD_ShutterSpeed},
    {"exif:ISOSpeedRatings[1]", EXIFFIELD_ISO},  {"exif:FocalLength", EXIFFIELD_FocalLength},
    {"exif:UserComment", EXIFFIELD_Barcode},
};

// Stores one property when its path is one of the table's.
bool store(exif_t& exif, const std::string& path, const std::string& text) {
    u32 field = EXIFFIELD_Unknown;
    for (const property_t& p : PROPERTIES)
        if (path == p.path) field = p.field;
    // A path outside the table is no error; returning false would make read_metadata give up on
    // the whole file.
    if (field == EXIFFIELD_Unknown) return true;
    exifdata_t d;
    exifdata_init(d);
    d.field = field;
    string_set_std(d.name, path);
    u32 n = 0;
    switch (field) {
    case EXIFFIELD_Width:
        // Unreadable text counts as 0, and the item is still added to data with the value "0".
        exif.width = leading_u32(text, n) ? n : 0;
        string_format(d.value, "%u", exif.width);
        break;
    case EXIFFIELD_Height:
        exif.height = leading_u32(text, n) ? n : 0;
        string_format(d.value, "%u", exif.height);
        break;
    case EXIFFIELD_Orientation:
        // The file holds a TIFF number, so "6" becomes ORIENTATION_Rotate90, and the item shows
        // the orientation's name instead of the digit.
        exif.orientation = leading_u32(text, n) ? exif_orientation_from_tiff(n) : ORIENTATION_Unknown;
        string_copy(d.value, orientation_to_str(exif.orientation));
        break;
    case EXIFFIELD_DateCaptured:
        string_set_std(d.value, text);
        string_copy(exif.date_captured, d.value);
        break;
    case EXIFFIELD_Aperture:
        exif_format_number(d.value, text.c_str());
        string_copy(exif.aperture, d.value);
        break;
    case EXIFFIELD_ShutterSpeed:
        exif_format_fraction(d.value, text.c_str());
        string_copy(exif.shutter_speed, d.value);
        break;
    case EXIFFIELD_ISO: {
        std::string digits;
        for (char c : text)
            if (c >= '0' && c <= '9') digits += c;
        string_set_std(d.value, digits);
        string_copy(exif.iso, d.value);
        break;
    }
    case EXIFFIELD_FocalLength:
        exif_format_number(d.value, text.c_str());
        string_copy(exif.focal_length, d.value);
        break;
    case EXIFFIELD_Barcode:
        string_set_std(d.value, text);
        string_copy(exif.barcode, d.value);
        break;
    default: break;
    }
    // Once appended, the item's strings belong to the array and exif_clear releases them. If
    // appending fails they are still owned here and must be freed.
    if (!array_append(exif.data, d)) {
        exifdata_term(d);
        return false;
    }
    return true;
}

// The capture time from the native EXIF, in XMP form
// ("2024-01-31T12:00:00", then ".subseconds" and the offset when present).
std::string native_date(const Exiv2::ExifData& exif) {
    auto text = [&](const char* key) {
        auto it = exif.findKey(Exiv2::ExifKey(key));
        return it == exif.end() ? std::string() : it->toString();
    };
    // EXIF dates may be padded with spaces or NULs, which would otherwise end up in the text.
    std::string dt = text("Exif.Photo.DateTimeOriginal");
    while (!dt.empty() && (dt.back() == ' ' || dt.back() == '\0')) dt.pop_back();
    // The length test comes first so the fixed positions exist. An empty result lets the XMP date
    // stand. "2024:01:31 12:00:00" passes and becomes "2024-01-31T12:00:00".
    if (dt.size() < 19 || dt[4] != ':' || dt[7] != ':' || dt[10] != ' ') return {};
    std::string out = dt.substr(0, 4) + "-" + dt.substr(5, 2) + "-" + dt.substr(8, 2) + "T" + dt.substr(11, 8);
    const std::string sub = text("Exif.Photo.SubSecTimeOriginal");
    if (!sub.empty() && sub.find_first_not_of("0123456789") == std::string::npos) out += "." + sub;
    const std::string offset = text("Exif.Photo.OffsetTimeOriginal");
    // Six characters is the form "+02:00"; an offset of another length is left out, and the date
    // is kept without it.
    if (offset.size() == 6 && (offset[0] == '+' || offset[0] == '-')) out += offset;
    return out;
}

bool read_metadata(exif_t& exif, const u8* bytes, u64 size) {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(bytes, long(size));
    if (!image.get()) return false;
    image->readMetadata();
    const Exiv2::ExifData& native = image->exifData();
    if (native.empty() && image->xmpData().empty()) return false;
    // Works on a copy because the conversion adds the native entries to it.
    Exiv2::XmpData xmp = image->xmpData();
    Exiv2::copyExifToXmp(native, xmp);
    const std::string date = native_date(native);
    for (const Exiv2::Xmpdatum& d : xmp) {
        const std::string path = d.groupName() + ":" + d.tagName();
        const Exiv2::TypeId type = d.typeId();
        if (type == Exiv2::langAlt) {
            const auto& alt = static_cast<const Exiv2::LangAltValue&>(d.value());
            // Of the language variants the default one is taken; a property without it is skipped,
            // not treated as a failure.
            auto it = alt.value_.find("x-default");
            if (it != alt.value_.end() && !store(exif, path, it->second)) return false;
        } else if (type == Exiv2::xmpSeq || type == Exiv2::xmpBag || type == Exiv2::xmpAlt) {
            // Exiv2 counts items from 0 and XMP paths from 1, so item 0 of the ISO list becomes
            // "exif:ISOSpeedRatings[1]".
            for (long i = 0; i < d.count(); ++i)
                if (!store(exif, path + "[" + std::to_string(i + 1) + "]", d.toString(i))) return false;
        } else if (path == "exif:DateTimeOriginal" && !date.empty()) {
            continue;  // the native value wins
        } else if (!store(exif, path, d.toString())) {
            return false;
        }
    }
    // Stored after the loop, which skipped the XMP date, so the record does not get two capture
    // times.
    if (!date.empty() && !store(exif, "exif:DateTimeOriginal", date)) return false;
    return true;
}

bool is_ascii(const std::string& s) {
    // Goes through unsigned char because plain char may be signed, and bytes from 0x80 up would
    // then compare as negative.
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// One warning per file type and run.
void warn_read_only(const std::string& mime) {
    static std::mutex m;
    static std::set<std::string> seen;
    std::lock_guard<std::mutex> lock(m);
    // insert reports true the first time a type is seen; the lock keeps threads from changing the
    // set together.
    if (seen.insert(mime).second)
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Image, "cannot write metadata into %s files", mime.c_str());
}

bool write_metadata(std::vector<u8>& bytes, const std::string& text, bool also_copyright) {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(bytes.data(), long(bytes.size()));
    if (!image.get()) return false;
    image->readMetadata();
    // A photo with neither EXIF nor XMP is refused rather than given its first metadata.
    if (image->exifData().empty() && image->xmpData().empty()) return false;
    if (!(Exiv2::ImageFactory::checkMode(image->imageType(), Exiv2::mdXmp) & Exiv2::amWrite)) {
        warn_read_only(image->mimeType());
        return false;
    }
    Exiv2::LangAltValue comment;
    // Uses the default language entry, the one read_metadata looks up for this kind of value.
    comment.value_["x-default"] = text;
    image->xmpData()["Xmp.exif.UserComment"].setValue(&comment);
    // XMP support is required above, but EXIF is optional: a format that cannot write it still
    // gets the XMP text. The charset prefix tells Exiv2 how to encode the comment.
    if (Exiv2::ImageFactory::checkMode(image->imageType(), Exiv2::mdExif) & Exiv2::amWrite)
        image->exifData()["Exif.Photo.UserComment"] =
            std::string(is_ascii(text) ? "charset=Ascii " : "charset=Unicode ") + text;
    if (also_copyright) {
        const Exiv2::XmpTextValue copyright(text);
        image->xmpData()["Xmp.tiff.Copyright"].setValue(&copyright);
    }
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    // The update may change the file's size, so the result is read back from the image's own
    // storage. Opening it again puts the position at the start.
    if (io.open() != 0) return false;
    const long n = long(io.size());
    Exiv2::DataBuf out = io.read(n);
    io.close();
    // A short or empty read returns before bytes is touched.
    if (out.size_ != n || n <= 0) return false;
    bytes.assign(out.pData_, out.pData_ + out.size_);
    return true;
}

}  // namespace

// Runs the setup once per process, even with several threads calling, and later calls return the
// first outcome. A failed start is not tried again.
bool exif_toolkit_start() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        Exiv2::LogMsg::setHandler(exiv2_message);
        started = Exiv2::XmpParser::initialize(xmp_lock, &g_xmp_mutex);
        // Exiv2 leaves BMFF files such as CR3 unread unless this is switched on.
        Exiv2::enableBMFF(true);
    });
    return started;
}

bool exif_read(exif_t& exif, const buffer_t& buffer) {
    exif_clear(exif);
    if (buffer_is_empty(buffer)) return false;
    imagecodec_t* codec = nullptr;
    imagecodec_init(codec);  // keeps the toolkit up for the call
    if (!codec) return false;
    bool ok = false;
    try {
        // Read in place: Exiv2 does not write while reading.
        ok = read_metadata(exif, buffer_ptr(buffer), buffer_num_bytes(buffer));
    } catch (const Exiv2::AnyError&) {
        ok = false;
    } catch (const std::exception&) {
        ok = false;
    }
    // A failure may come after some properties were stored, so the partial record is dropped.
    // has_data is set afterwards because clearing resets it.
    if (!ok) exif_clear(exif);
    exif.has_data = ok;
    imagecodec_term(codec);
    return ok;
}

bool exif_write_photo(buffer_t& buffer, const string_t& text, bool also_copyright) {
    if (buffer_is_empty(buffer)) return false;
    imagecodec_t* codec = nullptr;
    imagecodec_init(codec);
    if (!codec) return false;
    bool ok = false;
    try {
        // A private copy: Exiv2 may rewrite its input in place, and the
        // photo's bytes are shared with other holders.
        std::vector<u8> bytes(buffer_ptr(buffer), buffer_ptr(buffer) + buffer_num_bytes(buffer));
        // Built from pointer and length, so a NUL inside the text does not cut it short.
        const std::string value(string_cstr(text), string_length(text));
        // The buffer is replaced after the update has succeeded; if write_metadata fails or
        // throws, the photo keeps its old bytes.
        ok = write_metadata(bytes, value, also_copyright) && buffer_set(buffer, bytes.data(), bytes.size());
    } catch (const Exiv2::AnyError&) {
        ok = false;
    } catch (const std::exception&) {
        ok = false;
    }
    imagecodec_term(codec);
    return ok;
}

}  // namespace zw
