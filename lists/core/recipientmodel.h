#pragma once
// The grid's data source: the rows of one opened view (a Query over a recipient table),
// shown in four columns (jmeno, email, telefon, oznpokoje). The rows are those the view
// read when it was opened; a row that the user changed, inserted or deleted is written
// to the view's table, identified by its `id`, as soon as the user leaves it (post).
// The e-mail search narrows the rows already read without querying again.
#include <QAbstractTableModel>
#include <QMap>
#include <QStringList>
#include <array>
#include <exception>
#include <functional>
#include <vector>

class Query;

class RecipientModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumns = 4;

    explicit RecipientModel(QObject* parent = nullptr);

    // Binds the model to a view and the table it shows; drops a pending row.
    void setView(Query* view, const QString& table);
    Query* view() const { return view_; }
    QString table() const { return table_; }
    // To be called after the bound view was opened or closed: reads its rows anew.
    void refresh();

    // Column titles and read-only state.
    QString field(int column) const { return fields_[std::size_t(column)]; }
    void setTitle(int column, const QString& title);
    QString title(int column) const { return titles_[std::size_t(column)]; }
    void setReadOnly(int column, bool readOnly) { readOnly_[std::size_t(column)] = readOnly; }
    bool readOnly(int column) const { return readOnly_[std::size_t(column)]; }

    // The e-mail search: rows whose email begins with the text, without regard to case;
    // the empty text removes the narrowing.
    void setEmailFilter(const QString& text);
    QString emailFilter() const { return filter_; }
    // The search by name or domain: a text with "@" finds the addresses that hold it
    // ("@seznam.cz"), any other text the rows whose name holds it ("Novák"), without regard
    // to case or accents; it narrows what the e-mail search leaves. The empty text removes
    // the narrowing.
    void setNameFilter(const QString& text);
    QString nameFilter() const { return nameFilter_; }
    // A text as the name search compares it: case folded, accents dropped.
    static QString SearchForm(const QString& text);

    // The edit state of the row that the user is changing.
    bool editing() const { return pending_ >= 0; }
    bool inserting() const { return pending_ >= 0 && pendingNew_; }
    bool modified() const { return pending_ >= 0 && pendingModified_; }
    int editingRow() const;  // grid row of the pending row, -1 when none
    // Writes the pending row to the table (an unchanged new row is dropped instead).
    // Throws SqlError; the row then stays pending.
    void post();
    // Forgets the pending changes: a new row disappears, a changed row gets its values back.
    void cancel();
    // Starts a new row at the grid row given (rowCount(): at the end), empty but for the
    // values that new rows of the list start with.
    void insertNewRow(int row);
    // The values (by field name) that a new row starts with, asked when it is started;
    // nothing: none. A new row that the user leaves as it started is still dropped.
    void setNewRowValues(std::function<QMap<QString, QString>()> values) {
        newRowValues_ = std::move(values);
    }
    // Deletes the row from the table and from the grid. Throws SqlError.
    void deleteRow(int row);

    // Text of a cell by field name ("id", "jmeno", ...), for callers and tests.
    QString value(int row, const QString& field) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // A row was written to the table or deleted from it.
    void tableChanged();
    // A row typed in as new was written to the table.
    void rowAdded();
    // Writing a row the user left for another one failed (the row stays as typed, and
    // the change of the cell that moved on is not taken); the failure, to be reported.
    void writeFailed(std::exception_ptr failure);

private:
    bool hasRows() const;
    int resultRow(int row) const { return filtered_ ? visible_[std::size_t(row)] : row; }
    int gridRowOf(int resultRow) const;
    int column(const QString& field) const;  // column of the view's result, -1 when missing
    void buildVisible();
    void clearPending();
    // Posts the pending row before working on another one; gives that row's new position.
    int postBefore(int result);

    Query* view_ = nullptr;
    QString table_;
    std::array<QString, kColumns> fields_;
    std::array<QString, kColumns> titles_;
    std::array<bool, kColumns> readOnly_{};
    std::array<int, kColumns> resultColumns_{};  // result column of each grid column
    int idColumn_ = -1;

    QString filter_;
    QString nameFilter_;
    bool filtered_ = false;
    std::vector<int> visible_;  // result rows shown while filtered

    int pending_ = -1;  // result row being changed
    bool pendingNew_ = false;
    bool pendingModified_ = false;
    QStringList pendingOriginal_;  // its values before the changes, in result column order
    std::function<QMap<QString, QString>()> newRowValues_;
};
