// The photo table panel over 10,000 photo records, offscreen, logging
// silenced, each figure beside a reference measured in the same run:
// - filtering: "Show hidden" ticked and unticked again (two re-filters of
//   the panel's proxy, re-sorted by "Added"), beside a QSortFilterProxyModel
//   over a QStandardItemModel of the same 10,000 x 19 texts with the same
//   sort and the same toggle of a hidden flag;
// - selection: updateSelection with 100 rows selected, alone.
#include <benchmark/benchmark.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <cstdlib>
#include <string>

#include "bench_gui_app.h"
#include "zw/gui/icons.h"
#include "zw/gui/application.h"
#include "zw/gui/models/filters.h"
#include "zw/gui/models/photo_table.h"
#include "zw/gui/panels/photo_table.h"
#include "zw/core/log.h"

using namespace zw;

namespace {

constexpr int kPhotos = 10000;
constexpr int kColumns = 19;
constexpr int kAdded = 16;
constexpr int kSelected = 100;
constexpr int kHiddenRole = Qt::UserRole + 1;

// The row-change signals a model emits while pass runs: the ranges inserted
// and removed one by one, and the layout changes and resets that re-map all
// rows at once.
struct rowsignals_t {
    int inserted = 0;
    int removed = 0;
    int layouts = 0;
    int resets = 0;
};

template <typename Pass>
rowsignals_t count_row_signals(QAbstractItemModel& model, Pass pass) {
    rowsignals_t n;
    QObject counter;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &counter, [&] { ++n.inserted; });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &counter, [&] { ++n.removed; });
    QObject::connect(&model, &QAbstractItemModel::layoutChanged, &counter, [&] { ++n.layouts; });
    QObject::connect(&model, &QAbstractItemModel::modelReset, &counter, [&] { ++n.resets; });
    pass();
    return n;
}

// The reference filter: the hidden flag each row's first item carries.
class HiddenProxy : public QSortFilterProxyModel {
public:
    void showHidden(bool show) {
        hidden = show;
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        return hidden || !sourceModel()->index(row, 0, parent).data(kHiddenRole).toBool();
    }

private:
    bool hidden = false;
};

void BM_PhotoPanelBesideStandardModel(benchmark::State& state) {
    benchapp::app_t a;
    GUIApplication* app = benchgui::start(a);
    if (!app) {
        state.SkipWithError("no temporary HOME");
        return;
    }
    icons_load(zw::gui_icons());
    for (int i = 0; i < kPhotos; ++i) {
        const std::string key = "bench-photo-" + std::to_string(i);
        gridphoto_t* p = grid_find_photo(a.ctx->grid, string_scope_t(key.c_str()), true);
        p->info.location = PHOTOLOCATION_LocalDisk;
        p->info.is_image = true;
        p->info.is_hidden = i % 10 == 0;
        p->is_saved = true;
        p->info.width = 6000;
        p->info.height = 4000;
        string_copy_cstr(p->info.name, ("IMG_" + std::to_string(i) + ".jpg").c_str());
        string_copy_cstr(p->info.iso, "200");
    }

    double panel_s = 0, reference_s = 0, alone_s = 0, viewed_s = 0, selection_s = 0;
    int shown = 0, selected = 0;
    rowsignals_t panel_signals, reference_signals;
    QTimer::singleShot(0, app, [&] {
        {
            PhotoTablePanel panel(gui_deps(app), nullptr);
            auto* hidden = panel.findChild<QCheckBox*>(QStringLiteral("checkShowHidden"));
            auto* table = panel.findChild<QTableView*>(QStringLiteral("table"));
            shown = panel.tableModel().rowCount();

            // The same texts, filled once, under the same sort.
            QAbstractItemModel& source = *app->photoModel();
            QStandardItemModel texts(kPhotos, kColumns);
            for (int r = 0; r < kPhotos; ++r)
                for (int c = 0; c < kColumns; ++c) {
                    auto* item = new QStandardItem(source.index(r, c).data().toString());
                    if (c == 0) item->setData(array_get(grid_photos(a.ctx->grid), u64(r))->info.is_hidden, kHiddenRole);
                    texts.setItem(r, c, item);
                }
            HiddenProxy reference;
            reference.setSourceModel(&texts);
            reference.setDynamicSortFilter(true);
            reference.setSortCaseSensitivity(Qt::CaseSensitive);
            reference.sort(kAdded, Qt::AscendingOrder);
            reference.showHidden(false);
            benchmark::DoNotOptimize(reference.rowCount());
            // The reference again under a plain table view set up as the panel's.
            HiddenProxy viewed;
            viewed.setSourceModel(&texts);
            viewed.setDynamicSortFilter(true);
            viewed.setSortCaseSensitivity(Qt::CaseSensitive);
            QTableView plainView;
            plainView.setModel(&viewed);
            plainView.setSortingEnabled(true);
            plainView.sortByColumn(kAdded, Qt::AscendingOrder);
            plainView.verticalHeader()->hide();
            viewed.showHidden(false);

            // The panel's proxy alone (issue 37's, no view), same sort, same toggle.
            FilteredPhotoModel alone(app->photoModel(), nullptr);
            alone.setDynamicSortFilter(true);
            alone.setSortCaseSensitivity(Qt::CaseSensitive);
            alone.sort(kAdded, Qt::AscendingOrder);
            alone.showHidden(false);
            benchmark::DoNotOptimize(alone.rowCount());

            // What one toggle emits, counted outside the timing.
            panel_signals = count_row_signals(panel.tableModel(), [&] {
                hidden->setChecked(true);
                hidden->setChecked(false);
            });
            reference_signals = count_row_signals(reference, [&] {
                reference.showHidden(true);
                reference.showHidden(false);
            });

            for (auto _ : state) {
                alone_s = bench_seconds_per_pass([&] {
                    alone.showHidden(true);
                    alone.showHidden(false);
                });
                panel_s = bench_seconds_per_pass([&] {
                    hidden->setChecked(true);
                    hidden->setChecked(false);
                });
                reference_s = bench_seconds_per_pass([&] {
                    reference.showHidden(true);
                    reference.showHidden(false);
                });
                viewed_s = bench_seconds_per_pass([&] {
                    viewed.showHidden(true);
                    viewed.showHidden(false);
                });
                table->clearSelection();
                for (int r = 0; r < kSelected; ++r)
                    table->selectionModel()->select(panel.tableModel().index(r * 7, 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
                selected = int(table->selectionModel()->selectedRows().size());
                selection_s = bench_seconds_per_pass([&] { panel.updateSelection(); });
            }
        }
        QCoreApplication::quit();
    });
    app->run();
    icons_unload(zw::gui_icons());
    benchgui::stop(a, app);

    state.counters["rows_shown"] = shown;
    state.counters["rows_selected"] = selected;
    state.counters["panel_toggle_ms"] = 1e3 * panel_s;
    state.counters["reference_toggle_ms"] = 1e3 * reference_s;
    state.counters["panel_per_reference"] = reference_s > 0 ? panel_s / reference_s : 0.0;  // goal <= 2
    // For scale: the proxy alone, without the panel's table.
    state.counters["proxy_alone_toggle_ms"] = 1e3 * alone_s;
    state.counters["proxy_alone_per_reference"] = reference_s > 0 ? alone_s / reference_s : 0.0;
    // The reference under a plain table view: the view's own share.
    state.counters["reference_viewed_toggle_ms"] = 1e3 * viewed_s;
    state.counters["panel_per_reference_viewed"] = viewed_s > 0 ? panel_s / viewed_s : 0.0;
    state.counters["update_selection_us"] = 1e6 * selection_s;
    // The row-change signals of one toggle (ticked and unticked again).
    state.counters["panel_ranges"] = panel_signals.inserted + panel_signals.removed;
    state.counters["panel_layouts"] = panel_signals.layouts + panel_signals.resets;
    state.counters["reference_ranges"] = reference_signals.inserted + reference_signals.removed;
}
BENCHMARK(BM_PhotoPanelBesideStandardModel)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
