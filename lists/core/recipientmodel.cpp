/*
 * Backs the recipient grid with the rows of the bound view's result, mapping grid rows to result
 * rows through visible_ while a search narrows them. At most one row is pending at a time: setData
 * and insertNewRow start it with a copy of its values taken first, post writes only the columns
 * that differ from that copy, and cancel restores the copy. Any step that renumbers or resets the
 * rows (a new search, a new row, a deletion, editing another row) posts the pending row first, so
 * pending_ never points at a moved row.
 */
#include "recipientmodel.h"

#include <algorithm>

#include "database.h"
#include "failure.h"
#include "schema.h"

RecipientModel::RecipientModel(QObject* parent) : QAbstractTableModel(parent) {
    using namespace schema::recipient;
    // The titles start as the field names; setTitle replaces them for the header.
    fields_ = {jmeno, email, telefon, oznpokoje};
    titles_ = {jmeno, email, telefon, oznpokoje};
    resultColumns_.fill(-1);
}

void RecipientModel::setView(Query* view, const QString& table) {
    view_ = view;
    table_ = table;
    refresh();
}

void RecipientModel::refresh() {
    beginResetModel();
    clearPending();
    // Until a view is open, every grid column maps to no result column and data() shows nothing.
    resultColumns_.fill(-1);
    idColumn_ = -1;
    if (hasRows()) {
        const ResultSet& rs = view_->result();
        // Grid columns are matched to result columns by field name, so the view's select may order
        // or omit them freely; a missing field stays -1.
        for (std::size_t i = 0; i < fields_.size(); ++i)
            resultColumns_[i] = rs.columnIndex(fields_[i]);
        idColumn_ = rs.columnIndex(schema::recipient::id);
    }
    buildVisible();
    endResetModel();
}

void RecipientModel::setTitle(int column, const QString& title) {
    titles_[std::size_t(column)] = title;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

bool RecipientModel::hasRows() const {
    return view_ && view_->isOpen();
}

int RecipientModel::column(const QString& name) const {
    return hasRows() ? view_->result().columnIndex(name) : -1;
}

void RecipientModel::buildVisible() {
    visible_.clear();
    // visible_ is rebuilt in ascending result order, which gridRowOf's binary search and
    // insertNewRow's renumbering rely on.
    filtered_ = !filter_.isEmpty() || !nameFilter_.isEmpty();
    if (!filtered_ || !hasRows()) return;
    const ResultSet& rs = view_->result();
    const int c = rs.columnIndex(schema::recipient::email);
    const int n = rs.columnIndex(schema::recipient::jmeno);
    // Without an email or jmeno column a search shows no rows at all, since filtered_ stays true
    // with visible_ empty.
    if (c < 0 || n < 0) return;
    const QString needle = filter_.toUpper();
    // With "@" the text is a part of the address (its domain), else a part of the name.
    const bool byAddress = nameFilter_.contains(u'@');
    const QString part = SearchForm(nameFilter_);
    for (int r = 0; r < rs.rowCount(); ++r) {
        const QString& e = rs.value(r, c);
        if (!needle.isEmpty() && !(e.size() >= needle.size() && e.toUpper().startsWith(needle)))
            continue;
        if (!part.isEmpty() && !SearchForm(byAddress ? e : rs.value(r, n)).contains(part)) continue;
        visible_.push_back(r);
    }
}

QString RecipientModel::SearchForm(const QString& text) {
    QString plain;
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    plain.reserve(decomposed.size());
    // Decomposed form splits "á" into "a" and a combining accent, which is dropped here, so
    // "Novák" becomes "novak".
    for (const QChar ch : decomposed) {
        if (ch.category() != QChar::Mark_NonSpacing) plain += ch;
    }
    return plain.toCaseFolded();
}

void RecipientModel::setEmailFilter(const QString& text) {
    if (text == filter_) return;
    // The pending row is written before the reset because its grid position can change; if post
    // throws, the filter stays unchanged.
    post();
    beginResetModel();
    filter_ = text;
    buildVisible();
    endResetModel();
}

void RecipientModel::setNameFilter(const QString& text) {
    if (text == nameFilter_) return;
    post();
    beginResetModel();
    nameFilter_ = text;
    buildVisible();
    endResetModel();
}

int RecipientModel::gridRowOf(int result) const {
    // Gives -1 for a result row that the current search hides.
    if (!filtered_) return result;
    const auto it = std::lower_bound(visible_.begin(), visible_.end(), result);
    if (it == visible_.end() || *it != result) return -1;
    return int(it - visible_.begin());
}

int RecipientModel::editingRow() const {
    return pending_ < 0 ? -1 : gridRowOf(pending_);
}

void RecipientModel::clearPending() {
    pending_ = -1;
    pendingNew_ = false;
    pendingModified_ = false;
    pendingOriginal_.clear();
}

int RecipientModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !hasRows()) return 0;
    return filtered_ ? int(visible_.size()) : view_->result().rowCount();
}

int RecipientModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QString RecipientModel::value(int row, const QString& name) const {
    const int c = column(name);
    if (c < 0 || row < 0 || row >= rowCount()) return QString();
    return view_->result().value(resultRow(row), c);
}

QVariant RecipientModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole && role != Qt::EditRole) return QVariant();
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumns) {
        return QVariant();
    }
    const int c = resultColumns_[std::size_t(index.column())];
    if (c < 0) return QVariant();
    return view_->result().value(resultRow(index.row()), c);
}

bool RecipientModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.row() >= rowCount() ||
        readOnly(index.column())) {
        return false;
    }
    const int c = resultColumns_[std::size_t(index.column())];
    if (c < 0) return false;
    int r = resultRow(index.row());
    // Leaving a row for another one writes it first; a failure is reported by signal rather than
    // thrown, because the view calls setData.
    if (pending_ >= 0 && pending_ != r) {
        // Another row is still being changed: it is written first.
        try {
            r = postBefore(r);
        } catch (...) {
            emit writeFailed(std::current_exception());
            return false;
        }
    }
    const int row = gridRowOf(r);
    if (row < 0) return false;
    ResultSet& rs = view_->result();
    if (pending_ < 0) {
        pending_ = r;
        pendingNew_ = false;
        pendingModified_ = false;
        pendingOriginal_.clear();
        // The snapshot covers every result column, including id, so post can find the row's id and
        // tell which columns changed.
        for (int i = 0; i < rs.columnCount(); ++i) pendingOriginal_ << rs.value(r, i);
    }
    const QString text = value.toString();
    // The null test makes writing an empty text into a NULL cell count as a change, because a null
    // QString and an empty one compare equal.
    if (text != rs.value(r, c) || rs.value(r, c).isNull()) {
        rs.setValue(r, c, text);
        pendingModified_ = true;
    }
    const QModelIndex changed = this->index(row, index.column());
    emit dataChanged(changed, changed);
    return true;
}

QVariant RecipientModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < kColumns) {
        return titles_[std::size_t(section)];
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags RecipientModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (!readOnly(index.column())) f |= Qt::ItemIsEditable;
    return f;
}

void RecipientModel::insertNewRow(int row) {
    if (!hasRows()) return;
    post();
    ResultSet& rs = view_->result();
    // A row past the end is clamped to rowCount(), which appends to the result.
    row = std::clamp(row, 0, rowCount());
    const int at = row < rowCount() ? resultRow(row) : rs.rowCount();
    QStringList values;
    if (newRowValues_) {
        const QMap<QString, QString> given = newRowValues_();
        for (int i = 0; i < rs.columnCount(); ++i) values << given.value(rs.columns()[i]);
    }
    beginInsertRows(QModelIndex(), row, row);
    rs.insertRow(at, values);
    if (filtered_) {
        for (int& v : visible_) {
            // Result rows at or after the insertion point move down by one; the new one is
            // inserted at its grid position, keeping visible_ ascending.
            if (v >= at) ++v;
        }
        visible_.insert(visible_.begin() + row, at);
    }
    endInsertRows();
    pending_ = at;
    pendingNew_ = true;
    pendingModified_ = false;
    pendingOriginal_.clear();
    // Null originals make post write only the columns holding text, and a new row whose starting
    // values were never changed is dropped.
    for (int i = 0; i < rs.columnCount(); ++i) pendingOriginal_ << QString();
}

namespace {
// Removes one row of the result (and of the grid).
void removeResultRow(ResultSet& rs, std::vector<int>& visible, bool filtered, int result) {
    rs.removeRow(result);
    if (!filtered) return;
    visible.erase(std::remove(visible.begin(), visible.end(), result), visible.end());
    for (int& v : visible) {
        // Result rows after the removed one move up by one so visible_ still points at the same
        // rows.
        if (v > result) --v;
    }
}
}  // namespace

void RecipientModel::cancel() {
    if (pending_ < 0) return;
    const int row = gridRowOf(pending_);
    ResultSet& rs = view_->result();
    if (pendingNew_) {
        // A new row hidden by the search has no grid row, so it leaves the result without a
        // removal notice.
        if (row >= 0) beginRemoveRows(QModelIndex(), row, row);
        removeResultRow(rs, visible_, filtered_, pending_);
        if (row >= 0) endRemoveRows();
    } else {
        for (int i = 0; i < rs.columnCount() && i < pendingOriginal_.size(); ++i) {
            rs.setValue(pending_, i, pendingOriginal_[i]);
        }
        if (row >= 0) emit dataChanged(index(row, 0), index(row, kColumns - 1));
    }
    clearPending();
}

void RecipientModel::post() {
    // Without an open view the pending state is simply forgotten.
    if (pending_ < 0 || !hasRows()) {
        clearPending();
        return;
    }
    if (pendingNew_ && !pendingModified_) {
        cancel();
        return;
    }
    ResultSet& rs = view_->result();
    QStringList assignments;
    for (int i = 0; i < rs.columnCount(); ++i) {
        const QString& now = rs.value(pending_, i);
        const QString& before = pendingOriginal_.value(i);
        // A column is written only when its text or its nullness differs from the snapshot, so an
        // untouched row sends no update.
        if (now == before && now.isNull() == before.isNull()) continue;
        assignments << rs.columns()[i] + QStringLiteral(" = ") +
                           (now.isNull() ? QStringLiteral("NULL") : Connection::quote(now));
    }
    Connection& connection = view_->connection();
    if (pendingNew_) {
        connection.execute(
            QStringLiteral("insert into %1 set %2").arg(table_, assignments.join(", ")));
        const quint64 id = connection.lastInsertId();
        // The server's new id is put into the row so a later change or deletion of it finds it.
        if (id != 0 && idColumn_ >= 0) rs.setValue(pending_, idColumn_, QString::number(id));
    } else if (!assignments.isEmpty()) {
        const QString id = idColumn_ >= 0 ? pendingOriginal_.value(idColumn_) : QString();
        connection.execute(QStringLiteral("update %1 set %2 where id = %3")
                               .arg(table_, assignments.join(", "), Connection::quote(id)));
    }
    const bool added = pendingNew_;
    const bool written = added || !assignments.isEmpty();
    // Reached only when the statement succeeded; a thrown SqlError leaves the row pending with its
    // changes.
    clearPending();
    if (written) emit tableChanged();
    if (added) emit rowAdded();
}

int RecipientModel::postBefore(int result) {
    // Posting drops an unchanged new row, which moves the rows after it up by one.
    const bool drops = pending_ >= 0 && pendingNew_ && !pendingModified_ && pending_ < result;
    post();
    return drops ? result - 1 : result;
}

void RecipientModel::deleteRow(int row) {
    if (!hasRows() || row < 0 || row >= rowCount()) return;
    int r = resultRow(row);
    // A new row not yet written exists only in the grid, so deleting it is a cancel.
    if (pending_ == r && pendingNew_) {
        cancel();
        return;
    }
    if (pending_ >= 0 && pending_ != r) r = postBefore(r);
    ResultSet& rs = view_->result();
    const QString id = idColumn_ >= 0 ? rs.value(r, idColumn_) : QString();
    view_->connection().execute(
        QStringLiteral("delete from %1 where id = %2").arg(table_, Connection::quote(id)));
    // Any pending change was either written by postBefore or belonged to this row, whose unwritten
    // edits vanish with it.
    clearPending();
    const int gridRow = gridRowOf(r);
    beginRemoveRows(QModelIndex(), gridRow, gridRow);
    removeResultRow(rs, visible_, filtered_, r);
    endRemoveRows();
    emit tableChanged();
}

#include "moc_recipientmodel.cpp"
