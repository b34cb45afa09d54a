// The record models of the GUI, each figure beside a reference measured in
// the same run:
// - cells: every cell of 200 cameras x 30 columns in the display,
//   decoration, alignment and record roles through the camera model, beside
//   the same cells read from a QStandardItemModel filled once with them;
// - filtering: re-filtering 20,000 photos by a photo proxy with hidden photos
//   off, beside a plain QSortFilterProxyModel that accepts every row (and,
//   for scale, the source model's reads of the record role alone and the
//   records' hidden flags read straight from the grid);
// - live view: 200 cameras each reporting a new live-view frame (a whole-row
//   refresh) with a visible table over a camera proxy; updates per second.
// Offscreen, logging silenced.
#include <benchmark/benchmark.h>

#include <QStandardItemModel>
#include <QTableView>
#include <chrono>
#include <cstdlib>
#include <string>

#include "bench_app.h"
#include "zw/gui/icons.h"
#include "zw/gui/application.h"
#include "zw/gui/models/camera_table.h"
#include "zw/gui/models/filters.h"
#include "zw/gui/models/photo_table.h"
#include "zw/core/log.h"

using namespace zw;

namespace {

constexpr int kCameras = 200;
constexpr int kColumns = 30;
constexpr int kPhotos = 20000;
constexpr int kRoles[] = {Qt::DisplayRole, Qt::DecorationRole, Qt::TextAlignmentRole, 256};

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point begin) {
    return std::chrono::duration<double>(clock_type::now() - begin).count();
}

// The GUI application object in logic.gui, with its icons, over a started
// application context; the records are made by each benchmark.
struct guibench_t {
    benchapp::app_t a;
    GUIApplication* app = nullptr;

    bool start() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (!benchapp::start(a, "pelloro")) return false;
        for (u32 c = 0; c <= LOGCATEGORY_Unknown; ++c) log_set_levels(0xFF, c, false);
        static int argc = 1;
        static char arg0[] = "pelloro";
        static char* argv[] = {arg0, nullptr};
        app = new GUIApplication(argc, argv);
        a.ctx->logic.gui = zw::gui_hooks(app);
        icons_load(zw::gui_icons());
        return true;
    }

    void stop() {
        icons_unload(zw::gui_icons());
        a.ctx->logic.gui = nullptr;
        delete app;
        benchapp::stop(a);
    }

    grid_t& grid() { return a.ctx->grid; }

    // Connected cameras with every cell filled.
    void add_cameras() {
        for (int i = 0; i < kCameras; ++i) {
            const std::string key = "Nikon|D5300|BENCH_" + std::to_string(i);
            gridcamera_t* c = grid_find_camera(grid(), string_scope_t(key.c_str()), true);
            camera_t& cam = c->camera;
            cam.status = CAMERASTATUS_Ready;
            string_copy_cstr(cam.make, "Nikon");
            string_copy_cstr(cam.model, "D5300");
            string_copy_cstr(cam.serial, key.c_str() + 12);
            camerametadatarecord_set_name(cam.metadata, string_scope_t(("Camera " + std::to_string(i)).c_str()));
            camerametadatarecord_set_group(cam.metadata, string_scope_t(i % 2 ? "Left" : "Right"));
            string_copy_cstr(c->power_text, "85 %");
            cam.download_rate = 12.5f;
            cam.batch_num = u32(i);
            cam.num_cards = 2;
            for (u32 t = 0; t < CAMERA_NUM_PROPERTIES; ++t)
                string_copy_cstr(cam.properties[t].value, ("p" + std::to_string(t)).c_str());
            gridnode_add_camera(*grid_local_node(grid()), c);
        }
    }
};

// One pass over every cell in the four roles; the sum keeps the reads.
qsizetype read_cells(const QAbstractItemModel& model) {
    qsizetype sum = 0;
    for (int r = 0; r < kCameras; ++r)
        for (int c = 0; c < kColumns; ++c) {
            const QModelIndex index = model.index(r, c);
            for (int role : kRoles) sum += model.data(index, role).isValid();
        }
    return sum;
}

void BM_CameraCellsBesideCopyingModel(benchmark::State& state) {
    guibench_t b;
    if (!b.start()) {
        state.SkipWithError("no temporary HOME");
        return;
    }
    b.add_cameras();
    double model_s = 0, reference_s = 0;
    {
        CameraTableModel model(b.grid(), b.app, nullptr);
        // The copying model: the same cells in the same roles, filled once.
        QStandardItemModel reference(kCameras, kColumns);
        for (int r = 0; r < kCameras; ++r)
            for (int c = 0; c < kColumns; ++c) {
                auto* item = new QStandardItem;
                for (int role : kRoles) item->setData(model.data(model.index(r, c), role), role);
                reference.setItem(r, c, item);
            }
        for (auto _ : state) {
            model_s = bench_seconds_per_pass([&] { benchmark::DoNotOptimize(read_cells(model)); });
            reference_s = bench_seconds_per_pass([&] { benchmark::DoNotOptimize(read_cells(reference)); });
        }
    }
    b.stop();
    const double cells = double(kCameras * kColumns);
    state.counters["model_ns_per_cell"] = 1e9 * model_s / cells;
    state.counters["reference_ns_per_cell"] = 1e9 * reference_s / cells;
    state.counters["model_per_reference"] = reference_s > 0 ? model_s / reference_s : 0.0;  // goal <= 4
}
BENCHMARK(BM_CameraCellsBesideCopyingModel)->Iterations(1)->Unit(benchmark::kMillisecond);

// A proxy that accepts every row, its re-filter reachable.
class PlainProxy : public QSortFilterProxyModel {
public:
    void refilter() { invalidateFilter(); }
};

void BM_PhotoFilterBesidePlainProxy(benchmark::State& state) {
    guibench_t b;
    if (!b.start()) {
        state.SkipWithError("no temporary HOME");
        return;
    }
    for (int i = 0; i < kPhotos; ++i) {
        const std::string key = "bench-photo-" + std::to_string(i);
        gridphoto_t* p = grid_find_photo(b.grid(), string_scope_t(key.c_str()), true);
        p->info.location = PHOTOLOCATION_LocalDisk;
        p->info.is_image = true;
        p->info.is_hidden = i % 10 == 0;
        p->is_saved = true;
    }
    double filter_s = 0, plain_s = 0, reads_s = 0, touch_s = 0;
    int shown = 0;
    {
        PhotoTableModel model(b.grid(), b.app, nullptr);
        FilteredPhotoModel filtered(nullptr, nullptr);
        filtered.setSourceModel(&model);
        filtered.showHidden(false);
        shown = filtered.rowCount();  // builds the mapping the re-filters renew
        PlainProxy plain;
        plain.setSourceModel(&model);
        benchmark::DoNotOptimize(plain.rowCount());
        for (auto _ : state) {
            filter_s = bench_seconds_per_pass([&] { filtered.showHidden(false); });
            plain_s = bench_seconds_per_pass([&] { plain.refilter(); });
            reads_s = bench_seconds_per_pass([&] {
                for (int r = 0; r < kPhotos; ++r) benchmark::DoNotOptimize(model.index(r, 0).data(256));
            });
            touch_s = bench_seconds_per_pass([&] {
                int hidden = 0;
                for (const gridphoto_t* p : grid_photos(b.grid())) hidden += p->info.is_hidden;
                benchmark::DoNotOptimize(hidden);
            });
        }
    }
    b.stop();
    state.counters["rows_shown"] = shown;
    state.counters["filter_ms"] = 1e3 * filter_s;
    state.counters["plain_ms"] = 1e3 * plain_s;
    // The source model's own reads of role 256, one per row, as the proxy
    // makes them: the share of the re-filter that lies outside the proxy.
    state.counters["source_reads_ms"] = 1e3 * reads_s;
    state.counters["source_reads_per_plain"] = plain_s > 0 ? reads_s / plain_s : 0.0;
    // The hidden flag of every photo read straight from the grid, in row
    // order: the least any filter that looks at the records pays per pass.
    state.counters["record_touch_ms"] = 1e3 * touch_s;
    state.counters["plain_plus_touch_per_plain"] = plain_s > 0 ? (plain_s + touch_s) / plain_s : 0.0;
    state.counters["filter_per_plain"] = plain_s > 0 ? filter_s / plain_s : 0.0;  // goal <= 3
}
BENCHMARK(BM_PhotoFilterBesidePlainProxy)->Iterations(1)->Unit(benchmark::kMillisecond);

// Rounds of one live-view frame per camera through the grid's listener, the
// visible table repainting after each round, for about 2 s.
void BM_LiveviewUpdatesWithVisibleTable(benchmark::State& state) {
    guibench_t b;
    if (!b.start()) {
        state.SkipWithError("no temporary HOME");
        return;
    }
    b.add_cameras();
    double per_second = 0;
    {
        CameraTableModel model(b.grid(), b.app, nullptr);
        FilteredCameraModel proxy(nullptr, nullptr);
        proxy.setSourceModel(&model);
        QTableView view;
        view.setModel(&proxy);
        view.resize(1600, 900);
        view.show();
        QCoreApplication::processEvents();
        array_t<gridcamera_t*>& cameras = grid_cameras(b.grid());
        for (auto _ : state) {
            long updates = 0;
            const auto begin = clock_type::now();
            do {
                for (gridcamera_t* c : cameras)
                    grid_camera_updated(b.grid(), c, CAMERAUPDATEFLAG_LiveviewImage, 0, 0, false);
                updates += long(array_size(cameras));
                view.viewport()->repaint();
                QCoreApplication::processEvents();
            } while (seconds_since(begin) < 2.0);
            per_second = double(updates) / seconds_since(begin);
        }
    }
    b.stop();
    state.counters["updates_per_s"] = per_second;
}
BENCHMARK(BM_LiveviewUpdatesWithVisibleTable)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
