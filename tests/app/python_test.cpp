// The embedded interpreter and the script thread: real scripts written into
// a temporary folder, run by RunScript requests, talking to the real API
// dispatcher and grid; outcomes read from the replies and the log file.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app_support.h"
#include "zw/app/app_ag.h"
#include "zw/app/python.h"
#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/core/msgdata.h"
#include "zw/core/utf8.h"

namespace {

namespace fs = std::filesystem;

struct reply_t {
    zw::u32 user_id;
    bool ack;
    zw::u16 msg_id;
    bool has_fields;
};

void record_reply(zw::msgnode_t&, zw::msg_t* msg, void* userctx) {
    if (zw::msg_type(msg) != zw::MSGTYPE_Reply) return;
    const zw::msgdata_t* root = zw::msg_data(msg);
    static_cast<std::vector<reply_t>*>(userctx)->push_back(
        {zw::msg_user_id(msg), !zw::msg_is_nack(msg), zw::msg_id(msg), root && zw::msgdata_next(root, nullptr)});
}

std::string read_log() {
    zw::log_flush();
    return zwtest::read_file_string(zw::filename_cstr(zw::context_log_path()));
}

// The level of the log entry whose (first) line is exactly text; "" when none.
std::string level_of(const std::string& log, const std::string& text) {
    if (text.empty()) return "";
    const size_t at = log.find("] " + text + "\n");
    if (at == std::string::npos) return "";
    const size_t start = log.rfind('\n', at) + 1;
    const std::string prefix = log.substr(start, at - start);
    const size_t colon = prefix.rfind(':');
    const size_t word = prefix.rfind(' ', colon);
    return prefix.substr(word + 1, colon - word - 1);
}

// The text of the entry in the log that holds text, a run of n bytes of c,
// cut at the entry's bound: the run as far as it was kept, then the note of
// how many bytes it left out; "" when the log has no such entry, or the note
// does not account for the rest.
std::string cut_text(const std::string& log, char c, size_t n) {
    const size_t at = log.find("] " + std::string(64, c));
    if (at == std::string::npos) return "";
    const size_t end = log.find('\n', at);
    const std::string text = log.substr(at + 2, end - at - 2);
    const size_t kept = text.find_first_not_of(c);
    if (kept == std::string::npos || kept > zw::LOG_ENTRY_LIMIT) return "";
    const std::string note = " \xE2\x80\xA6 (" + std::to_string(n - kept) + " bytes cut)";
    return text.substr(kept) == note ? text : "";
}

// The script thread started, with a node of the test's own on this thread
// that sends RunScript and keeps the replies in the order they came.
class Scripts : public apptest::LogicTest {
protected:
    void SetUp() override {
        LogicTest::SetUp();
        dir = zwtest::make_temp_dir("scripts");
        zw::msgnode_init(client);
        zw::msgnode_attach(client, record_reply, &replies);
        zw::msgbuilder_init(builder);
        script_node = zw::msgnode_id(zw::applogic_start_python_thread(ctx->logic));
    }
    void TearDown() override {
        quit();
        zw::msgbuilder_term(builder);
        zw::msgnode_term(client);
        LogicTest::TearDown();
    }
    // The run sequence's shutdown, the test's node detached first.
    void quit() {
        if (zw::msgnode_is_attached(client)) zw::msgnode_detach(client);
        shutdown();
    }

    std::string script(const std::string& name, const std::string& body) {
        const std::string path = dir + "/" + name;
        zwtest::write_file_string(path, body);
        return path;
    }

    // Sends RunScript; the result is the request's user id.
    zw::u32 run(const std::string* path, const std::vector<std::string>& argv = {},
                const std::vector<std::string>& locals = {}) {
        const zw::u32 id = ++last_id;
        zw::stringarray_t args, params;
        zw::stringarray_init(args);
        zw::stringarray_init(params);
        for (const std::string& a : argv) zw::stringarray_append_cstr(args, a.c_str());
        for (const std::string& l : locals) zw::stringarray_append_cstr(params, l.c_str());
        zw::msgbuilder_lock(builder);
        zw::msg_t* msg = nullptr;
        bool ok = zw::msgbuilder_begin(builder, zw::u16(zw::PYTHONMSG_RunScript), zw::MSGDATATYPE_Object);
        if (path)
            ok = ok &&
                 zw::msgbuilder_add_str(builder, zw::u16(zw::PYTHONMSGKEY_Script), zw::string_scope_t(path->c_str()));
        if (!argv.empty()) ok = ok && zw::msgbuilder_add_astr(builder, zw::u16(zw::PYTHONMSGKEY_Argv), args);
        if (!locals.empty()) ok = ok && zw::msgbuilder_add_astr(builder, zw::u16(zw::PYTHONMSGKEY_Locals), params);
        ok = ok && zw::msgbuilder_end(builder, &msg) && msg && zw::msgnode_send_request(client, script_node, id, msg);
        zw::msgbuilder_unlock(builder);
        zw::stringarray_term(args);
        zw::stringarray_term(params);
        EXPECT_TRUE(ok);
        return id;
    }
    zw::u32 run(const std::string& path, const std::vector<std::string>& argv = {},
                const std::vector<std::string>& locals = {}) {
        return run(&path, argv, locals);
    }

    // Ticks until n replies are in, while the log or the replies advance.
    bool wait_replies(size_t n) {
        return zwtest::wait_on_progress(
            [&](std::string& progress) {
                progress = std::to_string(replies.size()) + " " + std::to_string(read_log().size());
                return replies.size() >= n;
            },
            [&] { tick(5); }, 60);
    }

    // Runs one script to its end; its reply.
    reply_t run_one(const std::string& path, const std::vector<std::string>& argv = {},
                    const std::vector<std::string>& locals = {}) {
        replies.clear();
        const zw::u32 id = run(path, argv, locals);
        EXPECT_TRUE(wait_replies(1)) << read_log();
        if (replies.empty()) return reply_t{};
        EXPECT_EQ(replies[0].user_id, id);
        return replies[0];
    }

    // Waits, without ticking, until a script has written its marker file.
    static bool wait_marker(const std::string& path) {
        return zwtest::wait_on_progress(
            [&](std::string& progress) {
                progress = std::to_string(zwtest::cpu_ticks_of(getpid()));
                return fs::exists(path);
            },
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }, 60);
    }

    std::string dir;
    zw::msgnode_t client;
    zw::msgbuilder_t builder;
    zw::u32 script_node = 0;
    zw::u32 last_id = 0;
    std::vector<reply_t> replies;
};

TEST_F(Scripts, InterpreterStartsOnceAndOffersTheSixHooks) {
    const std::string path = script("hooks.py",
                                    "import apphooks\n"
                                    "print(apphooks.__doc__)\n"
                                    "names = sorted(n for n in dir(apphooks) if not n.startswith('_'))\n"
                                    "print(names)\n"
                                    "for n in names:\n"
                                    "    print(n + ': ' + getattr(apphooks, n).__doc__)\n");
    EXPECT_TRUE(run_one(path).ack);
    EXPECT_TRUE(run_one(path).ack);
    const std::string log = read_log();
    EXPECT_EQ(zwtest::count_of(log, "] python initialised\n"), 1u);
    EXPECT_EQ(zwtest::count_of(log, "] Module that provides output to application log\n"), 2u) << log;
    EXPECT_NE(log.find("] ['check_status', 'recv_event', 'recv_reply', 'send_request', 'write_stderr', "
                       "'write_stdout']\n"),
              std::string::npos);
    for (const char* doc :
         {"check_status: Check if app is still running", "write_stdout: Write output to application info log",
          "write_stderr: Write output to application error log",
          "send_request: Send request message to application API",
          "recv_reply: Receive response message from application API",
          "recv_event: Receive event message from application API"})
        EXPECT_EQ(level_of(log, doc), "Info") << doc;
}

// Output goes to the log by the line: a write without newline waits for the
// next one, the rest after the last newline for the next newline or the end.
TEST_F(Scripts, OutputReachesTheLogLineByLine) {
    const std::string path = script("output.py",
                                    "import sys\n"
                                    "sys.stderr.write('oops\\n')\n"
                                    "print('x' * 100000)\n"
                                    "n = sys.stdout.write('odd \\udcff \\u00e9\\n')\n"
                                    "sys.stdout.write('first')\n"
                                    "sys.stdout.write(' second\\nthird')\n"
                                    "sys.stdout.write('\\n' + 'y' * 1048576)\n"
                                    "sys.stdout.write('tail\\n')\n");
    EXPECT_TRUE(run_one(path).ack);
    const std::string log = read_log();
    EXPECT_EQ(level_of(log, "oops"), "Error") << log;
    // A line longer than one log entry is cut at the entry's bound.
    EXPECT_EQ(level_of(log, cut_text(log, 'x', 100000)), "Info");
    EXPECT_EQ(level_of(log, "odd \\udcff \xc3\xa9"), "Info");
    EXPECT_EQ(level_of(log, "first second"), "Info");
    EXPECT_EQ(level_of(log, "first"), "");
    EXPECT_EQ(level_of(log, "third"), "Info");
    EXPECT_LT(log.find("] first second\n"), log.find("] third\n"));
    // A line that never ends is written out at the bound, not held.
    EXPECT_EQ(level_of(log, cut_text(log, 'y', 1048576)), "Info");
    EXPECT_EQ(level_of(log, "tail"), "Info");
}

// A print of many lines is logged line by line, each an entry of its own,
// so the entry's bound applies to one line: a 170 KB text of 1,000 lines
// keeps every line, in order, and only its one line over 64 KiB is cut, with
// its note. Standard error alike.
TEST_F(Scripts, ALongPrintKeepsEveryLine) {
    struct stream_case {
        const char* tag;
        char long_char;
        const char* write;  // the call that writes text, a str ending in a newline
        const char* level;
    };
    const stream_case cases[] = {
        {"out", 'L', "print(text[:-1])", "Info"},
        {"err", 'M', "sys.stderr.write(text)", "Error"},
    };
    auto line = [](const char* tag, int i) {
        char head[32];
        std::snprintf(head, sizeof head, "%s line %04d ", tag, i);
        return head + std::string(88, '.');
    };
    std::string body = "import sys\n";
    for (const stream_case& c : cases)
        body += std::string("lines = ['") + c.tag + " line %04d ' % i + '.' * 88 for i in range(1000)]\n" +
                "lines[500] = '" + c.long_char + "' * 70000\n" + "text = '\\n'.join(lines) + '\\n'\n" + c.write + "\n";
    {
        zwtest::StdoutCapture quiet;
        EXPECT_TRUE(run_one(script("long.py", body)).ack) << read_log();
    }
    const std::string log = read_log();
    for (const stream_case& c : cases) {
        SCOPED_TRACE(c.tag);
        size_t at = 0;
        int missing = 0;
        for (int i = 0; i < 1000; ++i) {
            if (i == 500) {
                EXPECT_EQ(level_of(log, cut_text(log, c.long_char, 70000)), c.level);
                continue;
            }
            const size_t next = log.find("] " + line(c.tag, i) + "\n", at);
            const size_t start = next == std::string::npos ? next : log.rfind('\n', next) + 1;
            if (next == std::string::npos ||
                log.substr(start, next - start).find(std::string(" ") + c.level + ":") == std::string::npos) {
                missing += 1;
                continue;
            }
            at = next;
        }
        EXPECT_EQ(missing, 0) << "every line, in order, at its level";
    }
    EXPECT_EQ(zwtest::count_of(log, " bytes cut)\n"), 2) << "only the long lines are cut";
}

// Every line of the log file is UTF-8: the raw bytes of a refused External
// API request show with U+FFFD in place of the bytes that are not.
TEST_F(Scripts, ARefusedRequestsBytesReachTheLogAsUtf8) {
    tick();
    const std::string reply = ask("{\"msg_type\": \"Request\", \"msg_id\": \"Shoot\xFF\xC3\", \"msg_seq_num\": 3}");
    EXPECT_NE(reply.find("\"msg_result\": false"), std::string::npos) << reply;
    const std::string log = read_log();
    EXPECT_TRUE(zw::utf8_is_valid(log.data(), log.size()));
    EXPECT_NE(log.find("] received invalid API request:\n{\"msg_type\": \"Request\", \"msg_id\": "
                       "\"Shoot\xEF\xBF\xBD\xEF\xBF\xBD\", \"msg_seq_num\": 3}\n"),
              std::string::npos)
        << log;
}

// One write of 9 MB makes one entry cut at its bound: the log file and the
// history stay within theirs, and the history keeps the earlier runs, now
// and once the next run has moved this run's log after them.
TEST_F(Scripts, AHugeWriteNeitherFloodsTheLogNorEmptiesTheHistory) {
    const std::string log_path = zw::filename_cstr(zw::context_log_path());
    const std::string history_path = fs::path(log_path).parent_path() / "pelloro5_history.txt";
    std::string older;
    for (int i = 0; older.size() < 1200000; ++i)
        older += "[00:00:00.000  General     Info:  0] earlier run line " + std::to_string(i) + "\n";
    zwtest::write_file_string(history_path, older);
    const std::string path = script("huge.py",
                                    "import sys\n"
                                    "sys.stdout.write('z' * 9000000 + '\\n')\n"
                                    "print('after the huge write')\n");
    {
        zwtest::StdoutCapture quiet;
        EXPECT_TRUE(run_one(path).ack);
    }
    const std::string log = read_log();
    EXPECT_LE(log.size(), 8u << 20);
    EXPECT_LT(log.size(), 2 * zw::LOG_ENTRY_LIMIT) << "one entry, cut";
    EXPECT_EQ(level_of(log, cut_text(log, 'z', 9000000)), "Info");
    EXPECT_EQ(level_of(log, "after the huge write"), "Info");
    EXPECT_TRUE(zwtest::read_file_string(history_path) == older) << "nothing was turned over";

    // The next run's start: this log goes after the earlier runs.
    zw::string_scope_t lp(log_path.c_str()), hp(history_path.c_str());
    ASSERT_TRUE(zw::log_open_file(lp, hp));
    const std::string history = zwtest::read_file_string(history_path);
    EXPECT_LE(history.size(), 8u << 20);
    EXPECT_EQ(history.substr(0, older.size()), older);
    EXPECT_NE(history.find("] after the huge write\n", older.size()), std::string::npos);
}

// Top-level functions, imports and parameters share one namespace per run,
// and nothing of one run is left for the next.
TEST_F(Scripts, WhatAScriptSees) {
    const std::string first = script("first.py",
                                     "import json, sys\n"
                                     "def helper():\n"
                                     "    return json.dumps({'greeting': greeting})\n"
                                     "def main():\n"
                                     "    return helper()\n"
                                     "if __name__ == '__main__':\n"
                                     "    print('main says', main(), type(greeting).__name__, globals()['not an id'])\n"
                                     "    print('argv', sys.argv)\n");
    const std::string second = script("second.py",
                                      "print('left over:', [n for n in ('helper', 'json', 'greeting') "
                                      "if n in globals()])\n");
    EXPECT_TRUE(run_one(first, {"a", "b"}, {"greeting", "hi", "not an id", "7"}).ack) << read_log();
    EXPECT_TRUE(run_one(second).ack);
    const std::string log = read_log();
    for (const std::string& line :
         std::vector<std::string>{"main says {\"greeting\": \"hi\"} str 7", "argv ['" + first + "', 'a', 'b']",
                                  std::string("script argv[0]: a"), std::string("script argv[1]: b"),
                                  std::string("script parameter [greeting]: \"hi\""), std::string("left over: []")})
        EXPECT_EQ(level_of(log, line), "Info") << line << "\n" << log;
}

TEST_F(Scripts, OutcomesAndTheirReplies) {
    struct outcome_t {
        const char* name;
        const char* body;  // null: no file
        bool with_script;
        bool ack;
        std::vector<std::pair<std::string, std::string>> entries;  // text, level
        std::vector<std::string> locals = {};
    };
    const std::vector<outcome_t> cases = {
        {"returns.py", "x = 1\n", true, true, {{"starting script: PATH", "Info"}, {"script completed", "Info"}}},
        {"raises.py",
         "raise ValueError('bad value')\n",
         true,
         false,
         {{"script failed, reported error:", "Error"}, {"ValueError: bad value", ""}}},
        {"exits.py", "raise SystemExit\n", true, false, {{"script exited", "Warning"}}},
        {"missing.py", nullptr, true, false, {}},
        {"no Script field", nullptr, false, false, {}},
        {"odd.py", "x = 1\n", true, false, {}, {"name", "value", "lone"}},
    };
    for (const outcome_t& c : cases) {
        const std::string path = c.body ? script(c.name, c.body) : dir + "/" + c.name;
        replies.clear();
        const zw::u32 id = run(c.with_script ? &path : nullptr, {}, c.locals);
        ASSERT_TRUE(wait_replies(1)) << c.name;
        EXPECT_EQ(replies[0].user_id, id);
        EXPECT_EQ(replies[0].ack, c.ack) << c.name;
        EXPECT_EQ(replies[0].has_fields, false) << c.name;
        if (c.ack) {
            EXPECT_EQ(replies[0].msg_id, zw::PYTHONMSG_RunScript);
        }
        const std::string log = read_log();
        for (auto [text, level] : c.entries) {
            if (text.find("PATH") != std::string::npos) text.replace(text.find("PATH"), 4, path);
            if (level.empty())
                EXPECT_NE(log.find(text), std::string::npos) << c.name << ": " << text;
            else
                EXPECT_EQ(level_of(log, text), level) << c.name << ": " << text << "\n" << log;
        }
        if (c.entries.empty()) {
            EXPECT_EQ(log.find("starting script: " + path), std::string::npos) << c.name;
        }
    }
    const std::string log = read_log();
    EXPECT_LT(log.find("] script failed, reported error:\n"), log.find("] Traceback (most recent call last):\n"));
}

// Requests and replies alternate, events come when asked for, and misuse
// raises instead of hanging; arguments of the wrong type are refused.
TEST_F(Scripts, BridgeCarriesRequestsRepliesAndEvents) {
    const std::string path = script(
        "bridge.py",
        "import json, apphooks\n"
        "def req(key):\n"
        "    return json.dumps({'msg_type': 'Request', 'msg_id': 'SetConfig', 'msg_seq_num': 5, 'msg_user_id': 9,\n"
        "                       'ConfigKey': key, 'ConfigValue': 'on'})\n"
        "apphooks.send_request(req('zwtest.bridge'))\n"
        "reply = json.loads(apphooks.recv_reply())\n"
        "assert reply['msg_result'] is True and reply['msg_seq_num'] == 5 and reply['msg_user_id'] == 9, reply\n"
        "for _ in range(100000):\n"
        "    if apphooks.recv_event() is None:\n"
        "        break\n"
        "else:\n"
        "    raise AssertionError('recv_event never came back empty')\n"
        "try:\n"
        "    apphooks.recv_reply()\n"
        "    raise AssertionError('recv_reply without a request')\n"
        "except RuntimeError as e:\n"
        "    print('misuse:', e)\n"
        "apphooks.send_request(req('zwtest.first'))\n"
        "try:\n"
        "    apphooks.send_request(req('zwtest.second'))\n"
        "    raise AssertionError('a second request before the reply')\n"
        "except RuntimeError as e:\n"
        "    print('misuse:', e)\n"
        "assert json.loads(apphooks.recv_reply())['msg_result'] is True\n"
        "for call in (lambda: apphooks.write_stdout(5), lambda: apphooks.send_request(None),\n"
        "             lambda: apphooks.check_status(1)):\n"
        "    try:\n"
        "        call()\n"
        "        raise AssertionError('a wrong argument was taken')\n"
        "    except TypeError:\n"
        "        pass\n"
        "print('bridge ok')\n");
    EXPECT_TRUE(run_one(path).ack) << read_log();
    const std::string log = read_log();
    EXPECT_EQ(level_of(log, "bridge ok"), "Info");
    EXPECT_EQ(zwtest::count_of(log, "] misuse: "), 2u);
    EXPECT_NE(log.find("set config[zwtest.bridge]: on"), std::string::npos);
    EXPECT_NE(log.find("set config[zwtest.first]: on"), std::string::npos);
    EXPECT_EQ(log.find("zwtest.second"), log.find("zwtest.second', 'on"));  // only in the script's own text
    EXPECT_EQ(log.find("set config[zwtest.second]"), std::string::npos);
}

// A RunScript from an External API client goes to the grid, which refuses it.
TEST_F(Scripts, ExternalApiRunScriptIsRefusedAndRunsNothing) {
    const std::string marker = dir + "/ran";
    const std::string path = script("marker.py", "open(" + std::string("'") + marker + "', 'w').close()\n");
    tick();
    const std::string reply =
        ask("{\"msg_type\": \"Request\", \"msg_id\": \"RunScript\", \"msg_seq_num\": 1, "
            "\"msg_user_id\": 1, \"Script\": \"" +
            path + "\"}");
    EXPECT_NE(reply.find("\"msg_result\": false"), std::string::npos) << reply;
    // The same script through the script thread runs: the refusal was the API's.
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(run_one(path).ack);
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(zwtest::count_of(read_log(), "starting script: "), 1u);
}

TEST_F(Scripts, QueuedScriptsRunInTurnAndAreAnsweredInOrder) {
    const std::string trace = dir + "/trace.txt";
    auto body = [&](const char* n) {
        return "import time\n"
               "with open('" +
               trace + "', 'a') as f: f.write('start " + n +
               "\\n')\n"
               "time.sleep(0.3)\n"
               "with open('" +
               trace + "', 'a') as f: f.write('end " + n + "\\n')\n";
    };
    const zw::u32 first = run(script("one.py", body("1")));
    const zw::u32 second = run(script("two.py", body("2")));
    ASSERT_TRUE(wait_replies(2));
    EXPECT_EQ(replies[0].user_id, first);
    EXPECT_EQ(replies[1].user_id, second);
    EXPECT_TRUE(replies[0].ack && replies[1].ack);
    EXPECT_EQ(zwtest::read_file_string(trace), "start 1\nend 1\nstart 2\nend 2\n");
}

// A stop ends the running script, even one that never looks at check_status,
// and refuses what is queued behind it; a stop with nothing running changes
// nothing, and the next script runs.
TEST_F(Scripts, StopEndsTheRunningScriptAndRefusesTheQueued) {
    const std::string started = dir + "/started";
    const std::string loop = script("loop.py", "open('" + started + "', 'w').close()\nwhile True:\n    pass\n");
    const std::string queued = script("queued.py", "open('" + dir + "/queued-ran', 'w').close()\n");
    run(loop);
    run(queued);
    run(queued);
    ASSERT_TRUE(wait_marker(started));
    zw::pythonhandle_t python;
    zw::python_acquire(python);
    zw::python_stop(python);
    ASSERT_TRUE(wait_replies(3));
    for (const reply_t& r : replies) EXPECT_FALSE(r.ack) << r.user_id;
    EXPECT_FALSE(fs::exists(dir + "/queued-ran"));
    EXPECT_NE(read_log().find("KeyboardInterrupt"), std::string::npos);

    zw::python_stop(python);
    zw::python_release(python);
    EXPECT_TRUE(run_one(queued).ack);
    EXPECT_TRUE(fs::exists(dir + "/queued-ran"));
}

// A script waiting for a reply that has not come (the logic does not tick)
// holds no lock a stop needs, and ends; the next script's requests work.
TEST_F(Scripts, StopWhileWaitingForAReplyEndsTheScript) {
    const std::string waiting = dir + "/waiting";
    const char* request =
        "apphooks.send_request('{\"msg_type\": \"Request\", \"msg_id\": \"SetConfig\", "
        "\"ConfigKey\": \"zwtest.wait\", \"ConfigValue\": \"1\"}')\n";
    const std::string stuck =
        script("stuck.py", std::string("import apphooks\n") + request + "open('" + waiting +
                               "', 'w').close()\nprint('reply:', apphooks.recv_reply())\nwhile True:\n    pass\n");
    const std::string after = script("after.py", std::string("import apphooks\n") + request +
                                                     "assert '\"msg_result\": true' in apphooks.recv_reply()\n");
    run(stuck);
    ASSERT_TRUE(wait_marker(waiting));
    zw::pythonhandle_t python;
    zw::python_acquire(python);
    zw::python_stop(python);
    zw::python_release(python);
    ASSERT_TRUE(wait_replies(1));
    EXPECT_FALSE(replies[0].ack);
    EXPECT_TRUE(run_one(after).ack) << read_log();
}

// Quitting while a script waits for its reply: the wait returns None, the
// script ends and the shutdown joins the thread.
TEST_F(Scripts, QuitWhileWaitingForAReplyReturnsNone) {
    const std::string waiting = dir + "/waiting";
    const std::string result = dir + "/result";
    const std::string path = script("quit.py",
                                    "import apphooks\n"
                                    "apphooks.send_request('{\"msg_type\": \"Request\", \"msg_id\": \"SetConfig\", "
                                    "\"ConfigKey\": \"zwtest.quit\", \"ConfigValue\": \"1\"}')\n"
                                    "open('" +
                                        waiting +
                                        "', 'w').close()\n"
                                        "reply = apphooks.recv_reply()\n"
                                        "open('" +
                                        result + "', 'w').write(repr(reply) + ' ' + repr(apphooks.check_status()))\n");
    run(path);
    ASSERT_TRUE(wait_marker(waiting));
    quit();
    EXPECT_FALSE(zw::thread_is_running(ctx->logic.script_thread));
    EXPECT_EQ(zwtest::read_file_string(result), "None False");
}

// A script that polls check_status and reads no events ends by itself at the
// quit, though events wait unread before the end of messages: its clean-up
// runs and it completes, before any interrupt.
TEST_F(Scripts, CheckStatusSeesTheQuitBehindUnreadEvents) {
    const std::string polling = dir + "/polling";
    const std::string cleaned = dir + "/cleaned";
    const std::string path = script("poll.py",
                                    "import apphooks, time\n"
                                    "open('" +
                                        polling +
                                        "', 'w').close()\n"
                                        "while apphooks.check_status():\n"
                                        "    time.sleep(0.05)\n"
                                        "open('" +
                                        cleaned + "', 'w').close()\n");
    run(path);
    ASSERT_TRUE(wait_marker(polling));
    // Events for the script, which it never reads.
    for (int i = 0; i < 3; ++i) apptest::relay_event(ctx->grid, zw::GRIDMSG_CameraUpdated);
    tick();
    tick();
    quit();
    EXPECT_TRUE(fs::exists(cleaned));
    const std::string log = read_log();
    EXPECT_NE(log.find("] script completed\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("KeyboardInterrupt"), std::string::npos) << log;
    EXPECT_EQ(log.find("waiting for script to end"), std::string::npos) << log;
}

// The message functions of apphooks belong to the script's thread: another
// thread of the script gets a RuntimeError at once from each, and nothing is
// left running; the process's processor time then stays idle.
TEST_F(Scripts, ApphooksRefuseOtherThreads) {
    const std::string result = dir + "/result";
    const std::string path =
        script("worker.py",
               "import apphooks, threading\n"
               "text = '{\"msg_type\": \"Request\", \"msg_id\": \"GetCamera\", \"CameraSelection\": \"All\"}'\n"
               "seen = []\n"
               "def work():\n"
               "    for call in (lambda: apphooks.send_request(text), apphooks.recv_reply, apphooks.recv_event):\n"
               "        try:\n"
               "            call()\n"
               "            seen.append('no error')\n"
               "        except RuntimeError as e:\n"
               "            seen.append(str(e))\n"
               "    seen.append(str(apphooks.check_status()))\n"
               "worker = threading.Thread(target=work)\n"
               "worker.start()\n"
               "worker.join()\n"
               "apphooks.send_request(text)\n"
               "assert '\"msg_result\": true' in apphooks.recv_reply()\n"
               "open('" +
                   result + "', 'w').write('\\n'.join(seen))\n");
    // The script thread waits for a reply: the ticks go on until it has ended.
    EXPECT_TRUE(run_one(path).ack) << read_log();
    const std::string error = "apphooks may only be used from the script's thread";
    EXPECT_EQ(zwtest::read_file_string(result), error + "\n" + error + "\n" + error + "\nTrue");

    // Nothing of the script spins: over a stretch of waiting the process
    // takes well under half of one processor.
    const long per_second = sysconf(_SC_CLK_TCK);
    const unsigned long long before = zwtest::cpu_ticks_of(getpid());
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const unsigned long long used = zwtest::cpu_ticks_of(getpid()) - before;
    EXPECT_LT(double(used), 0.5 * seconds * double(per_second)) << used << " ticks in " << seconds << " s";
}

class ScriptDocs : public apptest::AppTest {};

TEST_F(ScriptDocs, TheFirstTripleQuotedTextIsTheDescription) {
    const std::string dir = zwtest::make_temp_dir("docs");
    const std::string long_doc(1 << 20, 'd');
    struct docs_case {
        std::string text;
        bool found;
        std::string docs;
    };
    const std::vector<docs_case> cases = {
        {"\"\"\"First\nline\"\"\"\nx = \"\"\"second\"\"\"\n", true, "First\nline"},
        {"# no description\nx = 'single'\n", false, ""},
        {"\"\"\"" + long_doc + "\"\"\"\n", true, long_doc},
        {"\"\"\"unclosed\n", false, ""},
    };
    zw::pythonhandle_t python;
    for (const docs_case& c : cases) {
        zwtest::write_file_string(dir + "/s.py", c.text);
        zw::string_scope_t path((dir + "/s.py").c_str()), docs;
        EXPECT_EQ(zw::python_extract_script_docs(python, path, docs), c.found) << c.text.substr(0, 40);
        EXPECT_EQ(std::string(zw::string_cstr(docs), zw::string_length(docs)), c.docs) << c.text.substr(0, 40);
    }
    EXPECT_EQ(zwtest::count_of(read_log(), "unable to extract script docs markup"), 2u);
    zw::string_scope_t missing((dir + "/missing.py").c_str()), docs;
    EXPECT_FALSE(zw::python_extract_script_docs(python, missing, docs));
}

}  // namespace
