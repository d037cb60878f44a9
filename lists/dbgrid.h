#pragma once
// The address list window's grid over a RecipientModel: the row the user leaves is
// posted; Insert starts a new row, moving down past the last row appends one;
// Ctrl+Delete deletes the current row after a confirmation; a new row left unchanged is
// dropped when the user leaves it or the grid loses the focus.
#include <QMenu>
#include <QPointer>
#include <QTableView>

class RecipientModel;

class DbGrid : public QTableView {
    Q_OBJECT
public:
    explicit DbGrid(QWidget* parent = nullptr);

    void setRecipientModel(RecipientModel* model);
    RecipientModel* recipientModel() const { return model_; }

    // The grid's pop-up menu; nothing: none.
    void setPopupMenu(QMenu* menu) { popup_ = menu; }
    QMenu* popupMenu() const { return popup_; }

    // Hands a cell editor's text to the model and closes the editor.
    void finishEditing();

    // The keyboard actions, also for callers that have no key event.
    void insertRow();
    void appendRow();
    void deleteCurrentRow();  // asks first

    // The columns' widths. They are kept as given (or as the user has dragged them since),
    // except that the last visible column also takes the room left at the grid's right
    // edge (after a column is hidden, or while no vertical scroll bar is needed), so that
    // no empty band shows there.
    void setColumnWidths(const QList<int>& widths);
    void setColumnShown(int column, bool shown);

protected:
    bool viewportEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void fitColumns();

    RecipientModel* model_ = nullptr;
    QMetaObject::Connection writeFailed_;
    QList<int> widths_;
    bool fitting_ = false;  // the grid sets its columns' widths itself
    QPointer<QMenu> popup_;
};
