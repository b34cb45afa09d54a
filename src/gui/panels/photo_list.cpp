// The recent photos list.
#include "zw/gui/panels/photo_list.h"

#include "ui_photo_list.h"
#include "tables.h"
#include "zw/gui/actions.h"
#include "zw/gui/application.h"
#include "zw/gui/menus/photo.h"

namespace zw {

namespace {

// The photo model's "Name and location" column.
constexpr int COLUMN_NAME_AND_LOCATION = 2;

}  // namespace

// Lists the photos by name and location, and views the one selected. A new selection goes first to
// the menu and then to the actions, while the application's tick checks whether the grid's photo
// count has changed and scrolls to the end if so.
PhotoList::PhotoList(const guideps_t& deps, QWidget* parent)
    : QWidget(parent),
      grid(deps.grid),
      ui(new Ui::PhotoList),
      actions(nullptr),
      menu(nullptr),
      photoModel(deps.photos, nullptr),
      lastCount(0) {
    ui->setupUi(this);
    GUIApplication* app = deps.app;
    // Hidden and deleted photos are left out, and here no switch brings them back.
    photoModel.showHidden(false);
    photoModel.showDeleted(false);
    photoModel.showOnCard(true);

    QListView& list = *ui->list;
    list.setViewMode(QListView::ListMode);
    list.setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    list.setModel(&photoModel);
    list.setModelColumn(COLUMN_NAME_AND_LOCATION);
    list.setSelectionBehavior(QAbstractItemView::SelectRows);
    list.setSelectionMode(QAbstractItemView::SingleSelection);
    list.setContextMenuPolicy(Qt::CustomContextMenu);

    actions = new Actions(deps.grid, deps.options, this, deps.app);
    menu = new PhotoMenu(actions, this);
    if (app) connect(app, &GUIApplication::tick, this, &PhotoList::checkScrollToBottom);
    connect(&list, &QAbstractItemView::activated, actions, &Actions::photoActivate);
    // setModel gives the view a new selection model, so this connection has to follow it.
    connect(list.selectionModel(), &QItemSelectionModel::selectionChanged, this, &PhotoList::handleSelectionChanged);
    connect(&list, &QWidget::customContextMenuRequested, menu, &PhotoMenu::popupFromTable);
}

PhotoList::~PhotoList() { delete ui; }

void PhotoList::handleSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    // The menu takes the new selection before photoView acts.
    menu->setPhotoSelection(selected, deselected);
    actions->photoView();
}

void PhotoList::checkScrollToBottom() {
    // Returns before lastCount is touched, so photos added while the list is hidden still scroll
    // it once it shows again.
    if (!isVisible()) return;
    const u64 count = array_size(grid_photos(grid));
    if (count == lastCount) return;
    lastCount = count;
    ui->list->scrollToBottom();
}

}  // namespace zw
