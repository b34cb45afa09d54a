// What the context-menu tests share: entry lookups by text, a count of the
// entries' change signals, and a table view over a small model whose rows
// carry records in role 256, as the record models' rows do.
#pragma once

#include <QMenu>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gui_fixture.h"

namespace apptest {

using Names = std::set<std::string>;

inline std::string text_of(const QAction* a) { return a->text().toStdString(); }

// The texts of the menu's enabled entries.
inline Names enabled(const QMenu& m) {
    Names out;
    for (const QAction* a : m.actions())
        if (a->isEnabled()) out.insert(text_of(a));
    return out;
}

// The texts of the menu's entries, in menu order.
inline std::vector<std::string> texts(const QMenu& m) {
    std::vector<std::string> out;
    for (const QAction* a : m.actions()) out.push_back(text_of(a));
    return out;
}

inline QAction* item(const QMenu& m, const std::string& text) {
    for (QAction* a : m.actions())
        if (text_of(a) == text) return a;
    ADD_FAILURE() << "no entry " << text;
    return nullptr;
}

// Counts QAction::changed of every entry the menu has now.
class ChangeCount {
public:
    explicit ChangeCount(const QMenu& m) {
        for (QAction* a : m.actions()) spies.push_back(std::make_unique<QSignalSpy>(a, &QAction::changed));
    }
    int operator()() const {
        int n = 0;
        for (const auto& s : spies) n += int(s->count());
        return n;
    }

private:
    std::vector<std::unique_ptr<QSignalSpy>> spies;
};

class MenuTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        view = std::make_unique<QTableView>();
        view->setModel(&model);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->setContextMenuPolicy(Qt::CustomContextMenu);
    }
    void TearDown() override {
        view.reset();
        GuiTest::TearDown();
    }

    // The model's rows, two columns each, carrying the records in role 256.
    template <typename T>
    void setRows(const std::vector<T*>& records) {
        model.clear();
        for (T* r : records) {
            QList<QStandardItem*> row = {new QStandardItem("a"), new QStandardItem("b")};
            for (QStandardItem* i : row) i->setData(QVariant::fromValue(r), Qt::UserRole);
            model.appendRow(row);
        }
    }

    // Selects exactly these rows through the view's selection model.
    void selectRows(std::initializer_list<int> rows) {
        view->clearSelection();
        for (int r : rows)
            view->selectionModel()->select(model.index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    QStandardItemModel model;
    std::unique_ptr<QTableView> view;
};

}  // namespace apptest
