// The simulated camera prompt: the folder dialog, the two registry options it
// sets and the working directory it keeps; end to end, a chosen folder of
// JPEGs becomes a simulated camera whose shot is the folder's first photo.
#include <QFileDialog>
#include <QImage>
#include <QSignalSpy>
#include <filesystem>

#include "gui_fixture.h"
#include "option_support.h"
#include "zw/app/gui/gui_mainwindow.h"
#include "zw/app/options.h"

using namespace zw;
namespace fs = std::filesystem;

namespace {

class DebugCameraTest : public apptest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        zwtest::set_option("zwcamera.num_test_devices", "0");
        zwtest::set_option("zwcamera.test_photo_path", "");
        cwd = fs::current_path();
    }
    void TearDown() override {
        zwtest::set_option("zwcamera.num_test_devices", "0");
        zwtest::set_option("zwcamera.test_photo_path", "");
        fs::current_path(cwd);
        GuiTest::TearDown();
    }

    // Runs the prompt; the dialog moves the working directory elsewhere (as
    // a native chooser may), then chooses folder, or cancels when it is empty.
    void prompt(const std::string& folder) {
        const std::string elsewhere = zwtest::make_temp_dir("elsewhere");
        answerModal<QFileDialog>([=](QFileDialog* d) {
            fs::current_path(elsewhere);
            if (folder.empty()) {
                d->reject();
                return;
            }
            d->setDirectory(QString::fromStdString(folder));
            d->selectFile(QString::fromStdString(folder));
            static_cast<QDialog*>(d)->accept();  // QFileDialog::accept, through the public slot
        });
        gui_add_debug_camera(nullptr);
        EXPECT_EQ(fs::current_path(), cwd);
    }

    fs::path cwd;
};

TEST_F(DebugCameraTest, CancelChangesNothing) {
    zwtest::set_option("zwcamera.test_photo_path", "/before");
    prompt("");
    EXPECT_EQ(apptest::config_value("zwcamera.num_test_devices"), "0");
    EXPECT_EQ(apptest::config_value("zwcamera.test_photo_path"), "/before");
}

TEST_F(DebugCameraTest, ChoosingAgainReplacesTheFolder) {
    const std::string a = zwtest::make_temp_dir("folderA");
    const std::string b = zwtest::make_temp_dir("folderB");
    prompt(a);
    EXPECT_EQ(apptest::config_value("zwcamera.num_test_devices"), "1");
    EXPECT_EQ(apptest::config_value("zwcamera.test_photo_path"), a);
    prompt(b);
    EXPECT_EQ(apptest::config_value("zwcamera.num_test_devices"), "1");
    EXPECT_EQ(apptest::config_value("zwcamera.test_photo_path"), b);
}

// Through the real camera thread: the camera appears, and its shot is saved
// byte for byte as the folder's photo that the simulated camera says it sent
// (it picks by object number among the folder's files, in name order).
TEST_F(DebugCameraTest, ChosenFolderBecomesACameraThatShootsItsPhotos) {
    const std::string folder = zwtest::make_temp_dir("simphotos");
    const std::string saved = zwtest::make_temp_dir("saved");
    for (int i = 0; i < 2; ++i) {
        QImage image(32, 24, QImage::Format_RGB32);
        image.fill(i == 0 ? QColor(200, 30, 30) : QColor(30, 30, 200));
        ASSERT_TRUE(image.save(QString::fromStdString(folder + "/photo" + std::to_string(i) + ".jpg"), "JPG"));
    }
    directory_set(ctx->options.photoPath, string_scope_t(saved.c_str()));
    const size_t logFrom = logText().size();
    runApp([&] {
        QSignalSpy added(app, &GUIApplication::cameraAdded);
        prompt(folder);
        actions().detectCameras();
        gridcamera_t* camera = nullptr;
        auto ready = [&](std::string& progress) {
            progress = std::to_string(added.count());
            if (!camera && added.count() > 0) camera = added.first().first().value<gridcamera_t*>();
            if (camera) progress += " " + std::to_string(camera->camera.status);
            return camera && grid_is_camera_connected(grid(), camera);
        };
        ASSERT_TRUE(zwtest::wait_on_progress(ready, [] { QTest::qWait(20); }, 60));
        actions().selectCamera(camera);
        actions().cameraShoot();
        gridphoto_t* photo = nullptr;
        auto stored = [&](std::string& progress) {
            progress = std::to_string(array_size(grid_photos(grid())));
            for (gridphoto_t* p : grid_photos(grid()))
                if (p->info.location == PHOTOLOCATION_LocalDisk) photo = p;
            if (photo) progress += std::string(" ") + filename_cstr(photo->info.file);
            return photo && fs::exists(filename_cstr(photo->info.file));
        };
        ASSERT_TRUE(zwtest::wait_on_progress(stored, [] { QTest::qWait(20); }, 60));
        const std::string log = logText().substr(logFrom);
        const std::string sent = "SIMULATE photo from: " + folder + "/photo";
        const size_t at = log.find(sent);
        ASSERT_NE(at, std::string::npos) << log;
        const std::string name = "photo" + log.substr(at + sent.size(), 1) + ".jpg";
        EXPECT_EQ(zwtest::read_file_string(filename_cstr(photo->info.file)),
                  zwtest::read_file_string(folder + "/" + name));
    });
}

}  // namespace
