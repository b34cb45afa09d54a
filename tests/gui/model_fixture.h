// Helpers of the record model tests: a GUI fixture that fails a test on any
// message of Qt's model tester, and the fields of a request the recording
// peer was sent.
#pragma once

#include <QtGlobal>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "gridops_fixture.h"
#include "gui_fixture.h"
#include "zw/core/msgdata.h"

namespace apptest {

// Collects the messages of the model tester's category ("qt.modeltest"),
// which reports every broken rule of the model interface, while it lives;
// other messages go on to the handler it replaced.
class ModelTestMessages {
public:
    ModelTestMessages() {
        messages().clear();
        previous() = qInstallMessageHandler(record);
    }
    ~ModelTestMessages() { qInstallMessageHandler(previous()); }
    ModelTestMessages(const ModelTestMessages&) = delete;
    ModelTestMessages& operator=(const ModelTestMessages&) = delete;

    static std::vector<std::string>& messages() {
        static std::vector<std::string> list;
        return list;
    }

private:
    static QtMessageHandler& previous() {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (context.category && std::string(context.category) == "qt.modeltest")
            messages().push_back(text.toStdString());
        else if (previous())
            previous()(type, context, text);
    }
};

// The GUI fixture for models: a test fails on any model tester message.
class ModelTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        modeltest = std::make_unique<ModelTestMessages>();
    }
    void TearDown() override {
        const std::vector<std::string> messages = ModelTestMessages::messages();
        modeltest.reset();
        EXPECT_TRUE(messages.empty()) << messages.front();
        GuiTest::TearDown();
    }

private:
    std::unique_ptr<ModelTestMessages> modeltest;
};

// A text field of a message, "<absent>" when it has none.
inline std::string field_str(gridtest::Msg& m, zw::u16 field) {
    zw::string_scope_t s;
    if (!zw::msgdata_get_str(m.body(), nullptr, field, s)) return "<absent>";
    return zw::string_cstr(s);
}

// A 32-bit field of a message, INT32_MIN when it has none.
inline zw::s32 field_s32(gridtest::Msg& m, zw::u16 field) {
    zw::s32 v = INT32_MIN;
    zw::msgdata_get_s32(m.body(), nullptr, field, v);
    return v;
}

}  // namespace apptest
