// The camera table panel: its property editors against a peer camera, the
// selection text and filters over real simulated cameras, the header state
// in the options record, the options form, and the clock, format and
// simulated-camera commands.
#include "zw/gui/panels/camera_table.h"
#include "zw/gui/models/camera_table.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <memory>

#include "model_fixture.h"
#include "panel_support.h"
#include "shot_support.h"
#include "zw/gui/dialogs/dialog.h"
#include "zw/gui/actions.h"

using namespace zw;
using apptest::field_str;
using gridtest::Msg;

namespace {

class CameraTableTest : public apptest::PanelTest {
protected:
    // The proxy row of a camera; -1 when not shown.
    static int rowOf(CameraTablePanel& panel, const gridcamera_t* c) {
        QAbstractItemModel& m = panel.tableModel();
        for (int r = 0; r < m.rowCount(); ++r)
            if (m.index(r, 0).data(Qt::UserRole).value<gridcamera_t*>() == c) return r;
        return -1;
    }
    static std::string label(CameraTablePanel& panel) {
        return child<QLabel>(panel, "labelSelection").text().toStdString();
    }

    // The open editor of the table, of type T.
    template <typename T>
    static T* editor(CameraTablePanel& panel) {
        return child<QTableView>(panel, "table").viewport()->findChild<T*>();
    }

    // Every property of the camera with three values, the middle one set.
    static std::vector<apptest::PeerProperty> threeValues(const std::string& aperture = "f/4") {
        std::vector<apptest::PeerProperty> out;
        for (u32 t = 0; t < CAMERA_NUM_PROPERTIES; ++t) {
            const std::string v = "v" + std::to_string(t) + "-";
            out.push_back({t, v + "1", {v + "0", v + "1", v + "2"}, true});
        }
        out[CAMERAPROPERTYTYPE_Aperture] = {CAMERAPROPERTYTYPE_Aperture, aperture, {"f/2.8", "f/4", "f/5.6"}, true};
        return out;
    }
    // The Aperture column's text of the camera's row.
    std::string apertureShown(CameraTablePanel& panel, gridcamera_t* cam) {
        return panel.tableModel().index(rowOf(panel, cam), 11).data().toString().toStdString();
    }
};

// Each of the fourteen property columns edits its own property: the editor
// lists the range in camera order with the value current and the list open;
// picking an item sends one SetProperty for that camera and closes it.
TEST_F(CameraTableTest, PropertyColumnsEditTheirProperty) {
    runApp([&] {
        peerCamera("M|X|0", threeValues());
        gridcamera_t* cam = peerCamera("M|X|1", threeValues());
        CameraTablePanel panel(zw::gui_deps(app), nullptr);
        panel.resize(900, 500);
        panel.show();
        ASSERT_TRUE(waitFor([&] { return rowOf(panel, cam) >= 0 && panel.tableModel().rowCount() == 2; }));
        const int row = rowOf(panel, cam);
        QTableView& table = child<QTableView>(panel, "table");
        const char* expected[] = {"Aperture",    "ShutterSpeed", "ISO",          "Exposure",          "Quality",
                                  "ProgramMode", "MeteringMode", "WhiteBalance", "ColourTemperature", "FocusMode",
                                  "DriveMode",   "Storage",      "MirrorLockup", "PixelShiftMode"};
        for (int column = CAMERATABLE_FIRST_PROPERTY_COLUMN; column <= CAMERATABLE_LAST_PROPERTY_COLUMN; ++column) {
            SCOPED_TRACE(column);
            const int property = cameratable_column_property(column);
            table.edit(panel.tableModel().index(row, column));
            auto* combo = editor<QComboBox>(panel);
            ASSERT_NE(combo, nullptr);
            const std::string base = column == 11 ? "" : "v" + std::to_string(property) + "-";
            ASSERT_EQ(combo->count(), 3);
            if (column != 11) {
                for (int i = 0; i < 3; ++i) EXPECT_EQ(combo->itemText(i).toStdString(), base + std::to_string(i));
            } else {
                EXPECT_EQ(combo->itemText(0).toStdString(), "f/2.8");
            }
            EXPECT_EQ(combo->currentIndex(), 1);
            EXPECT_TRUE(combo->view()->isVisible());
            const size_t from = peer->sent.size();
            combo->setCurrentIndex(2);
            Q_EMIT combo->activated(2);
            std::vector<Msg> sent = sentTo(*peer, GRIDMSG_SetProperty, from);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(field_str(sent[0], CAMERAKEY_CameraPropertyType), expected[column - 11]);
            EXPECT_EQ(field_str(sent[0], CAMERAKEY_CameraKey), "M|X|1");
            EXPECT_EQ(field_str(sent[0], CAMERAKEY_CameraPropertyValue), combo->itemText(2).toStdString());
            ASSERT_TRUE(QTest::qWaitFor([&] { return editor<QComboBox>(panel) == nullptr; }, 10000));
        }
    });
}

// A value outside the range leaves no current item and any pick is sent;
// camera updates while the list is open leave it alone; a Name editor keeps
// what is typed through updates and commits a rename; a camera that is not
// connected gives an empty, disabled list.
TEST_F(CameraTableTest, EditorsFillOnce) {
    runApp([&] {
        gridcamera_t* cam = peerCamera("M|X|1", threeValues("f/22"));
        CameraTablePanel panel(zw::gui_deps(app), nullptr);
        panel.resize(900, 500);
        panel.show();
        ASSERT_TRUE(waitFor([&] { return rowOf(panel, cam) >= 0; }));
        QTableView& table = child<QTableView>(panel, "table");
        table.edit(panel.tableModel().index(rowOf(panel, cam), 11));
        auto* combo = editor<QComboBox>(panel);
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->currentIndex(), -1);

        // Three updates with another value and range while the list is open.
        for (int i = 0; i < 3; ++i) {
            std::vector<apptest::PeerProperty> props = threeValues("f/8");
            props[CAMERAPROPERTYTYPE_Aperture].range = {"f/8", "f/11"};
            peerCamera("M|X|1", props);
        }
        // The table shows the new value: the updates reached the open editor's model.
        ASSERT_TRUE(waitFor([&] { return apertureShown(panel, cam) == "f/8"; }));
        ASSERT_EQ(combo, editor<QComboBox>(panel));
        EXPECT_EQ(combo->count(), 3);
        EXPECT_EQ(combo->itemText(0).toStdString(), "f/2.8");
        EXPECT_EQ(combo->currentIndex(), -1);
        size_t from = peer->sent.size();
        combo->setCurrentIndex(0);
        Q_EMIT combo->activated(0);
        std::vector<Msg> sent = sentTo(*peer, GRIDMSG_SetProperty, from);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(field_str(sent[0], CAMERAKEY_CameraPropertyValue), "f/2.8");
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor<QComboBox>(panel) == nullptr; }, 10000));

        // Name: the standard editor, filled once.
        const QModelIndex name = panel.tableModel().index(rowOf(panel, cam), 1);
        table.edit(name);
        auto* line = editor<QLineEdit>(panel);
        ASSERT_NE(line, nullptr);
        line->setText("Studio");
        for (int i = 0; i < 3; ++i) {
            peerCamera("M|X|1", threeValues());
        }
        ASSERT_TRUE(waitFor([&] { return apertureShown(panel, cam) == "f/4"; }));
        EXPECT_EQ(line->text().toStdString(), "Studio");
        from = peer->sent.size();
        QTest::keyClick(line, Qt::Key_Return);  // committed from the event loop
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor<QLineEdit>(panel) == nullptr; }, 10000));
        sent = sentTo(*peer, GRIDMSG_RenameCamera, from);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(field_str(sent[0], CAMERAKEY_CameraName), "Studio");

        // Not connected: an empty, disabled list (asked of the delegate, as
        // the model offers no such cell for editing).
        cam->camera.status = CAMERASTATUS_Disconnected;
        QStyleOptionViewItem option;
        const QModelIndex aperture = panel.tableModel().index(rowOf(panel, cam), 11);
        std::unique_ptr<QWidget> off(panel.delegate()->createEditor(table.viewport(), option, aperture));
        auto* offCombo = qobject_cast<QComboBox*>(off.get());
        ASSERT_NE(offCombo, nullptr);
        offCombo->addItem("stale");
        panel.delegate()->setEditorData(offCombo, aperture);
        EXPECT_EQ(offCombo->count(), 0);
        EXPECT_FALSE(offCombo->isEnabled());
        cam->camera.status = CAMERASTATUS_Ready;
    });
}

// The selection text counts shown rows (singular only for one) and selected
// rows. Lost cameras stay shown; Absent ones only with "Show absent".
TEST_F(CameraTableTest, SelectionTextAndAbsentFilter) {
    ctx->options.showCameraLostPopup = false;
    runApp([&] {
        CameraTablePanel panel(zw::gui_deps(app), nullptr);
        panel.show();
        EXPECT_EQ(label(panel), "0 cameras, 0 selected");
        zwtest::set_option("zwcamera.num_test_devices", "1");
        ASSERT_TRUE(waitFor([&] { return panel.tableModel().rowCount() == 1; }));
        EXPECT_EQ(label(panel), "1 camera, 0 selected");
        zwtest::set_option("zwcamera.num_test_devices", "3");
        ASSERT_TRUE(waitFor([&] { return panel.tableModel().rowCount() == 3; }));
        QTableView& table = child<QTableView>(panel, "table");
        table.selectRow(0);
        table.selectionModel()->select(panel.tableModel().index(2, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        EXPECT_EQ(label(panel), "3 cameras, 2 selected");
        apptest::keep(panel.grab().toImage(), "cameradb_panel");
        EXPECT_EQ(panel.commands()->cameraSelection().mode, ACTIONS_CAMERA_Multiple);
        // The panel's selection is its own, not the application's.
        EXPECT_NE(app->actions().cameraSelection().mode, ACTIONS_CAMERA_Multiple);

        // One simulated camera fewer: Lost, still shown.
        zwtest::set_option("zwcamera.num_test_devices", "2");
        auto lost = [&] {
            int n = 0;
            for (const gridcamera_t* c : grid_cameras(grid())) n += c->camera.status == CAMERASTATUS_Lost;
            return n;
        };
        ASSERT_TRUE(waitFor([&] { return lost() == 1; }));
        EXPECT_EQ(panel.tableModel().rowCount(), 3);

        // An Absent camera (known from an earlier session) stays hidden.
        gridcamera_t* absent = grid_find_camera(grid(), string_scope_t("Nikon|D5300|OLD"), true);
        absent->camera.status = CAMERASTATUS_Absent;
        grid_camera_updated(grid(), absent, CAMERAUPDATEFLAG_Status, 0, 0, false);
        ASSERT_TRUE(waitFor([&] { return app->cameraModel()->rowCount() == 4; }));
        EXPECT_EQ(panel.tableModel().rowCount(), 3);
        child<QCheckBox>(panel, "checkShowAbsent").setChecked(true);
        EXPECT_EQ(panel.tableModel().rowCount(), 4);
    });
}

// "Filter by node:" shows only the chosen node's cameras (not those of this
// computer, nor a camera without a node); "Filter by group:" one group.
TEST_F(CameraTableTest, NodeAndGroupFilters) {
    runApp([&] {
        string_copy_cstr(peer->node->name, "Rig B");
        gridtest::Peer* other = addPeer("10.9.0.3");
        string_copy_cstr(other->node->name, "Rig C");
        gridcamera_t* b1 = peerCamera("M|X|1");
        gridcamera_t* b2 = peerCamera("M|X|2");
        gridcamera_t* c1 = peerCamera("M|X|3", {}, other);
        gridcamera_t* loose = grid_find_camera(grid(), string_scope_t("M|X|4"), true);
        loose->camera.status = CAMERASTATUS_Absent;
        loose->node = nullptr;
        grid_camera_updated(grid(), loose, CAMERAUPDATEFLAG_Status, 0, 0, false);
        CameraTablePanel panel(zw::gui_deps(app), nullptr);
        panel.show();
        child<QCheckBox>(panel, "checkShowAbsent").setChecked(true);
        ASSERT_TRUE(waitFor([&] { return panel.tableModel().rowCount() == 4; }));
        QComboBox& nodes = child<QComboBox>(panel, "comboNode");
        ASSERT_TRUE(waitFor([&] { return nodes.findText("Rig C") >= 0; }));
        nodes.setCurrentIndex(nodes.findText("Rig B"));
        child<QCheckBox>(panel, "checkFilterByNode").setChecked(true);
        EXPECT_EQ(panel.tableModel().rowCount(), 2);
        EXPECT_GE(rowOf(panel, b1), 0);
        EXPECT_GE(rowOf(panel, b2), 0);
        nodes.setCurrentIndex(nodes.findText("Rig C"));
        EXPECT_EQ(panel.tableModel().rowCount(), 1);
        EXPECT_GE(rowOf(panel, c1), 0);
        child<QCheckBox>(panel, "checkFilterByNode").setChecked(false);
        EXPECT_EQ(panel.tableModel().rowCount(), 4);

        camerametadatarecord_set_group(b2->camera.metadata, string_scope_t("Left"));
        grid_camera_updated(grid(), b2, CAMERAUPDATEFLAG_Metadata, 0, 0, false);
        Q_EMIT app->cameraGroupsUpdated();
        QComboBox& groups = child<QComboBox>(panel, "comboCameraGroup");
        ASSERT_TRUE(waitFor([&] { return groups.findText("Left") >= 0; }));
        groups.setCurrentIndex(groups.findText("Left"));
        child<QCheckBox>(panel, "checkFilterByGroup").setChecked(true);
        EXPECT_EQ(panel.tableModel().rowCount(), 1);
        EXPECT_GE(rowOf(panel, b2), 0);
    });
}

// Hiding "Serial" through the columns menu stores the header at once; a panel
// built again from that record shows the table without it and the entry
// unchecked. States the header cannot read leave the default header.
TEST_F(CameraTableTest, HeaderState) {
    runApp([&] {
        {
            CameraTablePanel panel(zw::gui_deps(app), nullptr);
            QHeaderView& header = *child<QTableView>(panel, "table").horizontalHeader();
            EXPECT_EQ(shownColumns(header).size(), 30u);
            EXPECT_EQ(header.sortIndicatorSection(), 6);
            ASSERT_EQ(panel.columnsMenu()->actions().size(), 30);
            QAction* serial = entry(*panel.columnsMenu(), "Serial");
            ASSERT_NE(serial, nullptr);
            EXPECT_EQ(serial->data().toInt(), 6);
            EXPECT_TRUE(buffer_is_empty(ctx->options.cameradbState));
            serial->setChecked(false);
            EXPECT_TRUE(header.isSectionHidden(6));
            EXPECT_FALSE(buffer_is_empty(ctx->options.cameradbState));
            header.moveSection(header.visualIndex(5), 0);
        }
        {
            CameraTablePanel panel(zw::gui_deps(app), nullptr);
            QHeaderView& header = *child<QTableView>(panel, "table").horizontalHeader();
            EXPECT_TRUE(header.isSectionHidden(6));
            EXPECT_FALSE(entry(*panel.columnsMenu(), "Serial")->isChecked());
            EXPECT_TRUE(entry(*panel.columnsMenu(), "Model")->isChecked());
            // The move, stored only by the destructor, came back too.
            EXPECT_EQ(header.logicalIndex(0), 5);
        }
        for (const auto& [name, bytes] : badStates(30, 19)) {
            SCOPED_TRACE(name);
            setState(ctx->options.cameradbState, bytes);
            CameraTablePanel panel(zw::gui_deps(app), nullptr);
            QHeaderView& header = *child<QTableView>(panel, "table").horizontalHeader();
            EXPECT_EQ(shownColumns(header).size(), 30u);
            EXPECT_EQ(header.logicalIndex(0), 0);
            EXPECT_TRUE(entry(*panel.columnsMenu(), "Serial")->isChecked());
        }
    });
}

// The options form: "Both" is written at once and announced; an unknown
// text leaves the combo; started for Lightroom, Auto Connect is disabled and
// never written.
TEST_F(CameraTableTest, OptionsForm) {
    runApp([&] {
        CameraTablePanel panel(zw::gui_deps(app), nullptr);
        EXPECT_EQ(child<QComboBox>(panel, "combo_defaultStorage").currentText().toStdString(), "Disk");
        EXPECT_EQ(child<QComboBox>(panel, "combo_defaultFocusMode").count(), 5);
        const version_t before = ctx->options.changeVersion;
        child<QComboBox>(panel, "combo_defaultStorage")
            .setCurrentIndex(child<QComboBox>(panel, "combo_defaultStorage").findText("Both"));
        EXPECT_STREQ(string_cstr(ctx->options.defaultStorage), "Both");
        EXPECT_TRUE(version_ne(ctx->options.changeVersion, before));

        string_copy_cstr(ctx->options.defaultStorage, "Floppy");
        string_copy_cstr(ctx->options.defaultFocusMode, "AF Auto");
        panel.populateOptions();
        EXPECT_EQ(child<QComboBox>(panel, "combo_defaultStorage").currentText().toStdString(), "Both");
        EXPECT_EQ(child<QComboBox>(panel, "combo_defaultFocusMode").currentText().toStdString(), "AF Auto");
        EXPECT_STREQ(string_cstr(ctx->options.defaultStorage), "Floppy");
        child<QCheckBox>(panel, "check_autoConnect").setChecked(false);
        EXPECT_FALSE(ctx->options.autoConnect);
        EXPECT_STREQ(string_cstr(ctx->options.defaultStorage), "Both");
    });
}

TEST_F(CameraTableTest, LightroomLeavesAutoConnect) {
    parse_args({"pelloro", "--lightroom"});
    runApp([&] {
        ctx->options.autoConnect = true;
        CameraTablePanel panel(zw::gui_deps(app), nullptr);
        EXPECT_FALSE(child<QCheckBox>(panel, "check_autoConnect").isEnabled());
        child<QCheckBox>(panel, "check_autoSynchroniseTime")
            .setChecked(!child<QCheckBox>(panel, "check_autoSynchroniseTime").isChecked());
        child<QCheckBox>(panel, "check_showMismatchWarning")
            .setChecked(!child<QCheckBox>(panel, "check_showMismatchWarning").isChecked());
        EXPECT_TRUE(ctx->options.autoConnect);
        EXPECT_EQ(ctx->options.showMismatchWarning, child<QCheckBox>(panel, "check_showMismatchWarning").isChecked());
    });
    parse_args({"pelloro"});
}

// The clocks act on all cameras whatever is selected; formatting the
// selected cameras asks first and then acts on the selected row only.
TEST_F(CameraTableTest, ClocksAndFormat) {
    runApp([&] {
        gridcamera_t* one = peerCamera("M|X|1");
        peerCamera("M|X|2");
        CameraTablePanel panel(zw::gui_deps(app), nullptr);
        panel.show();
        ASSERT_TRUE(waitFor([&] { return panel.tableModel().rowCount() == 2; }));
        child<QTableView>(panel, "table").selectRow(rowOf(panel, one));
        EXPECT_EQ(panel.commands()->selectedCamera(), one);
        EXPECT_EQ(child<QPushButton>(panel, "buttonClocks").menu(), panel.clocksMenu());

        gridcamera_t* const application = app->actions().selectedCamera();
        size_t from = peer->sent.size();
        entry(*panel.clocksMenu(), "Check camera clocks")->trigger();
        std::vector<Msg> sent = sentTo(*peer, GRIDMSG_CheckClocks, from);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(field_str(sent[0], CAMERAKEY_CameraSelection), "All");
        from = peer->sent.size();
        entry(*panel.clocksMenu(), "Synchronise to local time")->trigger();
        sent = sentTo(*peer, GRIDMSG_SyncClocks, from);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(field_str(sent[0], CAMERAKEY_CameraSelection), "All");

        for (bool accept : {false, true}) {
            SCOPED_TRACE(accept);
            answerModal<Dialog>([this, accept](Dialog* d) {
                if (!accept) {
                    d->findChild<QPushButton*>("buttonCancel")->click();
                    return;
                }
                answerModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
                d->findChild<QCheckBox*>("checkConfirmation")->setChecked(true);
                for (QPushButton* b : d->findChildren<QPushButton*>())
                    if (b->objectName() != "buttonCancel") b->click();
            });
            from = peer->sent.size();
            entry(*panel.formatMenu(), "Format selected cameras")->trigger();
            sent = sentTo(*peer, GRIDMSG_Format, from);
            if (!accept) {
                EXPECT_TRUE(sent.empty());
            } else {
                ASSERT_EQ(sent.size(), 1u);
                EXPECT_EQ(field_str(sent[0], CAMERAKEY_CameraSelection), "Single");
                EXPECT_EQ(field_str(sent[0], CAMERAKEY_CameraKey), "M|X|1");
            }
        }
        EXPECT_EQ(app->actions().selectedCamera(), application);
    });
}

// "Add Debug Camera" asks for a folder and points a simulated camera at it.
TEST_F(CameraTableTest, AddDebugCamera) {
    const std::string folder = zwtest::make_temp_dir("debugphotos");
    runApp([&] {
        CameraTablePanel panel(zw::gui_deps(app), nullptr);
        answerModal<QFileDialog>([&](QFileDialog* d) {
            d->setDirectory(QString::fromStdString(folder));
            d->selectFile(QString::fromStdString(folder));
            QMetaObject::invokeMethod(d, "accept");
        });
        child<QAbstractButton>(panel, "buttonAddDebugCamera").click();
        EXPECT_EQ(apptest::config_value("zwcamera.test_photo_path"), folder);
        EXPECT_EQ(apptest::config_value("zwcamera.num_test_devices"), "1");
    });
}

}  // namespace
