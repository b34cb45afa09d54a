// The Filmstrip pane: every photo of the display's photo model as one
// horizontal row of tiles in a scrolling region, drawing only the visible
// tiles. Clicking shows a photo, double-clicking one whose file is not on
// this computer (is_saved unset: on a card, here or elsewhere, or on another
// computer's disk) downloads it, right-clicking opens the photo menu.
#include <imgui.h>

#include <QAbstractItemModel>
#include <QPoint>
#include <QWindow>
#include <algorithm>

#include "panes_internal.h"
#include "zw/gui/application.h"
#include "zw/gui/menus/photo.h"
#include "zw/gui/metatypes.h"
#include "zw/gui/scope.h"
#include "zw/app/appcontext.h"
#include "zw/core/debug.h"
#include "zw/grid/grid.h"

namespace zw {

namespace {

// Draws a window of rows from the photo model inside a horizontally scrolling child region, with
// blank items standing in for the tiles to either side so that the scroll range still matches the
// whole model. scene_draw_filmstrip derives the tile size from the pane height, turns the scroll
// position into a row range, and has draw_tile paint each photo or its placeholder. The tile's
// group then answers the hover and click tests. Choosing a photo just records it in
// requested_photo, while downloads and the menu start at once.
gridphoto_t* photo_at(QAbstractItemModel& model, int row) {
    return model.index(row, 0).data(Qt::UserRole).value<gridphoto_t*>();
}

const char* photo_name(const gridphoto_t& photo) {
    return string_cstr(string_is_empty(photo.info.name) ? photo.info.computed_name : photo.info.name);
}

// The card is tested first; a local disk counts as NETWORK when gridphoto_is_local denies it, and
// whatever remains reads DISK.
const char* location_word(const gridphoto_t& photo) {
    if (photo.info.location == PHOTOLOCATION_Camera) return "CARD";
    if (photo.info.location == PHOTOLOCATION_LocalDisk && !gridphoto_is_local(&photo)) return "NETWORK";
    return "DISK";
}

void draw_tooltip(const gridphoto_t& photo) {
    // Pushed before BeginTooltip because a window takes its padding when it begins; the pop after
    // EndTooltip keeps the style stack balanced.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f, 8.0f));
    ImGui::BeginTooltip();
    const photo_t& p = photo.info;
    ImGui::TextUnformatted(photo_name(photo));
    if (p.format != CODECTYPE_Unknown)
        ImGui::Text("%u x %u %s", p.width, p.height, string_cstr(codectype_to_str(p.format)));
    else
        ImGui::Text("%u x %u", p.width, p.height);
    // The exposure values are listed just for saved photos; others say that they are not
    // downloaded.
    if (photo.is_saved) {
        ImGui::TextUnformatted(string_cstr(p.aperture));
        ImGui::TextUnformatted(string_cstr(p.shutter_speed));
        ImGui::Text("ISO %s", string_cstr(p.iso));
        ImGui::TextUnformatted(string_cstr(p.focal_length));
    } else {
        ImGui::TextUnformatted("Not downloaded");
    }
    ImGui::EndTooltip();
    ImGui::PopStyleVar();
}

// Wraps the photo in a selection of one, since grid_download_photos takes a selection. With no
// grid in the context nothing happens.
void download(gridphoto_t* photo) {
    appscope_t scope;
    if (grid_t* grid = appcontext_grid(scope.handle)) {
        gridphotoselection_t selection;
        photoselection_init(selection);
        selection.mode = GRIDSELECTION_Single;
        selection.photo = photo;
        grid_download_photos(*grid, selection);
        photoselection_term(selection);
    }
}

void open_menu(const scenesettings_t& settings, gridphoto_t* photo) {
    if (!settings.photoMenu || !settings.window) return;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // The same change from ImGui pixels to the window's logical coordinates as in the Cameras
    // pane.
    const qreal ratio = settings.window->devicePixelRatio();
    const QPoint local(int(mouse.x / ratio), int(mouse.y / ratio));
    settings.photoMenu->popupForPhoto(photo, settings.window->mapToGlobal(local));
}

// One tile: the photo's texture fitted into it, or the placeholder naming
// where the photo is. The image rectangle, in screen coordinates.
rect_t draw_tile(const scenesettings_t& settings, scene_t& obj, gridphoto_t* photo, f32 tw, f32 th) {
    const f32 fh = ImGui::GetFrameHeight();
    const rect_t tile{0.0f, 0.0f, tw, th};
    const ImVec2 at = ImGui::GetCursorScreenPos();
    rect_t image = zw_RECT_MAKE(at.x, at.y, tw, th);
    // A tile less than one frame height in either direction keeps its place in the layout but
    // draws nothing. This also keeps a zero height away from compute_image_geometry, which divides
    // by it.
    const bool room = tw >= fh && th >= fh;
    gputexture_t* t = nullptr;
    if (room && obj.gpu) {
        gpuphoto_t* gp = gputracker_photo(gpu_tracker(*obj.gpu), photo);
        t = gp ? gpuphoto_texture_for_scene(*gp, settings, tile) : nullptr;
    }
    const bool loaded = t && gputexture_is_loaded(*t);
    imageinfo_t info;
    if (loaded) {
        info = gputexture_header(*t);
        // The header's orientation is replaced by the one to display, because both the fitting and
        // the drawing below read it from info.
        info.orientation = scene_photo_orientation(info, photo, settings);
    } else {
        // Until the texture is loaded, the recorded size gives the placeholder the photo's
        // proportions. If either side is unknown, the tile's own size is used.
        const bool sized = photo->info.width != 0 && photo->info.height != 0;
        info = imageinfo_t{sized ? photo->info.width : u32(tw), sized ? photo->info.height : u32(th), 0,
                           scene_photo_record_orientation(photo, settings)};
    }
    if (room) {
        rect_t lsrect, ssrect, uvrect;
        surface_rect(lsrect, info);
        // The fit is computed with the tile at the origin and then moved to the cursor: an
        // unrotated 6000 x 4000 photo in a 150 x 150 tile becomes 150 x 100, starting 25 down.
        compute_image_geometry(info, lsrect, tile, ssrect, uvrect);
        image = zw_RECT_MAKE(at.x + ssrect.left, at.y + ssrect.top, rect_width(ssrect), rect_height(ssrect));
    }
    // Draw list commands take no layout space, so this item reserves the whole tile and gives the
    // enclosing group its area for the mouse.
    ImGui::Dummy(ImVec2(tw, th));
    if (loaded) {
        scene_draw_image(gputexture_imgui_id(t), image, zw_RECT_MAKE(0.0f, 0.0f, 1.0f, 1.0f), info.orientation,
                         colour_t{1.0f, 1.0f, 1.0f, 1.0f});
    } else if (room) {
        scene_fill_rect(image, scene_style_colour(ImGuiCol_FrameBg));
        ImFont* font = rect_height(image) > 3.0f * fh ? obj.font_large_text : obj.font_text;
        if (font) ImGui::PushFont(font);
        const char* word = location_word(*photo);
        // Measured after PushFont, so that the width belongs to the font in which the word is
        // drawn.
        const f32 w = ImGui::CalcTextSize(word).x + 2.0f * ImGui::GetStyle().FramePadding.x;
        const f32 cx = 0.5f * (image.left + image.right), cy = 0.5f * (image.top + image.bottom);
        scene_draw_text(word, rect_t{cx - 0.5f * w, cy - 0.5f * fh, cx + 0.5f * w, cy + 0.5f * fh},
                        scene_style_colour(ImGuiCol_TextDisabled));
        if (font) ImGui::PopFont();
    }
    return image;
}

}  // namespace

void scene_draw_filmstrip(scene_t& obj, const scenesettings_t& settings, scenelayout_t&) {
    QAbstractItemModel* model = settings.photoModel;
    if (!model) return;
    const int n = model->rowCount();
    ImGui::BeginChild("scrolling", ImVec2(0.0f, 0.0f), true,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysHorizontalScrollbar);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const f32 w = avail.x, h = avail.y;
    f32 tw = h;
    // At a height of 100, a strip without portraits gets tiles 150 wide, one without landscapes
    // about 67, and a mixed one square tiles of 100, which fit both.
    if (obj.portrait_count == 0)
        tw = 1.5f * h;
    else if (obj.landscape_count == 0)
        tw = 2.0f * h / 3.0f;
    const f32 th = h;
    const f32 s = ImGui::GetStyle().ItemSpacing.x;
    const f32 stride = tw + s;

    // There is one gap fewer than tiles: ten tiles of 150 with a spacing of 8 take 1572.
    const f32 content = n > 0 ? tw * f32(n) + f32(n - 1) * s : 0.0f;
    const f32 scroll = ImGui::GetScrollX();
    const f32 maxscroll = std::max(0.0f, std::max(content, w) - w);
    // With a stride of 158, a scroll of 500 starts at row 3. A pane 600 wide then gives int(3.80 +
    // 2) = 5 tiles, rows 3 to 7; the extra 2 covers tiles cut off at the two ends.
    const int first = stride > 0.0f ? std::min(n, int(scroll / stride)) : 0;
    const int last = stride > 0.0f ? std::min(n, int(w / stride + 2.0f) + first) : 0;

    // A request to scroll takes precedence over the wheel. The search covers the whole model, as
    // the photo may lie outside the visible rows; if it is not found, the scroll position stays.
    if (obj.scroll_to_photo) {
        for (int row = 0; row < n; ++row) {
            if (photo_at(*model, row) != obj.photo) continue;
            obj.current_row = model->index(row, 0);
            // Tiles lie at the stride, spacing included.
            ImGui::SetScrollX(std::min(maxscroll, std::max(0.0f, tw * 0.5f + f32(row) * stride - w * 0.5f)));
            break;
        }
    } else if (ImGui::IsWindowHovered() && ImGui::GetIO().MouseWheel != 0.0f) {
        // One wheel step moves the strip by 0.3 of a tile, 45 pixels at a width of 150, and a
        // positive step moves it to the left.
        ImGui::SetScrollX(std::min(maxscroll, scroll - 0.3f * ImGui::GetIO().MouseWheel * tw));
    }

    const f32 fh = ImGui::GetFrameHeight();
    bool same_line = false;
    if (first > 0) {
        // Holds the place of the skipped tiles. Three of them take 3 * 150 + 2 * 8 = 466, and the
        // spacing added by SameLine puts row 3 at 474, three strides in.
        ImGui::Dummy(ImVec2(f32(first) * tw + f32(first - 1) * s, th));
        same_line = true;
    }
    for (int i = first; i < last; ++i) {
        gridphoto_t* photo = photo_at(*model, i);
        if (!photo) continue;
        if (same_line) ImGui::SameLine();
        same_line = true;
        ImGui::BeginGroup();
        const rect_t image = draw_tile(settings, obj, photo, tw, th);
        ImGui::EndGroup();

        // Later assignments win, so the colour goes from plain through current and hovered to
        // clicked.
        colour_t c = scene_style_colour(ImGuiCol_FrameBg);
        if (photo == obj.photo) {
            obj.current_row = model->index(i, 0);
            c = scene_style_colour(ImGuiCol_ButtonActive);
        }
        if (ImGui::IsItemHovered()) {
            draw_tooltip(*photo);
            c = scene_style_colour(ImGuiCol_ButtonHovered);
        }
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
            // This only asks for the photo; obj.photo is left as it is here.
            obj.requested_photo = photo;
            // The second press of a double click counts as a click too, so the photo is requested
            // again and the download starts on that press.
            if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && photo->info.is_image && !photo->is_saved)
                download(photo);
            c = scene_style_colour(ImGuiCol_ButtonActive);
        } else if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) {
            open_menu(settings, photo);
        }
        // The label carries the state colour on a picture tall enough for it; a smaller one shows
        // that colour as a frame 3 pixels thick.
        if (rect_height(image) > 3.0f * fh)
            scene_bottom_label(photo_name(*photo), image, c);
        else
            scene_draw_rect(image, c, 3.0f);
    }
    // Fills in the width of the rows after the visible ones, so the region keeps its full scroll
    // range: with rows 8 and 9 left, 2 * 150 + 8 = 308.
    if (last < n) {
        if (same_line) ImGui::SameLine();
        ImGui::Dummy(ImVec2(f32(n - last) * tw + f32(n - last - 1) * s, th));
    }
    ImGui::EndChild();
}

}  // namespace zw
