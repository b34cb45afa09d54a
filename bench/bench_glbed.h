// What the GL benchmarks of the panes share: the started application of
// bench_gl_app.h, photo-like JPEG frames, live-view frames
// stored through the grid, a producer that only clears (the reference), and
// one rendered frame of a window.
#pragma once

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_app.h"
#include "bench_gl_app.h"
#include "zw/gui/application.h"
#include "zw/gui/gpu/window.h"
#include "zw/grid/grid.h"

namespace glbed {

inline double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A photo-like frame: smooth gradients with fine detail, different per seed.
inline std::vector<zw::u8> photo_jpeg(int width, int height, int seed) {
    std::vector<zw::u8> px(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            zw::u8* p = &px[(size_t(y) * width + x) * 3];
            p[0] = zw::u8((x / 4 + seed * 17) ^ (y & 7));
            p[1] = zw::u8(y / 3 + ((x * y + seed) & 15));
            p[2] = zw::u8((x + y) / 6 + seed * 5);
        }
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, px.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 85, 0);
    std::vector<zw::u8> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

struct ClearProducer : zw::GpuWindow::ContentProducer {
    void produce(zw::gpu_t* gpu, zw::gpuview_t*, zw::gpuframe_t*, zw::gpuinput_t*) override {
        zw::gpu_clear_view(*gpu, 0x203040ffu);
    }
};

struct Bed : benchgui::glapp_t {
    bool start() { return benchgui::glapp_start(*this); }
    void stop() { benchgui::glapp_stop(*this); }
};

// A new live-view frame of the camera in the grid's store.
inline void store_frame(zw::grid_t& grid, zw::gridcamera_t* camera, const std::vector<zw::u8>& jpeg) {
    zw::buffer_t b;
    zw::buffer_init(b);
    zw::buffer_set(b, jpeg.data(), jpeg.size());
    zw::grid_set_liveview_frame(grid, camera, b);
    zw::buffer_term(b);
    ++camera->camera.liveview.num_frames;
}

// A Ready grid camera with live view on, a 6000 x 4000 sensor and the AF
// region in its middle, told to the grid; named "Camera <n>", so that sorted
// lists keep the cameras in one order.
inline zw::gridcamera_t* live_camera(zw::grid_t& grid, const std::string& key, int n) {
    zw::gridcamera_t* c = zw::grid_find_camera(grid, zw::string_scope_t(key.c_str()), true);
    c->camera.status = zw::CAMERASTATUS_Ready;
    zw::camerametadatarecord_set_name(c->camera.metadata, zw::string_scope_t(("Camera " + std::to_string(n)).c_str()));
    auto& live = c->camera.liveview;
    live.is_supported = live.is_enabled = true;
    live.sensor_width = 6000;
    live.sensor_height = 4000;
    live.af_region = zw::rect_t{2400, 1600, 3600, 2400};
    zw::grid_camera_updated(grid, c, zw::CAMERAUPDATEFLAG_Status | zw::CAMERAUPDATEFLAG_LiveviewStatus, 0, 0, false);
    return c;
}

// One frame of the window, at once.
inline void render(zw::GpuWindow& window) {
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(&window, &request);
}

// The benchmarks' main: the bed started quietly, then every benchmark run
// inside the application's run (whose models the panes list), with bed set
// meanwhile.
inline int run_main(int argc, char** argv, Bed*& bed_out) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Bed bed;
    if (!benchgui::glapp_start_quietly(bed)) return 1;
    bed_out = &bed;
    QTimer::singleShot(0, bed.gui, [] {
        benchmark::RunSpecifiedBenchmarks();
        QCoreApplication::quit();
    });
    bed.gui->run();
    bed_out = nullptr;
    bed.stop();
    benchmark::Shutdown();
    return 0;
}

}  // namespace glbed
