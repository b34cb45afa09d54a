// Stand-in until the records' font choice is merged.
#include "zw/app/gui/scene.h"

namespace zw {

// Chooses the scene's five fonts from the font size and the display's pixel ratio and stores them
// in the scene. Size 16 at ratio 2 gives Regular32 for text and Regular48 for large text.
void scene_set_fonts(scene_t& obj, const gpu_t& gpu, u32 fontSize, f32 pixel_ratio) {
    const bool big = pixel_ratio >= 1.5f;
    // Any size other than 16, larger or smaller, takes the smaller set: 20 at ratio 1 gives
    // Regular12.
    const bool normal = fontSize == 16;
    obj.font_text = gpu_font(gpu, big ? (normal ? GPUFONTTYPE_Regular32 : GPUFONTTYPE_Regular24)
                                      : (normal ? GPUFONTTYPE_Regular16 : GPUFONTTYPE_Regular12));
    obj.font_icon = gpu_font(gpu, big ? (normal ? GPUFONTTYPE_Icon32 : GPUFONTTYPE_Icon24)
                                      : (normal ? GPUFONTTYPE_Icon16 : GPUFONTTYPE_Icon12));
    obj.font_large_text = gpu_font(gpu, big ? (normal ? GPUFONTTYPE_Regular48 : GPUFONTTYPE_Regular36)
                                            : (normal ? GPUFONTTYPE_Regular24 : GPUFONTTYPE_Regular18));
    obj.font_large_icon = gpu_font(gpu, big ? (normal ? GPUFONTTYPE_Icon48 : GPUFONTTYPE_Icon36)
                                            : (normal ? GPUFONTTYPE_Icon24 : GPUFONTTYPE_Icon18));
    // The mono font is the same at every size and ratio.
    obj.font_mono = gpu_font(gpu, GPUFONTTYPE_Mono);
}

}  // namespace zw
