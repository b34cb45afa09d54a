// The application icons: loaded from the compiled resources, overridden by
// files in the data folder, released once.
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <filesystem>
#include <map>
#include <set>

#include "gui_fixture.h"
#include "zw/core/context.h"

using namespace zw;

namespace {

class AppIconsTest : public apptest::GuiTest {
protected:
    icons_t& icons() { return zw::gui_icons(); }
    QIcon* icon(u32 entry) { return icons_icon(icons(), entry); }
    QPixmap* pixmap(u32 entry) { return icons_pixmap(icons(), entry); }

    static QString resourcePath(u32 entry) {
        return QStringLiteral(":/icons/svg/") + QString::fromLatin1(icons_file(entry));
    }

    // The most frequent opaque colour of the image.
    static QRgb dominantColour(const QImage& image) {
        std::map<QRgb, int> counts;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                if (qAlpha(p) == 255) ++counts[p];
            }
        QRgb best = 0;
        int most = 0;
        for (const auto& [colour, count] : counts)
            if (count > most) best = colour, most = count;
        return best;
    }
};

// Nothing is read before it is asked for; every entry then loads, pixmap and
// icon, and the compiled resources alone hold every file: with ":" as the
// only search folder the table loads the same.
TEST_F(AppIconsTest, AllEntriesLoadFromTheCompiledResources) {
    const QStringList searchPaths = QDir::searchPaths("icons");
    icons_unload(icons());
    QDir::setSearchPaths("icons", {QStringLiteral(":")});
    icons_load(icons());
    for (const icon_t& e : icons().entries) {
        EXPECT_EQ(e.pixmap, nullptr);
        EXPECT_EQ(e.icon, nullptr);
    }
    for (u32 i = 0; i < ICONS_COUNT; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(QFile::exists(resourcePath(i)));
        ASSERT_NE(pixmap(i), nullptr);
        ASSERT_NE(icon(i), nullptr);
        EXPECT_FALSE(pixmap(i)->isNull());
        EXPECT_FALSE(icon(i)->pixmap(16, 16).isNull());
        // Read once: asked again, the same objects.
        EXPECT_EQ(icon(i), icons().entries[i].icon);
        EXPECT_EQ(pixmap(i), icons().entries[i].pixmap);
    }
    QDir::setSearchPaths("icons", searchPaths);
    EXPECT_EQ(icons_icon(icons(), ICONS_COUNT), nullptr);
    EXPECT_STREQ(icons_file(9), "camera.svg");
    EXPECT_STREQ(icons_file(23), "location_1.svg");
    EXPECT_STREQ(icons_file(47), "image--arrow.svg");
}

// Entries of one file are objects of their own: painting over or freeing
// one leaves the other as it was.
TEST_F(AppIconsTest, EntriesSharingAFileAreDistinct) {
    const std::pair<u32, u32> pairs[] = {{31, 36}, {32, 40}, {33, 38}, {35, 37}, {41, 44}};
    for (auto [a, b] : pairs) {
        SCOPED_TRACE(a);
        ASSERT_NE(icon(a), nullptr);
        ASSERT_NE(icon(b), nullptr);
        ASSERT_NE(pixmap(a), nullptr);
        ASSERT_NE(pixmap(b), nullptr);
        icon_t& first = icons().entries[a];
        icon_t& second = icons().entries[b];
        ASSERT_STREQ(icons_file(a), icons_file(b));
        EXPECT_NE(first.pixmap, second.pixmap);
        EXPECT_NE(first.icon, second.icon);
        const QImage before = second.pixmap->toImage();
        first.pixmap->fill(Qt::magenta);
        EXPECT_EQ(second.pixmap->toImage(), before);
        delete first.pixmap;
        first.pixmap = nullptr;
        delete first.icon;
        first.icon = nullptr;
        EXPECT_EQ(second.pixmap->toImage(), before);
        EXPECT_FALSE(second.icon->pixmap(16, 16).isNull());
    }
}

// The status and location pictures each have a dominant colour of their
// own, which screenshot checks of the tables tell apart.
TEST_F(AppIconsTest, StatusAndLocationColoursDiffer) {
    const u32 entries[] = {20, 21, 22, 23, 31, 32, 33, 35, 39};
    std::set<QRgb> colours;
    for (u32 e : entries) colours.insert(dominantColour(icon(e)->pixmap(32, 32).toImage()));
    EXPECT_EQ(colours.size(), std::size(entries));
}

// Unloading nulls all 96 pointers and closes the table; a second unload does
// nothing.
TEST_F(AppIconsTest, UnloadNullsEverythingOnce) {
    for (u32 i = 0; i < ICONS_COUNT; ++i) ASSERT_NE(pixmap(i), nullptr);
    icons_unload(icons());
    EXPECT_EQ(icon(9), nullptr);
    EXPECT_EQ(pixmap(9), nullptr);
    for (const icon_t& e : icons().entries) {
        EXPECT_EQ(e.pixmap, nullptr);
        EXPECT_EQ(e.icon, nullptr);
    }
    icons_unload(icons());
    for (const icon_t& e : icons().entries) {
        EXPECT_EQ(e.pixmap, nullptr);
        EXPECT_EQ(e.icon, nullptr);
    }
}

// A camera.svg in the data folder's icons/svg/ replaces entry 9; a broken
// one gives a null pixmap and an icon that draws nothing, and no log line.
TEST_F(AppIconsTest, DataFolderFileOverrides) {
    const std::filesystem::path dir = std::filesystem::path(directory_cstr(context_data_dir())) / "icons" / "svg";
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "camera.svg").string();
    const QRgb builtin = dominantColour(pixmap(9)->toImage());
    const QRgb lens = dominantColour(pixmap(0)->toImage());
    {
        SCOPED_TRACE("another colour");
        zwtest::write_file_string(file,
                                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
                                  "<rect width=\"16\" height=\"16\" fill=\"#ff00ff\"/></svg>");
        icons_unload(icons());
        icons_load(icons());
        EXPECT_EQ(dominantColour(pixmap(9)->toImage()), qRgb(255, 0, 255));
        EXPECT_EQ(dominantColour(icon(9)->pixmap(16, 16).toImage()), qRgb(255, 0, 255));
        EXPECT_NE(builtin, qRgb(255, 0, 255));
        EXPECT_EQ(dominantColour(pixmap(0)->toImage()), lens);
    }
    {
        SCOPED_TRACE("broken");
        zwtest::write_file_string(file, "<svg this is not");
        const size_t logBefore = logText().size();
        icons_unload(icons());
        icons_load(icons());
        EXPECT_TRUE(pixmap(9)->isNull());
        EXPECT_TRUE(icon(9)->pixmap(16, 16).isNull());
        EXPECT_FALSE(pixmap(0)->isNull());
        EXPECT_EQ(logText().size(), logBefore);
    }
    std::filesystem::remove(file);
}

}  // namespace
