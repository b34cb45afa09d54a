// The session panel and its options panel: the scanner feed into the barcode
// field, pastes, the reset-on-edit rule, session and numbering refreshes, the
// batch-number warning with its resync, and the six session switches.
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QToolButton>

#include "gui_fixture.h"
#include "model_fixture.h"
#include "shot_support.h"
#include "zw/gui/panels/session.h"
#include "zw/gui/panels/session_options.h"
#include "zw/app/options.h"
#include "zw/grid/gridmsg.h"

using namespace zw;
using apptest::PeerCameraState;
using gridtest::Msg;

namespace {

class SessionTest : public apptest::GuiTest {
protected:
    template <typename T>
    static T* child(QWidget& panel, const char* name) {
        T* w = panel.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    options_t& options() { return ctx->options; }
    // An edit made elsewhere (another node, the clipboard autofill): the
    // record changes and its stamp moves, as options_notify_changed does.
    void changedElsewhere(const std::function<void(options_t&)>& edit) {
        edit(options());
        version_increment(options().changeVersion);
    }
    // The first tick starts the camera thread, which sets the grid's
    // numbering from the options: numbering checks start after it.
    void firstTick() {
        QSignalSpy ticks(app, &GUIApplication::tick);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.count() > 0; }, 30000));
    }
    size_t barcodes() { return array_size(grid_barcodes(grid())); }
    u32 u32Field(Msg& m, u16 field) {
        u32 v = 0;
        msgdata_get_u32(m.body(), nullptr, field, v);
        return v;
    }
};

// The scanner types into the field and ends each code with Return.
TEST_F(SessionTest, ScannerFeed) {
    struct Row {
        const char* name;
        const char* loaded;  // barcode in the options before the panel exists
        std::function<void(QLineEdit*)> input;
        const char* field;
        const char* barcode;
        size_t records;
    };
    auto scan = [](const char* code) {
        return [code](QLineEdit* f) {
            QTest::keyClicks(f, code);
            QTest::keyClick(f, Qt::Key_Return);
        };
    };
    auto both = [](std::function<void(QLineEdit*)> a, std::function<void(QLineEdit*)> b) {
        return [a, b](QLineEdit* f) {
            a(f);
            b(f);
        };
    };
    const std::vector<Row> rows = {
        {"two codes", "", both(scan("ABC"), scan("XYZ")), "XYZ", "XYZ", 2},
        {"the same code twice", "", both(scan("ABC"), scan("ABC")), "ABC", "ABC", 1},
        {"backspace after a code", "", both(scan("ABC"), [](QLineEdit* f) { QTest::keyClick(f, Qt::Key_Backspace); }),
         "", "ABC", 1},
        {"typing before any ended input", "OLD", [](QLineEdit* f) { QTest::keyClicks(f, "X"); }, "OLDX", "OLD", 0},
    };
    runApp([&] {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            changedElsewhere([&](options_t& o) { string_copy_cstr(o.barcode, row.loaded); });
            SessionPanel panel(zw::gui_deps(app));
            panel.show();
            QLineEdit* field = child<QLineEdit>(panel, "textBarcode");
            ASSERT_EQ(field->text().toStdString(), row.loaded);
            field->setFocus();
            const size_t before = barcodes();
            row.input(field);
            EXPECT_EQ(field->text().toStdString(), row.field);
            EXPECT_STREQ(string_cstr(options().barcode), row.barcode);
            EXPECT_EQ(barcodes() - before, row.records);
        }
    });
}

TEST_F(SessionTest, PasteMakesARecordAtOnce) {
    runApp([&] {
        SessionPanel panel(zw::gui_deps(app));
        panel.show();
        QClipboard* clipboard = QGuiApplication::clipboard();
        const std::string longText = "\xc3\xa9tiquette " + std::string(40000, 'x');
        clipboard->setText(QString::fromStdString(longText));
        size_t before = barcodes();
        QTest::mouseClick(child<QPushButton>(panel, "buttonPasteBarcode"), Qt::LeftButton);
        EXPECT_EQ(string_cstr(options().barcode), longText);
        EXPECT_EQ(barcodes() - before, 1u);
        EXPECT_EQ(string_cstr(array_get(grid_barcodes(grid()), before)->text), longText);

        clipboard->setText("Session \xe2\x84\x96 7");
        QTest::mouseClick(child<QPushButton>(panel, "buttonPasteSessionName"), Qt::LeftButton);
        EXPECT_STREQ(string_cstr(options().sessionName), "Session \xe2\x84\x96 7");
        EXPECT_EQ(child<QLineEdit>(panel, "textSessionName")->text().toStdString(), "Session \xe2\x84\x96 7");

        // An empty clipboard clears the barcode and makes no record.
        clipboard->clear();
        before = barcodes();
        QTest::mouseClick(child<QPushButton>(panel, "buttonPasteBarcode"), Qt::LeftButton);
        EXPECT_STREQ(string_cstr(options().barcode), "");
        EXPECT_EQ(barcodes(), before);
    });
}

// With both reset options, every character of a session name starts both
// numbers again at 1 on every node; the stored name again resets nothing.
TEST_F(SessionTest, SessionEditsResetTheNumbering) {
    options().resetSequenceNumOnEdit = true;
    options().resetBatchNumOnEdit = true;
    runApp([&] {
        firstTick();
        SessionPanel panel(zw::gui_deps(app));
        panel.show();
        QLineEdit* name = child<QLineEdit>(panel, "textSessionName");
        for (const char* typed : {"a", "b"}) {
            SCOPED_TRACE(typed);
            grid_set_sequence_num(grid(), 7);
            grid_set_batch_num(grid(), 9);
            const size_t from = peer->sent.size();
            QTest::keyClicks(name, typed);
            EXPECT_EQ(grid_sequence_num(grid()), 1u);
            EXPECT_EQ(grid_batch_num(grid()), 1u);
            std::vector<Msg> sequence = sentTo(*peer, GRIDMSG_SetSequenceNum, from);
            std::vector<Msg> batch = sentTo(*peer, GRIDMSG_SetBatchNum, from);
            ASSERT_EQ(sequence.size(), 1u);
            ASSERT_EQ(batch.size(), 1u);
            EXPECT_EQ(u32Field(sequence[0], CAMERAKEY_PhotoSequenceNum), 1u);
            EXPECT_EQ(u32Field(batch[0], CAMERAKEY_PhotoBatchNum), 1u);
        }
        EXPECT_STREQ(string_cstr(options().sessionName), "ab");
        grid_set_sequence_num(grid(), 7);
        const size_t from = peer->sent.size();
        panel.updateSessionName("ab");
        panel.updateUniqueTag(QString::fromUtf8(string_cstr(options().uniqueTag)));
        EXPECT_EQ(grid_sequence_num(grid()), 7u);
        EXPECT_EQ(peer->sent.size(), from);
    });
}

// A session number from elsewhere shows without going back through the
// panel's slot; a typed sequence number reaches the grid once, on Return,
// and comes back through the numbering signal.
TEST_F(SessionTest, RefreshesAndTypedNumbers) {
    runApp([&] {
        firstTick();
        SessionPanel panel(zw::gui_deps(app));
        panel.show();
        QSpinBox* session = child<QSpinBox>(panel, "spinSessionNum");
        QSignalSpy sessionSignals(session, &QSpinBox::valueChanged);
        changedElsewhere([](options_t& o) { o.sessionNum = 42; });
        Q_EMIT app->optionsChanged();
        EXPECT_EQ(session->value(), 42);
        EXPECT_EQ(sessionSignals.count(), 0);
        EXPECT_EQ(options().sessionNum, 42u);

        // Beyond the box's range: shown clamped, stored as it is.
        changedElsewhere([](options_t& o) { o.sessionNum = 4000000000u; });
        Q_EMIT app->optionsChanged();
        EXPECT_EQ(session->value(), 99999999);
        EXPECT_EQ(options().sessionNum, 4000000000u);

        QSpinBox* sequence = child<QSpinBox>(panel, "spinSequenceNum");
        QSignalSpy numbering(app, &GUIApplication::numberingChanged);
        sequence->setFocus();
        sequence->selectAll();
        const size_t from = peer->sent.size();
        QTest::keyClicks(sequence, "25");
        EXPECT_EQ(sentTo(*peer, GRIDMSG_SetSequenceNum, from).size(), 0u);
        QTest::keyClick(sequence, Qt::Key_Return);
        std::vector<Msg> sent = sentTo(*peer, GRIDMSG_SetSequenceNum, from);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(u32Field(sent[0], CAMERAKEY_PhotoSequenceNum), 25u);
        ASSERT_TRUE(QTest::qWaitFor([&] { return options().sequenceNum == 25u && numbering.count() > 0; }, 30000))
            << options().sequenceNum << " " << grid_sequence_num(grid()) << " " << numbering.count();
        EXPECT_EQ(sequence->value(), 25);

        // The step buttons move the box by one and send at once.
        QTest::mouseClick(child<QToolButton>(panel, "buttonIncrBatchNum"), Qt::LeftButton);
        sent = sentTo(*peer, GRIDMSG_SetBatchNum, from);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(u32Field(sent[0], CAMERAKEY_PhotoBatchNum), 2u);
    });
}

// The session name and unique tag typed key by key while the ticks go on:
// each tick refreshes the form from the options the keystroke wrote, and
// both fields and options keep exactly what was typed.
TEST_F(SessionTest, TypedTextsAreKeptAsTyped) {
    runApp([&] {
        SessionPanel panel(zw::gui_deps(app));
        panel.show();
        QSignalSpy ticks(app, &GUIApplication::optionsChanged);
        const std::string typed = "Run /2//x &";
        for (const auto& [field, option] : {std::pair{"textSessionName", &options_t::sessionName},
                                            std::pair{"textUniqueTag", &options_t::uniqueTag}}) {
            SCOPED_TRACE(field);
            QLineEdit* edit = child<QLineEdit>(panel, field);
            edit->clear();
            for (char c : typed) {
                QTest::keyClick(edit, c);
                const qsizetype before = ticks.count();
                ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.count() > before; }, 60000));
            }
            EXPECT_EQ(edit->text().toStdString(), typed);
            EXPECT_EQ(std::string(string_cstr(options().*option)), typed);
        }
    });
}

// Two Ready cameras that report batch numbers 3 and 5 raise the warning;
// the resync sends 5 to every node, and once both report 5 it goes.
TEST_F(SessionTest, BatchWarningAndResync) {
    runApp([&] {
        SessionPanel panel(zw::gui_deps(app));
        panel.show();
        QToolButton* warning = child<QToolButton>(panel, "warningBatchNum");
        QLabel* label = child<QLabel>(panel, "labelBatchNum");
        EXPECT_FALSE(warning->isVisible());
        PeerCameraState three, five;
        three.batchNum = 3;
        five.batchNum = 5;
        peerCameraWith("M|X|1", three);
        peerCameraWith("M|X|2", five);
        ASSERT_TRUE(QTest::qWaitFor([&] { return warning->isVisible(); }, 30000));
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(244, 129, 32));
        const QImage shot = panel.grab().toImage();
        apptest::keep(shot, "session_batch_warning");
        EXPECT_TRUE(apptest::holdsColour(
            shot, label->geometry().translated(label->parentWidget()->mapTo(&panel, QPoint())), QColor(244, 129, 32)));

        const size_t from = peer->sent.size();
        QTest::mouseClick(child<QPushButton>(panel, "buttonResyncBatchNum"), Qt::LeftButton);
        std::vector<Msg> sent = sentTo(*peer, GRIDMSG_SetBatchNum, from);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(u32Field(sent[0], CAMERAKEY_PhotoBatchNum), 5u);

        peerCameraWith("M|X|1", five, {}, nullptr, CAMERAUPDATEFLAG_Status);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !warning->isVisible(); }, 30000));
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(255, 255, 255));
    });
}

// One tick writes all six switches and raises one options change; a refresh
// shows several outside changes at once and writes nothing back.
TEST_F(SessionTest, SessionOptionsSwitches) {
    runApp([&] {
        SessionOptionsWidget panel(zw::gui_deps(app));
        panel.show();
        const char* boxes[] = {"check_resetSequenceNum",    "check_resetSequenceNumOnEdit", "check_resetBatchNum",
                               "check_resetBatchNumOnEdit", "check_autofillSessionName",    "check_autofillUniqueTag"};
        bool options_t::*fields[] = {&options_t::resetSequenceNum,    &options_t::resetSequenceNumOnEdit,
                                     &options_t::resetBatchNum,       &options_t::resetBatchNumOnEdit,
                                     &options_t::autofillSessionName, &options_t::autofillUniqueTag};
        // Fields the form does not show yet: the tick writes the form's
        // state over all of them.
        for (bool options_t::*f : fields) options().*f = true;
        const u32 revision = options().changeVersion.revision;
        QCheckBox* first = child<QCheckBox>(panel, boxes[0]);
        QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(6, first->height() / 2));
        EXPECT_EQ(options().changeVersion.revision, revision + 1);
        EXPECT_TRUE(options().resetSequenceNum);
        for (int i = 1; i < 6; ++i) EXPECT_FALSE(options().*fields[i]) << boxes[i];

        changedElsewhere([](options_t& o) {
            o.resetBatchNumOnEdit = true;
            o.autofillUniqueTag = true;
        });
        const u32 seen = options().changeVersion.revision;
        Q_EMIT app->optionsChanged();
        EXPECT_EQ(options().changeVersion.revision, seen);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(child<QCheckBox>(panel, boxes[i])->isChecked(), options().*fields[i]) << boxes[i];
        EXPECT_TRUE(child<QCheckBox>(panel, "check_autofillUniqueTag")->isChecked());
    });
}

}  // namespace
