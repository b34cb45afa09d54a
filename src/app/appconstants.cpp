// The program's built-in identity record. The web addresses use reserved
// example names until the product has its own site.
#include "zw/app/appconstants.h"

#include "zw/core/debug.h"

namespace zw {

namespace {

const appconstants_t* g_current = nullptr;

constexpr char kStylesheet[] =
    "/* Pelloro default style.\n"
    "   Palette: dark grey rgb(80, 80, 80) for borders, grey rgb(110, 110, 110) for\n"
    "   backgrounds, light grey rgb(150, 150, 150) for disabled text, white for\n"
    "   text; selections use rgb(52, 48, 105). */\n"
    "QWidget { color: white; background-color: rgb(110, 110, 110); selection-background-color: rgb(52, 48, 105); selection-color: white; }\n"
    "QWidget:disabled { color: rgb(150, 150, 150); }\n"
    "QMainWindow::separator { background: rgb(80, 80, 80); width: 2px; height: 2px; }\n"
    "QDockWidget { titlebar-close-icon: none; color: white; }\n"
    "QDockWidget::title { background: rgb(80, 80, 80); padding: 4px; }\n"
    "QToolTip { color: white; background-color: rgb(80, 80, 80); border: 1px solid rgb(150, 150, 150); }\n"
    "QMenuBar { background-color: rgb(80, 80, 80); }\n"
    "QMenuBar::item:selected { background: rgb(52, 48, 105); }\n"
    "QMenu { background-color: rgb(110, 110, 110); border: 1px solid rgb(80, 80, 80); }\n"
    "QMenu::item:selected { background-color: rgb(52, 48, 105); }\n"
    "QMenu::item:disabled { color: rgb(150, 150, 150); }\n"
    "QMenu::separator { height: 1px; background: rgb(80, 80, 80); margin: 2px 6px; }\n"
    "QPushButton { background-color: rgb(110, 110, 110); border: 1px solid rgb(80, 80, 80); padding: 3px 10px; min-height: 18px; }\n"
    "QPushButton:hover { border: 1px solid rgb(150, 150, 150); }\n"
    "QPushButton:pressed, QPushButton:checked { background-color: rgb(52, 48, 105); }\n"
    "QPushButton:disabled { color: rgb(150, 150, 150); border: 1px solid rgb(80, 80, 80); }\n"
    "QToolButton { background: transparent; border: 1px solid transparent; padding: 2px; }\n"
    "QToolButton:hover { border: 1px solid rgb(150, 150, 150); }\n"
    "QToolButton:checked, QToolButton:pressed { background-color: rgb(52, 48, 105); }\n"
    "QLineEdit, QSpinBox, QDoubleSpinBox, QComboBox, QPlainTextEdit, QTextEdit { background-color: rgb(80, 80, 80); border: 1px solid rgb(80, 80, 80); padding: 2px; }\n"
    "QLineEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus, QComboBox:focus, QPlainTextEdit:focus, QTextEdit:focus { border: 1px solid rgb(150, 150, 150); }\n"
    "QLineEdit:disabled, QSpinBox:disabled, QComboBox:disabled { color: rgb(150, 150, 150); }\n"
    "QComboBox::drop-down { border-left: 1px solid rgb(110, 110, 110); width: 16px; }\n"
    "QComboBox QAbstractItemView { background-color: rgb(80, 80, 80); selection-background-color: rgb(52, 48, 105); }\n"
    "QCheckBox, QRadioButton { spacing: 6px; background: transparent; }\n"
    "QCheckBox::indicator, QRadioButton::indicator { width: 13px; height: 13px; border: 1px solid rgb(150, 150, 150); background-color: rgb(80, 80, 80); }\n"
    "QCheckBox::indicator:checked, QRadioButton::indicator:checked { background-color: rgb(52, 48, 105); }\n"
    "QCheckBox:disabled, QRadioButton:disabled { color: rgb(150, 150, 150); }\n"
    "QGroupBox { border: 1px solid rgb(80, 80, 80); margin-top: 12px; padding-top: 4px; }\n"
    "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; }\n"
    "QTabWidget::pane { border: 1px solid rgb(80, 80, 80); }\n"
    "QTabBar::tab { background-color: rgb(80, 80, 80); border: 1px solid rgb(80, 80, 80); padding: 4px 10px; }\n"
    "QTabBar::tab:selected { background-color: rgb(110, 110, 110); }\n"
    "QTabBar::tab:hover { background-color: rgb(52, 48, 105); }\n"
    "QHeaderView::section { background-color: rgb(80, 80, 80); border: none; border-right: 1px solid rgb(110, 110, 110); padding: 3px; }\n"
    "QTableView, QTreeView, QListView { background-color: rgb(80, 80, 80); alternate-background-color: rgb(90, 90, 90); gridline-color: rgb(110, 110, 110); border: none; }\n"
    "QTableView::item:selected, QTreeView::item:selected, QListView::item:selected { background-color: rgb(52, 48, 105); }\n"
    "QScrollBar:vertical { background: rgb(80, 80, 80); width: 12px; margin: 0; }\n"
    "QScrollBar:horizontal { background: rgb(80, 80, 80); height: 12px; margin: 0; }\n"
    "QScrollBar::handle { background: rgb(150, 150, 150); min-height: 20px; min-width: 20px; }\n"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }\n"
    "QSlider::groove:horizontal { height: 4px; background: rgb(80, 80, 80); }\n"
    "QSlider::handle:horizontal { width: 10px; margin: -4px 0; background: rgb(150, 150, 150); }\n"
    "QProgressBar { border: 1px solid rgb(80, 80, 80); text-align: center; background-color: rgb(80, 80, 80); }\n"
    "QProgressBar::chunk { background-color: rgb(52, 48, 105); }\n"
    "QStatusBar { background-color: rgb(80, 80, 80); }\n"
    "QSplitter::handle { background-color: rgb(80, 80, 80); }\n";

constexpr char kImguiStyle[] =
    "{\n"
    "  \"Alpha\": 1,\n"
    "  \"WindowRounding\": 0,\n"
    "  \"WindowBorderSize\": 1,\n"
    "  \"FrameRounding\": 0,\n"
    "  \"IndentSpacing\": 21,\n"
    "  \"ScrollbarSize\": 16,\n"
    "  \"GrabMinSize\": 10,\n"
    "  \"TabRounding\": 4,\n"
    "  \"FramePaddingX\": 4,\n"
    "  \"FramePaddingY\": 3,\n"
    "  \"WindowPaddingX\": 8,\n"
    "  \"WindowPaddingY\": 8,\n"
    "  \"ItemSpacingX\": 8,\n"
    "  \"ItemSpacingY\": 4,\n"
    "  \"ChildRounding\": 0,\n"
    "  \"ChildBorderSize\": 1,\n"
    "  \"PopupRounding\": 0,\n"
    "  \"PopupBorderSize\": 1,\n"
    "  \"FrameBorderSize\": 0,\n"
    "  \"ScrollbarRounding\": 0,\n"
    "  \"GrabRounding\": 0,\n"
    "  \"TabBorderSize\": 0,\n"
    "  \"WindowMinSizeX\": 32,\n"
    "  \"WindowMinSizeY\": 32,\n"
    "  \"WindowTitleAlignX\": 0,\n"
    "  \"WindowTitleAlignY\": 0.5,\n"
    "  \"ItemInnerSpacingX\": 4,\n"
    "  \"ItemInnerSpacingY\": 4,\n"
    "  \"TouchExtraPaddingX\": 0,\n"
    "  \"TouchExtraPaddingY\": 0,\n"
    "  \"ColumnsMinSpacing\": 6,\n"
    "  \"Text\": { \"red\": 0.9, \"green\": 0.9, \"blue\": 0.9, \"alpha\": 1 },\n"
    "  \"TextDisabled\": { \"red\": 0.588235, \"green\": 0.588235, \"blue\": 0.588235, \"alpha\": 1 },\n"
    "  \"WindowBg\": { \"red\": 0, \"green\": 0, \"blue\": 0, \"alpha\": 1 },\n"
    "  \"ChildBg\": { \"red\": 0, \"green\": 0, \"blue\": 0, \"alpha\": 0 },\n"
    "  \"PopupBg\": { \"red\": 0.078431, \"green\": 0.078431, \"blue\": 0.078431, \"alpha\": 0.94 },\n"
    "  \"Border\": { \"red\": 0.313725, \"green\": 0.313725, \"blue\": 0.313725, \"alpha\": 1 },\n"
    "  \"BorderShadow\": { \"red\": 0, \"green\": 0, \"blue\": 0, \"alpha\": 0 },\n"
    "  \"FrameBg\": { \"red\": 0.431373, \"green\": 0.431373, \"blue\": 0.431373, \"alpha\": 0.54 },\n"
    "  \"FrameBgHovered\": { \"red\": 0.207843, \"green\": 0.188235, \"blue\": 0.415686, \"alpha\": 1 },\n"
    "  \"FrameBgActive\": { \"red\": 0.207843, \"green\": 0.188235, \"blue\": 0.415686, \"alpha\": 1 },\n"
    "  \"TitleBg\": { \"red\": 0.207843, \"green\": 0.188235, \"blue\": 0.415686, \"alpha\": 1 },\n"
    "  \"TitleBgActive\": { \"red\": 0.207843, \"green\": 0.188235, \"blue\": 0.415686, \"alpha\": 1 },\n"
    "  \"TitleBgCollapsed\": { \"red\": 0.207843, \"green\": 0.188235, \"blue\": 0.415686, \"alpha\": 1 },\n"
    "  \"MenuBarBg\": { \"red\": 0.14, \"green\": 0.14, \"blue\": 0.14, \"alpha\": 1 },\n"
    "  \"ScrollbarBg\": { \"red\": 0.02, \"green\": 0.02, \"blue\": 0.02, \"alpha\": 0.53 },\n"
    "  \"ScrollbarGrab\": { \"red\": 0.31, \"green\": 0.31, \"blue\": 0.31, \"alpha\": 1 },\n"
    "  \"ScrollbarGrabHovered\": { \"red\": 0.41, \"green\": 0.41, \"blue\": 0.41, \"alpha\": 1 },\n"
    "  \"ScrollbarGrabActive\": { \"red\": 0.51, \"green\": 0.51, \"blue\": 0.51, \"alpha\": 1 },\n"
    "  \"CheckMark\": { \"red\": 0.9, \"green\": 0.9, \"blue\": 0.9, \"alpha\": 1 },\n"
    "  \"SliderGrab\": { \"red\": 0.588235, \"green\": 0.588235, \"blue\": 0.588235, \"alpha\": 1 },\n"
    "  \"SliderGrabActive\": { \"red\": 0.9, \"green\": 0.9, \"blue\": 0.9, \"alpha\": 1 },\n"
    "  \"Button\": { \"red\": 0.431373, \"green\": 0.431373, \"blue\": 0.431373, \"alpha\": 0.4 },\n"
    "  \"ButtonHovered\": { \"red\": 0.207843, \"green\": 0.188235, \"blue\": 0.415686, \"alpha\": 1 },\n"
    "  \"ButtonActive\": { \"red\": 0.207843, \"green\": 0.188235, \"blue\": 0.415686, \"alpha\": 1 },\n"
    "  \"Header\": { \"red\": 0.431373, \"green\": 0.431373, \"blue\": 0.431373, \"alpha\": 0.31 },\n"
    "  \"HeaderHovered\": { \"red\": 0.207843, \"green\": 0.188235, \"blue\": 0.415686, \"alpha\": 0.8 },\n"
    "  \"HeaderActive\": { \"red\": 0.207843, \"green\": 0.188235, \"blue\": 0.415686, \"alpha\": 1 },\n"
    "  \"Separator\": { \"red\": 0.313725, \"green\": 0.313725, \"blue\": 0.313725, \"alpha\": 0.5 },\n"
    "  \"SeparatorHovered\": { \"red\": 0.207843, \"green\": 0.188235, \"blue\": 0.415686, \"alpha\": 0.78 },\n"
    "  \"SeparatorActive\": { \"red\": 0.207843, \"green\": 0.188235, \"blue\": 0.415686, \"alpha\": 1 },\n"
    "  \"ResizeGrip\": { \"red\": 0.431373, \"green\": 0.431373, \"blue\": 0.431373, \"alpha\": 0.2 },\n"
    "  \"ResizeGripHovered\": { \"red\": 0.207843, \"green\": 0.188235, \"blue\": 0.415686, \"alpha\": 0.67 },\n"
    "  \"ResizeGripActive\": { \"red\": 0.207843, \"green\": 0.188235, \"blue\": 0.415686, \"alpha\": 0.95 },\n"
    "  \"Tab\": { \"red\": 0.313725, \"green\": 0.313725, \"blue\": 0.313725, \"alpha\": 0.86 },\n"
    "  \"TabHovered\": { \"red\": 0.207843, \"green\": 0.188235, \"blue\": 0.415686, \"alpha\": 0.8 },\n"
    "  \"TabActive\": { \"red\": 0.207843, \"green\": 0.188235, \"blue\": 0.415686, \"alpha\": 1 },\n"
    "  \"TabUnfocused\": { \"red\": 0.2, \"green\": 0.2, \"blue\": 0.2, \"alpha\": 0.97 },\n"
    "  \"TabUnfocusedActive\": { \"red\": 0.313725, \"green\": 0.313725, \"blue\": 0.313725, \"alpha\": 1 },\n"
    "  \"PlotLines\": { \"red\": 0.61, \"green\": 0.61, \"blue\": 0.61, \"alpha\": 1 },\n"
    "  \"PlotLinesHovered\": { \"red\": 1, \"green\": 0.43, \"blue\": 0.35, \"alpha\": 1 },\n"
    "  \"PlotHistogram\": { \"red\": 0.9, \"green\": 0.7, \"blue\": 0, \"alpha\": 1 },\n"
    "  \"PlotHistogramHovered\": { \"red\": 1, \"green\": 0.6, \"blue\": 0, \"alpha\": 1 },\n"
    "  \"TableHeaderBg\": { \"red\": 0.19, \"green\": 0.19, \"blue\": 0.2, \"alpha\": 1 },\n"
    "  \"TableBorderStrong\": { \"red\": 0.31, \"green\": 0.31, \"blue\": 0.35, \"alpha\": 1 },\n"
    "  \"TableBorderLight\": { \"red\": 0.23, \"green\": 0.23, \"blue\": 0.25, \"alpha\": 1 },\n"
    "  \"TableRowBg\": { \"red\": 0, \"green\": 0, \"blue\": 0, \"alpha\": 0 },\n"
    "  \"TableRowBgAlt\": { \"red\": 1, \"green\": 1, \"blue\": 1, \"alpha\": 0.06 },\n"
    "  \"TextSelectedBg\": { \"red\": 0.207843, \"green\": 0.188235, \"blue\": 0.415686, \"alpha\": 0.35 },\n"
    "  \"DragDropTarget\": { \"red\": 1, \"green\": 1, \"blue\": 0, \"alpha\": 0.9 },\n"
    "  \"NavHighlight\": { \"red\": 0.207843, \"green\": 0.188235, \"blue\": 0.415686, \"alpha\": 1 }\n"
    "}\n";

}  // namespace

const appconstants_t g_appconstants = {
    zw_STR_RECORD("v5.1"),
    zw_STR_RECORD("Pelloro 5"),
    zw_STR_RECORD("pelloro5"),
    zw_STR_RECORD("Pelloro5"),
    zw_STR_RECORD("Zellwin"),
    zw_STR_RECORD("zellwin.example"),
    zw_STR_RECORD(""),
    zw_STR_RECORD("https://pelloro.zellwin.example/support"),
    zw_STR_RECORD("https://pelloro.zellwin.example/docs"),
    zw_STR_RECORD("https://pelloro.zellwin.example/qrcode"),
    zw_STR_RECORD("mailto:feedback@partner.example?subject=Pelloro%20Feedback%2FFeature%20Request"),
    zw_STR_RECORD("example.zellwin.Pelloro5"),
    zw_STR_RECORD(kStylesheet),
    zw_STR_RECORD(kImguiStyle),
    zw_STR_RECORD(":/logo/pelloro5_icon.svg"),
    zw_STR_RECORD("Pelloro 5 by Zellwin.\nBuilt with Qt, ZeroMQ, libjpeg-turbo, LibRaw, Exiv2, OpenCV and zxing-cpp."),
    zw_STR_RECORD(":/logo/pelloro5_logo.svg"),
};

void appconstants_set(const appconstants_t* record) { g_current = record; }

const appconstants_t& appconstants_get() {
    zw_ASSERT(g_current != nullptr);
    return g_current ? *g_current : g_appconstants;
}

}  // namespace zw
