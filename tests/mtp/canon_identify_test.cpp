// What the model a Canon DeviceInfo is taken for changes in a running
// session: the GetPartialObject chunk and the live-view rule. Texts that only
// hold the letter r somewhere are no EOS R.
#include "canon_fixture.h"

using namespace zw;
using namespace zwtest;

namespace {

struct ModelRun {
    const char* model;
    u32 id;
    u64 chunk;
    bool on_at_1;   // live view counts as on with EVFOutputDevice 1
    u32 off_value;  // EVFOutputDevice written to switch live view off
};

void PrintTo(const ModelRun& r, std::ostream* os) { *os << r.model; }

class CanonModelRun : public CanonTest, public ::testing::WithParamInterface<ModelRun> {};

}  // namespace

TEST_P(CanonModelRun, ChunkSizeAndLiveViewRuleFollowTheModel) {
    const ModelRun& r = GetParam();
    use(canon_fixture(r.model));
    canon.props[0xD1B0] = canon_prop(0xD1B0, 1, {0, 1, 2});
    ASSERT_TRUE(connect());
    EXPECT_EQ(device.model, r.id);
    EXPECT_EQ(device.partial_object_size, r.chunk);
    poll(true);
    EXPECT_EQ(device.camera.liveview.is_enabled, r.on_at_1);

    stream({canon_propvalue(0xD1B0, 2)});
    poll();
    poll(true);
    EXPECT_TRUE(device.camera.liveview.is_enabled);
    const size_t before = ptppeer_mark(peer);
    EXPECT_TRUE(mtpdevice_enable_liveview(device, false));
    EXPECT_EQ(writes(0xD1B0, before), std::vector<uint32_t>{r.off_value});
}

INSTANTIATE_TEST_SUITE_P(Models, CanonModelRun,
                         ::testing::Values(ModelRun{"Canon PowerShot G7 X", 150, 31457280, true, 0},
                                           ModelRun{"Canon EOS M50 Mark II", 150, 31457280, true, 0},
                                           ModelRun{"Canon EOS R", 46, 1048576, false, 1},
                                           ModelRun{"Canon EOS R8", 46, 1048576, false, 1}));
