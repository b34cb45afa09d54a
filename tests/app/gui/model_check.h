// Qt's model tester on a model for as long as the check lives. The tester
// reports every broken rule of the model interface as a message of the
// category "qt.modeltest"; the check records them, and the test fails on
// any when the check ends.
#pragma once

#include <QAbstractItemModelTester>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace apptest {

class ModelCheck {
public:
    explicit ModelCheck(QAbstractItemModel* model) {
        if (depth()++ == 0) {
            messages().clear();
            previous() = qInstallMessageHandler(record);
        }
        tester = std::make_unique<QAbstractItemModelTester>(model,
                                                            QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    ~ModelCheck() {
        tester.reset();
        if (--depth() > 0) return;
        qInstallMessageHandler(previous());
        EXPECT_TRUE(messages().empty()) << messages().front();
    }
    ModelCheck(const ModelCheck&) = delete;
    ModelCheck& operator=(const ModelCheck&) = delete;

private:
    static int& depth() {
        static int n = 0;
        return n;
    }
    static std::vector<std::string>& messages() {
        static std::vector<std::string> list;
        return list;
    }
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

    std::unique_ptr<QAbstractItemModelTester> tester;
};

}  // namespace apptest
