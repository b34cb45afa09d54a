#include "zw/core/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "zw/core/channel.h"
#include "zw/core/string.h"
#include "zw/core/utf8.h"

using namespace zw;
using zwtest::read_file_string;
using zwtest::write_file_string;

namespace {

constexpr u64 MiB = 1ull << 20;
const std::string BOM = "\xEF\xBB\xBF";

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) lines.push_back(line);
    return lines;
}

// Reads every record of the log channel on the attached thread.
std::vector<std::string> drain_channel() {
    std::vector<std::string> lines;
    channel_t& ch = *log_channel();
    void* ptr = nullptr;
    u64 len = 0;
    while (channel_read_begin(ch, &ptr, &len)) {
        const char* text = static_cast<const char*>(ptr);
        EXPECT_EQ(text[len - 1], '\0');
        EXPECT_EQ(std::strlen(text) + 1, len);
        lines.emplace_back(text, len - 1);
        channel_read_end(ch);
    }
    return lines;
}

using LogTest = zwtest::CoreTest;

}  // namespace

TEST_F(LogTest, LinePrefix) {
    struct Case {
        u32 level;
        u32 category;
        const char* middle;  // after the milliseconds: category, level and thread number
    };
    const Case cases[] = {
        {LOGLEVEL_Info, LOGCATEGORY_General, "  General     Info:  0] "},
        {LOGLEVEL_Error, LOGCATEGORY_Graphics, " Graphics    Error:  0] "},
        {LOGLEVEL_Warning, LOGCATEGORY_App, "      App  Warning:  0] "},
        {LOGLEVEL_Info | LOGLEVEL_Perf, LOGCATEGORY_Camera, "   Camera     None:  0] "},
    };
    for (const Case& c : cases) {
        zwtest::StdoutCapture out;
        log_print(c.level, c.category, "value %d", 42);
        const std::string text = out.take();
        const std::regex line("\\[([0-9]{2}):([0-9]{2}):([0-9]{2})\\.([0-9]{3})" +
                              std::regex_replace(c.middle, std::regex("[\\[\\]]"), "\\$&") + "value 42\n");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << text;
        EXPECT_LT(std::stoi(m[1]), 24);
        EXPECT_LT(std::stoi(m[2]), 60);
        EXPECT_LT(std::stoi(m[3]), 60);
    }

    // Every entry point makes one line; the thread number is the thread's.
    zwtest::StdoutCapture out;
    string_t s;
    string_init_cstr(s, "from a string");
    log_write(LOGLEVEL_Info, LOGCATEGORY_Test, "plain text %s");
    log_write_string(LOGLEVEL_Info, LOGCATEGORY_Test, s);
    log_hexdump(LOGLEVEL_Info, LOGCATEGORY_Test, "abc", 3);
    std::thread t([] {
        context_init();
        log_print(LOGLEVEL_Info, LOGCATEGORY_Test, "other thread");
        context_term();
    });
    t.join();
    string_term(s);
    const std::vector<std::string> lines = split_lines(out.take());
    ASSERT_GE(lines.size(), 5u);
    EXPECT_NE(lines[0].find("     Test     Info:  0] plain text %s"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("] from a string"), std::string::npos);
    EXPECT_NE(lines[2].find("] 3 bytes"), std::string::npos);
    EXPECT_NE(lines[3].find("61 62 63"), std::string::npos) << lines[3];
    EXPECT_NE(lines.back().find("     Test     Info:  1] other thread"), std::string::npos) << lines.back();
}

TEST_F(LogTest, PerCategoryLevelMasks) {
    auto produced = [](u32 level, u32 category) {
        zwtest::StdoutCapture out;
        log_print(level, category, "x");
        return !out.take().empty();
    };
    for (u32 category = 0; category < LOGCATEGORY_Unknown; ++category) {
        EXPECT_FALSE(produced(LOGLEVEL_Debug, category)) << category;
        EXPECT_TRUE(produced(LOGLEVEL_Info, category)) << category;
        EXPECT_TRUE(log_is_enabled(LOGLEVEL_Error | LOGLEVEL_Warning, category));
        EXPECT_FALSE(log_is_enabled(LOGLEVEL_Verbose | LOGLEVEL_Trace | LOGLEVEL_Perf, category));
    }

    log_set_levels(LOGLEVEL_Debug, LOGCATEGORY_Camera, true);
    EXPECT_TRUE(produced(LOGLEVEL_Debug, LOGCATEGORY_Camera));
    EXPECT_FALSE(produced(LOGLEVEL_Debug, LOGCATEGORY_General));

    // Two bits pass when either is enabled.
    log_set_levels(LOGLEVEL_Info, LOGCATEGORY_Image, false);
    EXPECT_FALSE(produced(LOGLEVEL_Info, LOGCATEGORY_Image));
    EXPECT_TRUE(produced(LOGLEVEL_Info, LOGCATEGORY_General));
    EXPECT_FALSE(produced(LOGLEVEL_Info | LOGLEVEL_Perf, LOGCATEGORY_Image));
    EXPECT_TRUE(produced(LOGLEVEL_Info | LOGLEVEL_Error, LOGCATEGORY_Image));

    EXPECT_FALSE(produced(LOGLEVEL_Info, LOGCATEGORY_Unknown));
    EXPECT_FALSE(log_is_enabled(LOGLEVEL_Info, LOGCATEGORY_Unknown));
}

// n lines of width bytes each (newline included), numbered from first.
std::string make_lines(char tag, int first, int n, size_t width) {
    std::string text;
    text.reserve(size_t(n) * width);
    for (int i = first; i < first + n; ++i) {
        char head[16];
        std::snprintf(head, sizeof head, "%c%07d ", tag, i);
        text += head;
        text.append(width - std::strlen(head) - 1, tag);
        text += '\n';
    }
    return text;
}

// The previous run's log goes to the end of the history, which never passes
// 8 MiB: the history's oldest lines go first, whole, and a log that alone
// passes the bound keeps its newest lines.
TEST_F(LogTest, OpenFileKeepsHistory) {
    constexpr size_t kLine = 1024;
    const std::string old = "old run\n";
    const std::string hist = "older runs\n";
    const std::string history_9 = make_lines('h', 0, 9 * 1024, kLine);
    const std::string history_8 = make_lines('h', 0, 8 * 1024, kLine);
    const std::string log_9 = make_lines('l', 0, 9 * 1024, kLine);
    const std::string log_8 = make_lines('l', 0, 8 * 1024, kLine);
    const std::string unbroken(9 * MiB, 'x');
    struct Case {
        const char* name;
        const std::string* old_log;    // null: no previous log
        const std::string* history;    // null: no history
        std::string expected_history;  // "-" : no history file afterwards
    };
    const Case cases[] = {
        {"first append", &old, nullptr, old},
        {"append to history", &old, &hist, hist + old},
        {"9 MiB history keeps its newest lines", &old, &history_9, history_9.substr(history_9.size() - 8191 * kLine) + old},
        {"8 MiB history loses its first line", &old, &history_8, history_8.substr(kLine) + old},
        {"a history without line ends goes whole", &old, &unbroken, old},
        {"9 MiB log keeps its newest 8 MiB", &log_9, &hist, log_9.substr(1024 * kLine)},
        {"8 MiB log takes the history's place", &log_8, &hist, log_8},
        {"9 MiB history alone", nullptr, &history_9, history_9.substr(1024 * kLine)},
        {"nothing before", nullptr, nullptr, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = zwtest::make_temp_dir("log");
        const std::string log_path = dir + "/pelloro5_log.txt";
        const std::string history_path = dir + "/pelloro5_history.txt";
        if (c.old_log) write_file_string(log_path, *c.old_log);
        if (c.history) write_file_string(history_path, *c.history);

        string_t lp, hp;
        string_init_cstr(lp, log_path.c_str());
        string_init_cstr(hp, history_path.c_str());
        EXPECT_TRUE(log_open_file(lp, hp));
        log_flush();
        string_term(lp);
        string_term(hp);

        if (c.expected_history == "-") {
            EXPECT_FALSE(std::filesystem::exists(history_path));
        } else {
            const std::string h = read_file_string(history_path);
            EXPECT_LE(h.size(), 8 * MiB);
            EXPECT_EQ(h.size(), c.expected_history.size());
            EXPECT_TRUE(h == c.expected_history) << h.substr(0, 40);
        }
        EXPECT_FALSE(std::filesystem::exists(history_path + ".tmp"));
        // The log starts fresh with a byte order mark and the opening line.
        const std::string text = read_file_string(log_path);
        ASSERT_EQ(text.substr(0, 3), BOM);
        const std::vector<std::string> lines = split_lines(text.substr(3));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("  General     Info:  0] log file opened: " + log_path), std::string::npos) << lines[0];
    }

    // A file that cannot be opened leaves the log running without one.
    const std::string bad_log = zwtest::home() + "/no/such/dir/x_log.txt";
    const std::string bad_history = zwtest::home() + "/no/such/dir/x_history.txt";
    string_t bad, hp;
    string_init_cstr(bad, bad_log.c_str());  // references the text
    string_init_cstr(hp, bad_history.c_str());
    EXPECT_FALSE(log_open_file(bad, hp));
    string_term(bad);
    string_term(hp);
    zwtest::StdoutCapture out;
    log_print(LOGLEVEL_Info, LOGCATEGORY_General, "still logging");
    EXPECT_NE(out.take().find("still logging"), std::string::npos);
}

// A log file that would pass its bound (64 KiB here) is moved into the
// history and a fresh one begins with a line saying so: written past the bound
// two and a half times over, the log and the history each stay within the
// bound, the newest lines are in the log, and the history holds the lines
// just before them (the older ones, and the earlier runs, are dropped).
TEST_F(LogTest, TheLogFileTurnsOverIntoTheHistoryPastItsBound) {
    constexpr u64 kLimit = 64 * 1024;
    log_set_file_limit(kLimit);
    const std::string dir = zwtest::make_temp_dir("rotate");
    const std::string log_path = dir + "/pelloro5_log.txt";
    const std::string history_path = dir + "/pelloro5_history.txt";
    write_file_string(history_path, "older runs\n");
    string_t lp, hp;
    string_init_cstr(lp, log_path.c_str());
    string_init_cstr(hp, history_path.c_str());
    ASSERT_TRUE(log_open_file(lp, hp));
    string_term(lp);
    string_term(hp);
    const std::string pad(60, '-');
    u64 written = 0;
    int n = 0;
    {
        zwtest::StdoutCapture quiet;
        for (; written < kLimit * 5 / 2; ++n) {
            char text[32];
            std::snprintf(text, sizeof text, "line %06d ", n);
            log_print(LOGLEVEL_Info, LOGCATEGORY_Test, "%s%s", text, pad.c_str());
            written += 100;
            if (n % 64 == 0) {
                log_flush();
                ASSERT_LE(std::filesystem::file_size(log_path), kLimit) << "line " << n;
            }
        }
    }
    log_flush();
    const std::string log = read_file_string(log_path);
    const std::string history = read_file_string(history_path);
    EXPECT_LE(log.size(), kLimit);
    EXPECT_LE(history.size(), kLimit);
    EXPECT_GT(history.size(), kLimit / 2);
    EXPECT_EQ(history.find("older runs"), std::string::npos) << "the first turn starts the history over";
    ASSERT_EQ(log.substr(0, 3), BOM);
    const std::vector<std::string> lines = split_lines(log.substr(3));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find("  General     Info:  0] log file reached "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" bytes: its lines were moved to " + history_path), std::string::npos) << lines[0];
    char last[32];
    std::snprintf(last, sizeof last, "line %06d ", n - 1);
    EXPECT_NE(lines.back().find(last), std::string::npos) << lines.back();
    // No line lost at the turn: the history ends with the one before the log's first.
    const int first = std::atoi(lines[1].substr(lines[1].find("] line ") + 7, 6).c_str());
    const std::vector<std::string> older = split_lines(history);
    char before[32];
    std::snprintf(before, sizeof before, "line %06d ", first - 1);
    EXPECT_NE(older.back().find(before), std::string::npos) << older.back();
    EXPECT_NE(history.find("log file reached "), std::string::npos) << "the history is the previous turn's file";
    log_set_file_limit(0);
}

// Warning and Error lines reach the file at once. Every other line reaches it
// within about a second with nothing more logged and no flush asked for:
// a program that goes quiet, then is killed, has lost none of them.
TEST_F(LogTest, WarningsReachTheFileAtOnceOtherLinesWithoutAnotherCall) {
    const std::string dir = zwtest::make_temp_dir("flush");
    const std::string log_path = dir + "/pelloro5_log.txt";
    const std::string history_path = dir + "/pelloro5_history.txt";
    {
        string_scope_t lp(log_path.c_str()), hp(history_path.c_str());
        ASSERT_TRUE(log_open_file(lp, hp));
    }
    log_set_levels(LOGLEVEL_Debug, LOGCATEGORY_Test, true);
    auto on_disk = [&](const char* text) { return read_file_string(log_path).find(text) != std::string::npos; };
    // Reads the file until it holds text; the file does not change meanwhile,
    // so the wait fails after a generous stall.
    auto comes = [&](const char* text) {
        std::string progress;
        const bool came = zwtest::wait_on_progress(
            [&](std::string& p) {
                p = std::to_string(std::filesystem::file_size(log_path));
                return on_disk(text);
            },
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }, 30, &progress);
        return came;
    };

    zwtest::StdoutCapture quiet;
    log_print(LOGLEVEL_Info, LOGCATEGORY_Test, "info before the warning");
    log_print(LOGLEVEL_Warning, LOGCATEGORY_Test, "warning");
    EXPECT_TRUE(on_disk("warning")) << "at once";
    EXPECT_TRUE(on_disk("info before the warning")) << "with what came before it";
    log_print(LOGLEVEL_Error, LOGCATEGORY_Test, "error");
    EXPECT_TRUE(on_disk("error"));

    // Quiet after each: the lines come all the same, again and again.
    for (const char* text : {"quiet info 1", "quiet info 2"}) {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Test, "%s", text);
        EXPECT_TRUE(comes(text)) << text;
    }
    log_print(LOGLEVEL_Info, LOGCATEGORY_Test, "info then debug");
    log_print(LOGLEVEL_Debug, LOGCATEGORY_Test, "debug last");
    EXPECT_TRUE(comes("debug last"));
    EXPECT_TRUE(on_disk("info then debug"));
}

// Every line the log writes is UTF-8, whatever its text came from: bytes
// that start no valid sequence become U+FFFD in the file, on standard output
// and in the log channel alike, by every entry point. A text past the entry's
// bound is repaired before it is cut, so the bound holds; a history path that
// is not UTF-8 shows repaired in the turn-over notice.
TEST_F(LogTest, EveryLineWrittenIsUtf8) {
    const std::string dir = zwtest::make_temp_dir("utf8") + "/bad \xFF dir";
    std::filesystem::create_directory(dir);
    const std::string log_path = dir + "/pelloro5_log.txt";
    const std::string history_path = dir + "/pelloro5_history.txt";
    {
        string_scope_t lp(log_path.c_str()), hp(history_path.c_str());
        ASSERT_TRUE(log_open_file(lp, hp));
    }
    const std::string fffd = "\xEF\xBF\xBD";
    enum entry_point { Print, Write, WriteString };
    struct Case {
        entry_point how;
        std::string text;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {Print, "received invalid API request:\n{\"a\": \xFF\xFE}",
         "received invalid API request:\n{\"a\": " + fffd + fffd + "}"},
        {Write, "truncated \xE2\x82", "truncated " + fffd + fffd},
        {WriteString, "surrogate \xED\xA0\x80 overlong \xC0\x80 kept \xE2\x82\xAC",
         "surrogate " + fffd + fffd + fffd + " overlong " + fffd + fffd + " kept \xE2\x82\xAC"},
        {WriteString, "valid \xC3\xA9 stays", "valid \xC3\xA9 stays"},
    };
    log_attach();
    zwtest::StdoutCapture out;
    for (const Case& c : cases) {
        string_scope_t text(c.text.c_str());
        switch (c.how) {
        case Print: log_print(LOGLEVEL_Info, LOGCATEGORY_Test, "%s", c.text.c_str()); break;
        case Write: log_write(LOGLEVEL_Info, LOGCATEGORY_Test, c.text.c_str()); break;
        case WriteString: log_write_string(LOGLEVEL_Info, LOGCATEGORY_Test, text); break;
        }
    }
    // Bad bytes past the bound: three times as long once repaired.
    const std::string bad(LOG_ENTRY_LIMIT + 1000, '\xFF');
    log_write(LOGLEVEL_Info, LOGCATEGORY_Test, bad.c_str());
    log_print(LOGLEVEL_Info, LOGCATEGORY_Test, "%s", bad.c_str());
    const std::vector<std::string> channel = drain_channel();
    log_detach();
    log_flush();
    const std::string file = read_file_string(log_path);
    // A turn-over, whose notice names the history's path.
    log_set_file_limit(LOG_ENTRY_LIMIT);
    log_print(LOGLEVEL_Info, LOGCATEGORY_Test, "after the turn");
    log_set_file_limit(0);
    const std::string printed = out.take();
    log_flush();
    const std::string turned = read_file_string(log_path);

    for (const std::string* text : {&printed, &file}) {
        EXPECT_TRUE(utf8_is_valid(text->data(), text->size()));
        for (const Case& c : cases) EXPECT_EQ(zwtest::count_of(*text, "] " + c.shown + "\n"), 1) << c.shown;
    }
    EXPECT_TRUE(utf8_is_valid(turned.data(), turned.size()));
    const std::string notice = "its lines were moved to " + dir.substr(0, dir.size() - 5) + fffd + " dir/";
    EXPECT_NE(turned.find(notice), std::string::npos) << turned;
    EXPECT_NE(printed.find(notice), std::string::npos);
    ASSERT_EQ(channel.size(), cases.size() + 2);
    for (size_t i = 0; i < channel.size(); ++i) {
        const std::string& line = channel[i];
        EXPECT_TRUE(utf8_is_valid(line.data(), line.size())) << i;
        if (i < cases.size()) {
            EXPECT_NE(line.find("] " + cases[i].shown + "\n"), std::string::npos) << i;
            continue;
        }
        EXPECT_LE(line.size(), LOG_ENTRY_LIMIT + 40) << "the bound holds for the repaired text";
        EXPECT_GT(line.size(), LOG_ENTRY_LIMIT - 100);
        EXPECT_NE(line.find("] " + fffd + fffd), std::string::npos);
        EXPECT_EQ(line.substr(line.size() - 12), " bytes cut)\n");
    }
}

// One entry longer than its bound, by any entry point, is cut there and says
// how many bytes it left out; it turns nothing over, so the history keeps
// its older lines, and the thread's line string does not stay grown.
TEST_F(LogTest, AHugeEntryIsCutAndTheHistoryKeepsItsOlderLines) {
    const std::string dir = zwtest::make_temp_dir("huge");
    const std::string log_path = dir + "/pelloro5_log.txt";
    const std::string history_path = dir + "/pelloro5_history.txt";
    const std::string older = make_lines('o', 0, 1200, 1000);  // 1.2 MB of earlier runs
    write_file_string(history_path, older);
    string_t lp, hp;
    string_init_cstr(lp, log_path.c_str());
    string_init_cstr(hp, history_path.c_str());
    ASSERT_TRUE(log_open_file(lp, hp));
    string_term(lp);
    string_term(hp);

    const std::string euro = "\xE2\x82\xAC";
    const std::string nine(9000000, 'n');
    std::string euros;
    for (int i = 0; i < 30000; ++i) euros += euro;  // 90,000 bytes: a cut inside a character
    enum entry_point { Write, WriteString, Print, Hexdump };
    struct Case {
        const char* name;
        entry_point how;
        const std::string* text;
    };
    const Case cases[] = {
        {"log_write", Write, &nine},
        {"log_write_string", WriteString, &nine},
        {"log_print", Print, &nine},
        {"characters", WriteString, &euros},
        {"hexdump", Hexdump, &nine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            zwtest::StdoutCapture quiet;
            string_scope_t text(c.text->c_str());
            switch (c.how) {
            case Write: log_write(LOGLEVEL_Info, LOGCATEGORY_Script, c.text->c_str()); break;
            case WriteString: log_write_string(LOGLEVEL_Info, LOGCATEGORY_Script, text); break;
            case Print: log_print(LOGLEVEL_Info, LOGCATEGORY_Script, "%s", c.text->c_str()); break;
            case Hexdump: log_hexdump(LOGLEVEL_Info, LOGCATEGORY_Script, c.text->data(), c.text->size()); break;
            }
            log_print(LOGLEVEL_Info, LOGCATEGORY_Script, "after the entry");
        }
        EXPECT_LE(get_tls()->log_line.buffer.max_bytes, 2 * LOG_ENTRY_LIMIT);
        log_flush();
        const std::string log = read_file_string(log_path);
        EXPECT_LT(log.size(), 2 * LOG_ENTRY_LIMIT * size_t(&c - cases + 1));
        // The entry: from its head to the newline before the next line.
        const size_t next = log.rfind('\n', log.rfind("] after the entry\n"));
        ASSERT_NE(next, std::string::npos);
        const size_t head = c.how == Hexdump ? log.rfind("] 9000000 bytes\n", next) : log.rfind("] ", next);
        ASSERT_NE(head, std::string::npos);
        const size_t begin = log.rfind('\n', head) + 1;
        const std::string entry = log.substr(begin, next - begin);
        EXPECT_LE(entry.size() + 1, LOG_ENTRY_LIMIT + 40) << "the note may follow the bound";
        if (c.how == Hexdump) {
            EXPECT_NE(entry.find("6E 6E 6E"), std::string::npos);
            EXPECT_EQ(entry.find("bytes cut"), std::string::npos) << "the dump shows what fits, under its whole size";
            continue;
        }
        const std::string mark = " \xE2\x80\xA6 (";
        const size_t at = entry.rfind(mark);
        ASSERT_NE(at, std::string::npos) << entry.substr(entry.size() - 60);
        EXPECT_EQ(entry.substr(entry.size() - 11), " bytes cut)");
        const std::string kept = entry.substr(head - begin + 2, at - (head - begin + 2));
        EXPECT_EQ(kept.size() + std::stoull(entry.substr(at + mark.size())), c.text->size())
            << "the count is what was left out";
        EXPECT_TRUE(kept == c.text->substr(0, kept.size())) << "the start is kept as it was";
        if (c.text == &euros) {
            EXPECT_EQ(kept.size() % 3, 0u) << "only whole characters are kept";
        }
        EXPECT_GT(kept.size(), LOG_ENTRY_LIMIT - 100);
    }
    // Nothing turned over: the history still holds the earlier runs alone.
    EXPECT_TRUE(read_file_string(history_path) == older);
}

TEST_F(LogTest, ChannelEmptyWithoutReader) {
    channel_t& ch = *log_channel();
    const u64 dropped = log_channel_dropped();
    {
        zwtest::StdoutCapture out;
        log_print(LOGLEVEL_Info, LOGCATEGORY_General, "nobody reads");
    }
    EXPECT_TRUE(channel_is_empty(ch));
    EXPECT_EQ(log_channel_dropped(), dropped + 1);

    // Attached, detached again: lines stop reaching the channel.
    log_attach();
    {
        zwtest::StdoutCapture out;
        log_print(LOGLEVEL_Info, LOGCATEGORY_General, "read %d", 1);
        log_detach();
        log_print(LOGLEVEL_Info, LOGCATEGORY_General, "read %d", 2);
    }
    log_attach();
    const std::vector<std::string> lines = drain_channel();
    log_detach();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("  General     Info:  0] read 1\n"), std::string::npos);
}

TEST_F(LogTest, ChannelCollectsLinesOfAllThreads) {
    log_attach();
    constexpr int THREADS = 3;
    constexpr int LINES = 200;
    std::vector<std::thread> threads;
    {
        zwtest::StdoutCapture out;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([t] {
                context_init();
                for (int i = 0; i < LINES; ++i) log_print(LOGLEVEL_Info, LOGCATEGORY_Test, "thread %d line %d", t, i);
                context_term();
            });
        }
        for (auto& th : threads) th.join();
    }
    const std::vector<std::string> lines = drain_channel();
    log_detach();
    ASSERT_EQ(lines.size(), size_t(THREADS * LINES));
    const std::regex form(
        "\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}     Test     Info:  [1-3]\\] thread ([0-9]) line ([0-9]+)\n");
    int next[THREADS] = {};
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, form)) << line;
        const int t = std::stoi(m[1]);
        EXPECT_EQ(std::stoi(m[2]), next[t]++);
    }
}

// A reader that never reads: the channel stops taking lines at 4 MiB of unread
// lines instead of growing, and counts what it drops; lines of other threads
// never grow it at all.
TEST_F(LogTest, UnreadChannelIsBounded) {
    channel_t& ch = *log_channel();
    log_attach();
    const std::string filler(1000, 'f');
    constexpr int LINES = 6000;
    const u64 dropped_before = log_channel_dropped();
    {
        zwtest::StdoutCapture out;
        for (int i = 0; i < LINES; ++i) log_print(LOGLEVEL_Info, LOGCATEGORY_Test, "%05d %s", i, filler.c_str());
    }
    const u64 dropped = log_channel_dropped() - dropped_before;
    EXPECT_GT(dropped, 0u);
    EXPECT_LE(channel_num_pending(ch), 4 * MiB);
    EXPECT_LE(channel_num_bytes(ch), 6 * MiB);
    const u64 ring = channel_num_bytes(ch);

    std::thread other([&] {
        context_init();
        zwtest::StdoutCapture out;
        for (int i = 0; i < 100; ++i) log_print(LOGLEVEL_Info, LOGCATEGORY_Test, "other %s", filler.c_str());
        context_term();
    });
    other.join();
    EXPECT_EQ(log_channel_dropped() - dropped_before, dropped + 100);
    EXPECT_EQ(channel_num_bytes(ch), ring);

    // What was kept are the oldest lines, in order.
    const std::vector<std::string> lines = drain_channel();
    log_detach();
    ASSERT_EQ(lines.size(), LINES - dropped);
    for (size_t i = 0; i < lines.size(); ++i) {
        char expected[16];
        std::snprintf(expected, sizeof(expected), "] %05d ", int(i));
        ASSERT_NE(lines[i].find(expected), std::string::npos) << i;
    }
}

// The reader logs while it holds a line of the log channel and the ring is
// full: the channel's failed check is printed, its nested log line is dropped,
// and nothing deadlocks on the log's own lock.
TEST_F(LogTest, FailedCheckInsideLineOutput) {
    log_attach();
    const std::string filler(1000, 'g');
    {
        zwtest::StdoutCapture quiet;
        log_print(LOGLEVEL_Info, LOGCATEGORY_Test, "held");
    }
    channel_t& ch = *log_channel();
    void* ptr = nullptr;
    u64 len = 0;
    ASSERT_TRUE(channel_read_begin(ch, &ptr, &len));
    const u64 dropped_before = log_channel_dropped();
    zwtest::StdoutCapture out;
    for (int i = 0; i < 1100; ++i) log_print(LOGLEVEL_Info, LOGCATEGORY_Test, "%s", filler.c_str());
    const std::string text = out.take();
    channel_read_end(ch);
    drain_channel();
    log_detach();

    EXPECT_GT(log_channel_dropped(), dropped_before);
    EXPECT_EQ(channel_num_bytes(ch), MiB);
    EXPECT_NE(text.find("ASSERT: impl.red == 0\n"), std::string::npos);
    EXPECT_EQ(text.find("    Error:"), std::string::npos) << "the nested report line is not logged";
}

namespace {

// Texts from outside are shown whole up to 4 KiB; a longer one is cut on a
// character boundary and followed by its whole size.
TEST_F(LogTest, LongTextsAreCutAtFourKiB) {
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    struct clip_case {
        std::string text;
        std::string shown;
    };
    const std::vector<clip_case> cases = {
        {"", ""},
        {std::string(4096, 'a'), std::string(4096, 'a')},
        {std::string(4097, 'a'), std::string(4096, 'a') + " \xE2\x80\xA6 (4097 bytes)"},
        {std::string(16 << 20, 'v'), std::string(4096, 'v') + " \xE2\x80\xA6 (16777216 bytes)"},
        // A character across the limit is left out whole.
        {std::string(4095, 'a') + euro + "b", std::string(4095, 'a') + " \xE2\x80\xA6 (4099 bytes)"},
        {std::string(4094, 'a') + euro + "b", std::string(4094, 'a') + " \xE2\x80\xA6 (4098 bytes)"},
        {std::string(4093, 'a') + euro + "b", std::string(4093, 'a') + euro + " \xE2\x80\xA6 (4097 bytes)"},
    };
    for (const clip_case& c : cases) {
        string_scope_t text(c.text.c_str()), scratch;
        EXPECT_EQ(std::string(log_clip(scratch, text)), c.shown) << c.text.size();
        string_scope_t appended("x: ");
        log_append_clipped(appended, c.text.data(), c.text.size());
        EXPECT_EQ(std::string(appended.c_str()), "x: " + c.shown) << c.text.size();
    }
}

}  // namespace
