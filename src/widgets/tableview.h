#pragma once

#include <QTableView>

class QKeyEvent;

/// Table view that exchanges rectangular blocks of cells with the system clipboard, so data
/// can travel between tables and spreadsheet programs.
///
/// copy() puts the selection on the clipboard in three forms at once: tab-separated text
/// (with a header line of column titles when more than one cell is selected), the same
/// cells without header as ClipboardTable::mimeType(), and an HTML table whose cell line
/// feeds are "<br>". paste() writes the clipboard's table data, or else its text, at the
/// first selected cell, growing the model by rows as needed (as far as the model allows);
/// a single value with one whole row or column selected fills that row or column. Cells
/// outside the model's columns and values the model refuses are dropped.
///
/// Content that does not form a rectangular block is refused: the model stays unchanged,
/// pasteRefused() is emitted and reportPasteError() tells the user.
class TableView : public QTableView
{
    Q_OBJECT
public:
    explicit TableView(QWidget* parent = nullptr);

    /// Text of the refusal of uneven clipboard content.
    static QString pasteErrorMessage();

Q_SIGNALS:
    /// Once per paste that wrote the clipboard content into the model.
    void contentPasted();
    /// Once per refused paste, with the text shown to the user.
    void pasteRefused(const QString& message);

public Q_SLOTS:
    /// Binds the platform's copy and paste shortcuts; other keys go to the table view.
    void keyPressEvent(QKeyEvent* event) override;
    /// Does nothing when the selection is empty.
    void copy();
    /// Does nothing without a selection or with empty clipboard content.
    void paste();

protected:
    /// Tells the user that a paste was refused. The default shows a critical message box
    /// titled "Error"; without a display (platform "offscreen" or "minimal", or no screen)
    /// it writes the message to Qt's warning log instead, so nothing waits for a click.
    virtual void reportPasteError(const QString& message);
};
