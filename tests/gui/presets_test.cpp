// Applying a camera preset: the property requests the selected cameras' node
// receives, in the preset's order.
#include "gui_fixture.h"
#include "zw/gui/actions.h"
#include "zw/grid/gridmsg.h"

using namespace zw;

namespace {

class ApplyPreset : public apptest::GuiTest {
protected:
    // "type=value" of every SetProperty the peer received since from.
    std::vector<std::string> sent(size_t from) {
        std::vector<std::string> out;
        for (gridtest::Msg& m : sentTo(*peer, GRIDMSG_SetProperty, from)) {
            string_scope_t type, value;
            msgdata_get_str(m.body(), nullptr, CAMERAKEY_CameraPropertyType, type);
            msgdata_get_str(m.body(), nullptr, CAMERAKEY_CameraPropertyValue, value);
            out.push_back(std::string(type.c_str()) + "=" + value.c_str());
        }
        return out;
    }
    camerapreset_t* preset(const char* name) { return presets_add(ctx->presets, string_scope_t(name)); }
};

TEST_F(ApplyPreset, SetsTheSettingsThatAreNotEmptyInPresetOrder) {
    actions().selectCamera(peerCamera("M|X|1"));

    camerapreset_t* some = preset("some");
    string_copy_cstr(some->settings[CAMERAPROPERTYTYPE_Storage], "Card");
    string_copy_cstr(some->settings[CAMERAPROPERTYTYPE_ISO], "400");
    size_t from = peer->sent.size();
    presets_apply(ctx->presets, some, actions());
    EXPECT_EQ(sent(from), (std::vector<std::string>{"ISO=400", "Storage=Card"}));

    // Every setting, values passed on as stored (no check against the camera),
    // White Balance and Colour Temperature before Focus and Drive Mode, and
    // never Program Mode.
    camerapreset_t* all = preset("all");
    for (const presetsetting_t& s : PRESETS_SETTINGS)
        string_copy_cstr(camerapreset_setting(*all, s), (std::string("x ") + s.key).c_str());
    string_copy_cstr(all->settings[CAMERAPROPERTYTYPE_Aperture], "日本 <b>");
    from = peer->sent.size();
    presets_apply(ctx->presets, all, actions());
    EXPECT_EQ(sent(from), (std::vector<std::string>{
                              "Aperture=日本 <b>", "ShutterSpeed=x shutter_speed", "ISO=x iso", "Exposure=x exposure",
                              "Quality=x quality", "MeteringMode=x metering_mode", "WhiteBalance=x white_balance",
                              "ColourTemperature=x colour_temp", "FocusMode=x focus_mode", "DriveMode=x drives_mode",
                              "Storage=x storage", "MirrorLockup=x mirror_lockup", "PixelShiftMode=x pixel_shift"}));

    from = peer->sent.size();
    presets_apply(ctx->presets, nullptr, actions());
    presets_apply(ctx->presets, preset("empty"), actions());
    EXPECT_TRUE(sent(from).empty());
}

}  // namespace
