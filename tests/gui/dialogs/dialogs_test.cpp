// The dialog base, the about box and the confirmation dialogs.
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <deque>

#include "gui_fixture.h"
#include "zw/app/appconstants.h"
#include "zw/gui/dialogs/about.h"
#include "zw/gui/dialogs/confirm.h"

using namespace zw;

namespace {

// What a warning box showed.
struct BoxSeen {
    QString title;
    QString text;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

class DialogTest : public apptest::GuiTest {
protected:
    void TearDown() override {
        delete boxTimer;
        boxTimer = nullptr;
        apptest::GuiTest::TearDown();
    }

    // Answers every message box with the next queued answer (Qt::Key_Escape
    // presses Escape, anything else is a standard button to click) and
    // records what each box showed.
    void answerBoxes() {
        boxTimer = new QTimer;
        boxTimer->setInterval(10);
        QObject::connect(boxTimer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || boxAnswers.empty()) return;
            const int answer = boxAnswers.front();
            boxAnswers.pop_front();
            QPushButton* def = box->defaultButton();
            boxes.push_back({box->windowTitle(), box->text(), def ? box->standardButton(def) : QMessageBox::NoButton});
            if (answer == Qt::Key_Escape)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->button(QMessageBox::StandardButton(answer))->click();
        });
        boxTimer->start();
    }

    // Runs the dialog modally with act applied once it shows; its result.
    // A dialog that act left open fails the test and is rejected, so that a
    // fault never hangs the test.
    int run(Dialog* dialog, std::function<void(Dialog*)> act) {
        answerModal<Dialog>([dialog, act](Dialog* shown) {
            EXPECT_EQ(shown, dialog);
            act(shown);
            if (shown->isVisible()) {
                ADD_FAILURE() << "the dialog is still open";
                shown->reject();
            }
        });
        return dialog->exec();
    }

    QTimer* boxTimer = nullptr;
    std::deque<int> boxAnswers;
    std::vector<BoxSeen> boxes;
};

// The share of the image's pixels near the colour.
double colourShare(const QImage& image, QColor colour) {
    if (image.isNull()) return 0;
    qint64 near = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <
                24)
                ++near;
        }
    return double(near) / double(image.width() * image.height());
}

// Every Qt message while it lives.
struct QtMessages {
    static inline QStringList* seen = nullptr;
    QStringList messages;
    QtMessageHandler previous;
    QtMessages() : previous(qInstallMessageHandler(handler)) { seen = &messages; }
    ~QtMessages() {
        qInstallMessageHandler(previous);
        seen = nullptr;
    }
    static void handler(QtMsgType, const QMessageLogContext&, const QString& text) {
        if (seen) seen->append(text);
    }
};

// The base: decorations without minimise, maximise or help, and the title
// read as UTF-8, a null one empty.
TEST_F(DialogTest, BaseTitleAndDecorations) {
    const struct {
        const char* title;
        QString expected;
    } cases[] = {{nullptr, QString()},
                 {"", QString()},
                 {"Gr\xc3\xbc\xc3\x9f"
                  "e",
                  QStringLiteral(u"Gr\u00fc\u00dfe")}};
    for (const auto& c : cases) {
        Dialog d(nullptr, c.title);
        EXPECT_EQ(d.windowTitle(), c.expected);
        const Qt::WindowFlags flags = d.windowFlags();
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
        EXPECT_TRUE(flags & Qt::WindowTitleHint);
        EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(flags &
                     (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint));
    }
    EXPECT_STREQ(Dialog::staticMetaObject.className(), "zw::Dialog");
    EXPECT_STREQ(AboutDialog::staticMetaObject.className(), "zw::AboutDialog");
}

// The about box: its title, texts and logo, which nothing covers; OK and
// Escape hide it, and the same box shows again with the same contents.
TEST_F(DialogTest, AboutBox) {
    QWidget window;
    auto* about = new AboutDialog(&window);
    EXPECT_EQ(about->parent(), &window);
    EXPECT_FALSE(about->isVisible());
    EXPECT_EQ(about->windowTitle(), QStringLiteral("About Pelloro 5"));
    EXPECT_FALSE(about->windowFlags() &
                 (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint));
    EXPECT_TRUE(about->isModal());
    EXPECT_EQ(about->findChild<QLabel*>("label_version")->text(), QStringLiteral("v5.1"));
    auto* link = about->findChild<QLabel*>("label_supportWebsite");
    EXPECT_TRUE(
        link->text().contains("href=\"https://pelloro.zellwin.example/support\">"
                              "https://pelloro.zellwin.example/support</a>"));
    EXPECT_TRUE(link->openExternalLinks());
    auto* ok = about->findChild<QPushButton*>("button_OK");
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isDefault());

    auto* logo = about->findChild<QLabel*>("label_logo");
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->pixmap().size(), QSize(384, 128));
    EXPECT_TRUE(logo->text().isEmpty());

    for (int round = 0; round < 2; ++round) {
        about->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
        // The logo's own blue fills most of its label.
        const QImage shot = logo->grab().toImage();
        EXPECT_GE(shot.height(), 128);
        if (round == 0 && qEnvironmentVariableIsSet("ZW_SHOT_DIR")) {
            shot.save(qEnvironmentVariable("ZW_SHOT_DIR") + "/about_logo.png");
            about->grab().save(qEnvironmentVariable("ZW_SHOT_DIR") + "/about.png");
        }
        EXPECT_GT(colourShare(shot, QColor(0x0e, 0x6e, 0x8c)), 0.4);
        // Nothing covers the logo: under the style sheet's opaque label
        // backgrounds the text below it would hide its bottom.
        for (QWidget* other : about->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (other != logo && other->isVisible()) {
                EXPECT_FALSE(other->geometry().intersects(logo->geometry()))
                    << other->objectName().toStdString() << " over the logo";
            }
        EXPECT_EQ(about->findChild<QLabel*>("label_version")->text(), QStringLiteral("v5.1"));
        if (round == 0)
            QTest::mouseClick(ok, Qt::LeftButton);
        else
            QTest::keyClick(about, Qt::Key_Escape);
        EXPECT_FALSE(about->isVisible());
    }
}

// A logo that cannot be loaded leaves its label empty and says nothing; the
// rest of the box is as usual.
TEST_F(DialogTest, AboutBoxWithoutLogo) {
    appconstants_t constants = g_appconstants;
    zw::string_scope_t missing(":/logo/missing.svg");
    constants.logo_path = missing.s;
    appconstants_set(&constants);
    const size_t logBefore = logText().size();
    {
        QtMessages messages;
        AboutDialog about(nullptr);
        EXPECT_TRUE(about.findChild<QLabel*>("label_logo")->pixmap().isNull());
        EXPECT_EQ(about.windowTitle(), QStringLiteral("About Pelloro 5"));
        EXPECT_EQ(about.findChild<QLabel*>("label_version")->text(), QStringLiteral("v5.1"));
        EXPECT_TRUE(messages.messages.isEmpty()) << messages.messages.join("\n").toStdString();
    }
    appconstants_set(&g_appconstants);
    EXPECT_EQ(logText().size(), logBefore);
}

struct ConfirmCase {
    const char* form;
    const char* title;
    const char* check;
    const char* action;
    const char* actionText;
    const char* warning;
    std::function<Dialog*()> make;
};

const ConfirmCase kConfirmCases[] = {
    {"CleanDialog", "Clean Photo Downloads", "Enable clean operation", "buttonClean", "Clean",
     "Please confirm you really want to clean selected nodes.", [] { return new CleanDialog(nullptr); }},
    {"DeleteDialog", "Delete Photos", "Enable delete operation", "buttonDelete", "Delete",
     "Please confirm you really want to delete selected photos.", [] { return new DeleteDialog(nullptr); }},
    {"FormatDialog", "Format Memory Card", "Enable format operation", "buttonFormat", "Format",
     "Please confirm you really want to format the memory cards.", [] { return new FormatDialog(nullptr); }},
};

// The form: names, texts, the picture, the tab order and the decorations.
TEST_F(DialogTest, ConfirmationForms) {
    for (const ConfirmCase& c : kConfirmCases) {
        SCOPED_TRACE(c.form);
        std::unique_ptr<Dialog> d(c.make());
        EXPECT_EQ(d->objectName(), QString::fromLatin1(c.form));
        EXPECT_EQ(d->windowTitle(), QString::fromLatin1(c.title));
        EXPECT_TRUE(d->isModal());
        auto* check = d->findChild<QCheckBox*>("checkConfirmation");
        auto* cancel = d->findChild<QPushButton*>("buttonCancel");
        auto* action = d->findChild<QPushButton*>(c.action);
        auto* picture = d->findChild<QLabel*>("label_3");
        ASSERT_TRUE(check && cancel && action && picture);
        EXPECT_EQ(check->text(), QString::fromLatin1(c.check));
        EXPECT_EQ(action->text(), QString::fromLatin1(c.actionText));
        EXPECT_FALSE(picture->pixmap().isNull());
        EXPECT_TRUE(d->findChild<QLabel*>("label_5")->text().contains("Warning, this operation is not reversible."));
        EXPECT_EQ(check->nextInFocusChain(), cancel);
        EXPECT_EQ(cancel->nextInFocusChain(), action);
        const Qt::WindowFlags flags = d->windowFlags();
        EXPECT_FALSE(flags &
                     (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint));
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        // The warning picture shows its yellow.
        d->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
        EXPECT_GT(colourShare(picture->grab().toImage(), QColor(0xf5, 0xb4, 0x00)), 0.0);
        if (qEnvironmentVariableIsSet("ZW_SHOT_DIR"))
            d->grab().save(qEnvironmentVariable("ZW_SHOT_DIR") + "/" + c.form + ".png");
    }
}

// One dialog run after another: locked at the start, the check box unlocks
// and locks again, the second box decides, every ending but OK gives 0 and
// each run starts locked again.
TEST_F(DialogTest, ConfirmationRuns) {
    answerBoxes();
    for (const ConfirmCase& c : kConfirmCases) {
        SCOPED_TRACE(c.form);
        boxes.clear();
        std::unique_ptr<Dialog> d(c.make());
        auto* check = d->findChild<QCheckBox*>("checkConfirmation");
        auto* action = d->findChild<QPushButton*>(c.action);
        auto* cancel = d->findChild<QPushButton*>("buttonCancel");
        ASSERT_TRUE(check && action && cancel);

        // Locked: Space and a click on the action button do nothing; the
        // check box unlocks and locks again; then OK in the second box.
        boxAnswers = {QMessageBox::Ok};
        EXPECT_EQ(run(d.get(),
                      [&](Dialog* shown) {
                          EXPECT_FALSE(action->isEnabled());
                          QTest::keyClick(action, Qt::Key_Space);
                          QTest::mouseClick(action, Qt::LeftButton);
                          EXPECT_TRUE(shown->isVisible());
                          EXPECT_FALSE(check->isChecked());
                          EXPECT_TRUE(boxes.empty());
                          QTest::mouseClick(check, Qt::LeftButton);
                          EXPECT_TRUE(action->isEnabled());
                          QTest::mouseClick(check, Qt::LeftButton);
                          EXPECT_FALSE(action->isEnabled());
                          check->setChecked(true);
                          QTest::mouseClick(action, Qt::LeftButton);
                      }),
                  QDialog::Accepted);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, QString::fromLatin1(c.title));
        EXPECT_EQ(boxes[0].text, QString::fromLatin1(c.warning));
        EXPECT_EQ(boxes[0].defaultButton, QMessageBox::Cancel);

        // The second box's Cancel and Escape reject the whole dialog; each
        // run starts locked although the last one ended unlocked.
        for (int answer : {int(QMessageBox::Cancel), int(Qt::Key_Escape)}) {
            boxAnswers = {answer};
            EXPECT_EQ(run(d.get(),
                          [&](Dialog*) {
                              EXPECT_FALSE(check->isChecked());
                              EXPECT_FALSE(action->isEnabled());
                              check->setChecked(true);
                              QTest::keyClick(action, Qt::Key_Space);
                          }),
                      QDialog::Rejected);
        }
        EXPECT_EQ(boxes.size(), 3u);

        // Cancel and Escape in the dialog itself, even when unlocked.
        EXPECT_EQ(run(d.get(),
                      [&](Dialog*) {
                          QTest::mouseClick(check, Qt::LeftButton);
                          QTest::mouseClick(cancel, Qt::LeftButton);
                      }),
                  QDialog::Rejected);
        EXPECT_EQ(run(d.get(),
                      [&](Dialog* shown) {
                          QTest::mouseClick(check, Qt::LeftButton);
                          QTest::keyClick(shown, Qt::Key_Escape);
                      }),
                  QDialog::Rejected);
        EXPECT_EQ(boxes.size(), 3u);
    }
}

}  // namespace
