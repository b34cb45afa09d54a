// The session panel: the session name, session number, unique tag and current
// barcode (kept in the options record) and the sequence and batch numbers
// (kept by the grid). A barcode scanner types into the barcode field like a
// keyboard and ends each code with Return; each ended code becomes a barcode
// record. A warning shows while the cameras disagree on the batch number.
#pragma once

#include <QString>
#include <QWidget>

#include "zw/gui/deps.h"
#include "zw/core/version.h"
#include "zw/grid/grid.h"

class QLineEdit;

namespace Ui {
class SessionPanel;
}

namespace zw {

struct options_t;
class SessionOptionsWidget;

class SessionPanel : public QWidget {
    Q_OBJECT

public:
    explicit SessionPanel(const guideps_t& deps, QWidget* parent = nullptr);
    ~SessionPanel() override;

    SessionOptionsWidget* sessionOptions() const { return options; }

public Q_SLOTS:
    void populateOptions();
    void populateNumbering();
    void updateSessionName(const QString& text);
    void updateUniqueTag(const QString& text);
    void updateBarcode(const QString& text);
    void feedBarcode(const QString& text);
    void endBarcode();
    void updateSessionNum(int n);
    void updateSequenceNum(int n);
    void updateBatchNum(int n);
    void warningsUpdated(const zw::gridwarnings_t& warnings);
    void pasteSessionName();
    void pasteUniqueTag();
    void pasteBarcode();

private:
    void updateText(string_t options_t::*field, const QString& text);
    void paste(QLineEdit* field, void (SessionPanel::*update)(const QString&));

    Ui::SessionPanel* ui;
    SessionOptionsWidget* options;
    // Set once an input into the barcode field has ended; the field's text
    // at that moment.
    bool barcodeEnded;
    QString endedBarcodeText;
    // The options record's stamp at the last refresh of the session fields.
    version_t optionsVersion;
    // The grid and options the panel shows and edits.
    guideps_t deps;
};

}  // namespace zw
