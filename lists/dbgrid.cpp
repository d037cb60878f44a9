#include "dbgrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QStyledItemDelegate>
#include <QToolTip>

#include "failure.h"
#include "failurereport.h"
#include "helpers.h"
#include "messages.h"
#include "recipientmodel.h"
#include "schema.h"

namespace {

// Paints a cell as one line of text in the grid's font: what the style's general item
// painting does for such cells, without laying out each cell's text anew through it, so
// that a page of a long list paints within a frame. Editing stays the base class's.
class GridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QStyle::State state = option.state;
        const QPalette::ColorGroup group = !(state & QStyle::State_Enabled) ? QPalette::Disabled
                                           : (state & QStyle::State_Active) ? QPalette::Active
                                                                            : QPalette::Inactive;
        const bool selected = state & QStyle::State_Selected;
        if (selected)
            painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
        const QString text = shownText(index);
        if (!text.isEmpty()) {
            const QRect r = textRect(option);
            const QFontMetrics& fm = option.fontMetrics;
            const bool elide = cutOff(text, fm, r.width());
            painter->setPen(
                option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
            if (painter->font() != option.font) painter->setFont(option.font);
            // One line from its baseline, vertically centred as the style centres it.
            const int baseline = r.top() + (r.height() - fm.height() + 1) / 2 + fm.ascent();
            painter->drawText(QPoint(r.left(), baseline),
                              elide ? fm.elidedText(text, Qt::ElideRight, r.width()) : text);
        }
        if (state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(option);
            focus.state |= QStyle::State_KeyboardFocusChange;
            focus.backgroundColor =
                option.palette.color(group, selected ? QPalette::Highlight : QPalette::Window);
            const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, option.widget);
        }
    }

    // A cell whose text the grid cuts shows the whole text in a tooltip.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (!event || !view || event->type() != QEvent::ToolTip) {
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        }
        const QString text = shownText(index);
        if (!text.isEmpty() && cutOff(text, option.fontMetrics, textRect(option).width())) {
            QToolTip::showText(event->globalPos(), text, view->viewport(), option.rect);
        } else {
            QToolTip::hideText();
        }
        return true;
    }

private:
    // A cell's text on its one line: a line break shows as a blank.
    static QString shownText(const QModelIndex& index) {
        QString text = index.data(Qt::DisplayRole).toString();
        if (text.contains(u'\n') || text.contains(u'\r')) {
            text.replace(u'\n', u' ').replace(u'\r', u' ');
        }
        return text;
    }
    // Whether the text is wider than the room; only a text that may not fit is measured.
    static bool cutOff(const QString& text, const QFontMetrics& fm, int room) {
        return qsizetype(fm.maxWidth()) * text.size() > room && fm.horizontalAdvance(text) > room;
    }
    // The part of the cell that its text takes, inside the style's margins.
    QRect textRect(const QStyleOptionViewItem& option) const {
        const int margin = textMargin(option.widget);
        return option.rect.adjusted(margin, 0, -margin, 0);
    }
    // The style's margin left and right of an item's text, asked once.
    int textMargin(const QWidget* widget) const {
        if (margin_ < 0) {
            const QStyle* style = widget ? widget->style() : QApplication::style();
            margin_ = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        }
        return margin_;
    }
    mutable int margin_ = -1;
};

// Column titles left-aligned with a narrow margin, as the grid's titles stand, so that a
// title as wide as its narrow column ("Skupina 2") still shows whole.
class HeaderStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_HeaderMargin) return 2;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// The grid's vertical scroll bar: repainted only when what it shows changes. On a long
// list a page down moves the handle by a fraction of a pixel, yet the bar was repainted
// every time, and the raster engine hands its tall gradient and lines to worker threads
// and waits for them: on a machine with two processors that wait made the slowest pages
// of a scroll several times slower than the rows themselves.
class ListScrollBar : public QScrollBar {
public:
    explicit ListScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {}

protected:
    void sliderChange(SliderChange change) override {
        if (change == SliderValueChange && look() == painted_) return;
        QScrollBar::sliderChange(change);
    }
    void paintEvent(QPaintEvent* e) override {
        painted_ = look();
        QScrollBar::paintEvent(e);
    }

private:
    // What a value shows: where the handle is, and whether an end is reached (the
    // style shows the arrow of a reached end disabled).
    struct Look {
        QRect handle;
        bool atStart = false;
        bool atEnd = false;
        bool operator==(const Look&) const = default;
    };
    Look look() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                        this),
                option.sliderPosition <= option.minimum, option.sliderPosition >= option.maximum};
    }

    Look painted_;
};

}  // namespace

DbGrid::DbGrid(QWidget* parent) : QTableView(parent) {
    setItemDelegate(new GridDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setTabKeyNavigation(true);
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                    QAbstractItemView::EditKeyPressed);
    setShowGrid(true);
    setWordWrap(false);
    setVerticalScrollBar(new ListScrollBar(this));
    verticalHeader()->hide();
    // Fixed row heights: the grid never measures its rows, so long lists scroll smoothly.
    verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    verticalHeader()->setDefaultSectionSize(18);
    // The user may widen a column to read a long note; the widths given stay the widths
    // each list starts with.
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // A widened column scrolls into view pixel by pixel, not a whole column at a time.
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int column, int, int width) {
                if (fitting_ || column < 0 || column >= widths_.size()) return;
                widths_[column] = width;
                fitColumns();
            });
    horizontalHeader()->setSectionsMovable(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* headerStyle = new HeaderStyle;
    headerStyle->setParent(horizontalHeader());
    horizontalHeader()->setStyle(headerStyle);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (popup_) popup_->popup(viewport()->mapToGlobal(pos));
    });
}

void DbGrid::setRecipientModel(RecipientModel* model) {
    disconnect(writeFailed_);
    model_ = model;
    setModel(model);
    if (!model_) return;
    // A row the model could not write while the user moved on is reported here.
    writeFailed_ =
        connect(model_, &RecipientModel::writeFailed, this, [](const std::exception_ptr& failure) {
            try {
                std::rethrow_exception(failure);
            } catch (...) {
                ReportCurrentException();
            }
        });
}

void DbGrid::finishEditing() {
    if (state() != QAbstractItemView::EditingState) return;
    const auto editors = viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* editor : editors) {
        if (!editor->isVisible() || editor == viewport()) continue;
        if (!qobject_cast<QLineEdit*>(editor)) continue;
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

void DbGrid::insertRow() {
    if (!model_) return;
    finishEditing();
    const int row = currentIndex().isValid() ? currentIndex().row() : 0;
    const int col = currentIndex().isValid() ? currentIndex().column() : 1;
    Guarded([&] {
        model_->insertNewRow(row);
        setCurrentIndex(model_->index(model_->editingRow(), col));
    });
}

void DbGrid::appendRow() {
    if (!model_) return;
    finishEditing();
    const int col = currentIndex().isValid() ? currentIndex().column() : 1;
    Guarded([&] {
        model_->insertNewRow(model_->rowCount());
        setCurrentIndex(model_->index(model_->editingRow(), col));
    });
}

void DbGrid::deleteCurrentRow() {
    if (!model_ || !currentIndex().isValid()) return;
    finishEditing();
    const int row = currentIndex().row();
    const int col = currentIndex().column();
    // The question names the row: its name and address on the line under it.
    const QString name = model_->value(row, schema::recipient::jmeno).trimmed();
    const QString address = model_->value(row, schema::recipient::email).trimmed();
    QString which = name;
    if (!address.isEmpty())
        which += (which.isEmpty() ? QString() : QStringLiteral(" ")) + u'<' + address + u'>';
    const QString question =
        QStringLiteral("Smazat záznam?") + (which.isEmpty() ? QString() : u'\n' + which);
    if (AskWithButtons(QStringLiteral("Emailing"), question, ui::DialogKind::Confirmation, {},
                       ui::OK | ui::Cancel) != ui::mrOk) {
        return;
    }
    Guarded([&] {
        model_->deleteRow(row);
        if (model_->rowCount() > 0) {
            setCurrentIndex(model_->index(std::min(row, model_->rowCount() - 1), col));
        }
    });
}

void DbGrid::setColumnWidths(const QList<int>& widths) {
    widths_ = widths;
    fitColumns();
}

void DbGrid::setColumnShown(int column, bool shown) {
    setColumnHidden(column, !shown);
    fitColumns();
}

void DbGrid::fitColumns() {
    const QScopedValueRollback fitting(fitting_, true);
    int last = -1;
    int used = 0;
    for (int c = 0; c < widths_.size(); ++c) {
        if (isColumnHidden(c)) continue;
        if (last >= 0) used += widths_[last];
        last = c;
    }
    for (int c = 0; c < widths_.size(); ++c) {
        const int width = c == last ? std::max(widths_[c], viewport()->width() - used) : widths_[c];
        // A hidden column keeps its width for when it is shown again.
        if (isColumnHidden(c) || columnWidth(c) != width) setColumnWidth(c, width);
    }
}

bool DbGrid::viewportEvent(QEvent* e) {
    const bool handled = QTableView::viewportEvent(e);
    // The vertical scroll bar comes and goes with the number of rows.
    if (e->type() == QEvent::Resize) fitColumns();
    return handled;
}

void DbGrid::keyPressEvent(QKeyEvent* e) {
    if (model_ && state() != QAbstractItemView::EditingState) {
        if (e->key() == Qt::Key_Insert && e->modifiers() == Qt::NoModifier) {
            insertRow();
            return;
        }
        if (e->key() == Qt::Key_Delete && e->modifiers() == Qt::ControlModifier) {
            deleteCurrentRow();
            return;
        }
        if (e->key() == Qt::Key_Down && e->modifiers() == Qt::NoModifier &&
            currentIndex().isValid() && currentIndex().row() == model_->rowCount() - 1 &&
            !(model_->inserting() && !model_->modified())) {
            appendRow();
            return;
        }
    }
    QTableView::keyPressEvent(e);
}

void DbGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // The base class hands an open editor's text to the model first.
    QTableView::currentChanged(current, previous);
    if (!model_ || !model_->editing() || !previous.isValid()) return;
    if (current.isValid() && current.row() == previous.row()) return;
    if (model_->editingRow() != previous.row()) return;
    if (model_->inserting() && !model_->modified()) {
        // An unchanged new row is dropped once the grid has settled on its new row.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (model_->inserting() && !model_->modified() &&
                    model_->editingRow() != currentIndex().row()) {
                    model_->cancel();
                }
            },
            Qt::QueuedConnection);
        return;
    }
    Guarded([&] { model_->post(); });
}

void DbGrid::focusOutEvent(QFocusEvent* e) {
    QTableView::focusOutEvent(e);
    if (!model_ || !model_->inserting() || model_->modified()) return;
    QWidget* now = QApplication::focusWidget();
    if (now && (now == this || isAncestorOf(now))) return;
    model_->cancel();
}

#include "moc_dbgrid.cpp"
