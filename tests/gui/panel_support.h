// What the table panel tests share: a GUI fixture whose waits end when the
// grid stops changing, and the header state bytes the bad-input cases use.
#pragma once

#include <QByteArray>
#include <QHeaderView>
#include <QMenu>
#include <QStandardItemModel>
#include <QTableView>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gui_fixture.h"
#include "option_support.h"
#include "zw/gui/models/barcode_table.h"
#include "zw/gui/models/camera_table.h"
#include "zw/gui/models/photo_table.h"
#include "zw/app/options.h"

namespace apptest {

class PanelTest : public GuiTest {
protected:
    void TearDown() override {
        zwtest::set_option("zwcamera.num_test_devices", "0");
        GuiTest::TearDown();
    }

    // Runs the event loop until reached holds; the progress is the grid's
    // records and the application's rows, so a wait ends only when they stop
    // changing for stall_seconds.
    bool waitFor(const std::function<bool()>& reached, double stall_seconds = 60) {
        return zwtest::wait_on_progress(
            [&](std::string& progress) {
                progress.clear();
                for (const zw::gridcamera_t* c : zw::grid_cameras(grid()))
                    progress += std::to_string(c->camera.status) + ",";
                for (const zw::gridphoto_t* p : zw::grid_photos(grid()))
                    progress += std::to_string(p->info.location) + (p->is_saved ? "s," : ",");
                progress += std::to_string(zw::array_size(zw::grid_barcodes(grid())));
                if (app->cameraModel()) progress += " " + std::to_string(app->cameraModel()->rowCount());
                if (app->photoModel()) progress += " " + std::to_string(app->photoModel()->rowCount());
                if (app->barcodeModel()) progress += " " + std::to_string(app->barcodeModel()->rowCount());
                return reached();
            },
            [] { QTest::qWait(20); }, stall_seconds);
    }

    // A table state the options record may hold.
    static void setState(zw::buffer_t& state, const QByteArray& bytes) {
        zw::buffer_set(state, bytes.constData(), zw::u64(bytes.size()));
    }

    // Header state bytes no header of that column count accepts: garbage,
    // a truncated state, and a state saved by a header of other_columns.
    static std::vector<std::pair<std::string, QByteArray>> badStates(int columns, int other_columns) {
        QStandardItemModel model(1, columns);
        QTableView view;
        view.setModel(&model);
        view.horizontalHeader()->hideSection(1);
        const QByteArray good = view.horizontalHeader()->saveState();
        QStandardItemModel other(1, other_columns);
        QTableView otherView;
        otherView.setModel(&other);
        otherView.horizontalHeader()->hideSection(0);
        return {{"garbage", QByteArray("\x01\x02not a header state at all", 28)},
                {"truncated", good.left(good.size() / 2)},
                {"other column count", otherView.horizontalHeader()->saveState()}};
    }

    // The texts of the columns a header shows, in visual order.
    static std::vector<std::string> shownColumns(const QHeaderView& header) {
        std::vector<std::string> out;
        for (int v = 0; v < header.count(); ++v) {
            const int logical = header.logicalIndex(v);
            if (!header.isSectionHidden(logical))
                out.push_back(header.model()->headerData(logical, Qt::Horizontal).toString().toStdString());
        }
        return out;
    }

    // A control of a panel's form by its object name; the test ends without it.
    template <typename T>
    static T& child(QWidget& panel, const char* name) {
        T* found = panel.findChild<T*>(QString::fromUtf8(name));
        if (!found) {
            ADD_FAILURE() << "no control " << name;
            std::abort();
        }
        return *found;
    }

    static QAction* entry(const QMenu& menu, const std::string& text) {
        for (QAction* a : menu.actions())
            if (a->text().toStdString() == text) return a;
        ADD_FAILURE() << "no entry " << text;
        return nullptr;
    }
};

}  // namespace apptest
