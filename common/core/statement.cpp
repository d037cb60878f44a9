/*
 * Wraps the MySQL C client for statements beyond a plain query, each tied to a Connection that
 * must outlive it. Transaction issues START TRANSACTION at construction and ROLLBACK at
 * destruction unless commit() ran. PreparedStatement prepares Windows-1250 text once and executes
 * it over arrays of rows in one call. SentStatement splits a query into send() and settle(), which
 * must come in that order with nothing else using the connection between them.
 */
#include "statement.h"

#include <mysql.h>

#include <QRegularExpression>

#include "monitor.h"
#include "textcodec.h"

QString QuoteIdentifier(const QString& name) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    // E.g. "order_id" stays as it is; "order-items" becomes `order-items`, and "a`b" becomes
    // `a``b`.
    if (plain.match(name).hasMatch()) return name;
    QString quoted = name;
    quoted.replace(u'`', QStringLiteral("``"));
    return u'`' + quoted + u'`';
}

bool TableExists(Connection& connection, const QString& table) {
    const ResultSet rs = connection.select(
        "select count(*) from information_schema.tables where table_schema = database() and "
        "table_name = " +
        Connection::quote(table));
    // count(*) gives one row; its first column is 0 when no such table exists.
    return rs.rowCount() > 0 && rs.value(0, 0).toInt() > 0;
}

// ---------------------------------------------------------------------------------------

Transaction::Transaction(Connection& connection) : connection_(connection) {
    run(QStringLiteral("START TRANSACTION"));
}

Transaction::~Transaction() {
    // done_ is set only after COMMIT succeeds, so a failed commit is still rolled back here.
    if (done_) return;
    // A destructor must not throw, so a failing ROLLBACK is swallowed.
    try {
        run(QStringLiteral("ROLLBACK"));
    } catch (...) {
        // Already traced; a lost connection has rolled back by itself.
    }
}

void Transaction::commit() {
    run(QStringLiteral("COMMIT"));
    done_ = true;
}

void Transaction::run(const QString& sql) {
    // Only the fixed transaction statements pass through here, and they are plain ASCII.
    const QByteArray text = sql.toLatin1();
    if (mysql_query(connection_.handle(), text.constData()) != 0) {
        connection_.fail(int(TraceCategory::Transaction), sql);
    }
    // Traced only after mysql_query succeeded.
    connection_.trace(int(TraceCategory::Transaction), sql);
}

// ---------------------------------------------------------------------------------------

void PreparedStatement::Closer::operator()(st_mysql_stmt* s) const {
    mysql_stmt_close(s);
}

PreparedStatement::PreparedStatement(Connection& connection, const QString& sql)
    : connection_(connection), sql_(sql) {
    statement_.reset(mysql_stmt_init(connection.handle()));
    if (!statement_) connection.fail(int(TraceCategory::Prepare), sql);
    const QByteArray text = cp1250::encode(sql);
    if (mysql_stmt_prepare(statement_.get(), text.constData(), (unsigned long)text.size())) {
        failed(int(TraceCategory::Prepare), sql);
    }
    connection.trace(int(TraceCategory::Prepare), sql);
}

PreparedStatement::~PreparedStatement() {
    // The statement is closed first, so the trace follows the close.
    statement_.reset();
    try {
        connection_.trace(int(TraceCategory::UnpreparePrepared), sql_);
    } catch (...) {
    }
}

quint64 PreparedStatement::executeRows(const std::vector<Column>& columns, unsigned rows,
                                       const QString& what) {
    // Every parameter is bound as a string whose buffer and lengths point at the per-row arrays of
    // its Column.
    std::vector<MYSQL_BIND> bind(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        bind[i] = MYSQL_BIND{};
        bind[i].buffer_type = MYSQL_TYPE_STRING;
        bind[i].buffer = columns[i].values;
        bind[i].length = columns[i].lengths;
    }
    // STMT_ATTR_ARRAY_SIZE makes the one execute below run over `rows` rows; it is set before the
    // parameters are bound.
    if (mysql_stmt_attr_set(statement_.get(), STMT_ATTR_ARRAY_SIZE, &rows) ||
        mysql_stmt_bind_param(statement_.get(), bind.data())) {
        failed(int(TraceCategory::BindPrepared), what);
    }
    if (mysql_stmt_execute(statement_.get()) != 0) {
        failed(int(TraceCategory::ExecutePrepared), what);
    }
    return quint64(mysql_stmt_affected_rows(statement_.get()));
}

void PreparedStatement::failed(int category, const QString& what) {
    // The error is read from the statement handle, not from the connection, since statement calls
    // keep their own error.
    const int code = int(mysql_stmt_errno(statement_.get()));
    const QString text = cp1250::decode(mysql_stmt_error(statement_.get()));
    connection_.trace(category, what, code, text);
    throw SqlError(code, text).at(connection_.serverName());
}

// ---------------------------------------------------------------------------------------

bool SentStatement::send(const QString& sql) {
    const QByteArray text = cp1250::encode(sql);
    // mysql_send_query returns 0 when the query was sent; it does not wait for the answer.
    return mysql_send_query(connection_.handle(), text.constData(), (unsigned long)text.size()) ==
           0;
}

std::optional<SqlError> SentStatement::settle() {
    MYSQL* m = connection_.handle();
    // Reads the answer of the statement sent; 0 means it succeeded.
    if (mysql_read_query_result(m) == 0) return std::nullopt;
    return SqlError(int(mysql_errno(m)), cp1250::decode(mysql_error(m)))
        .at(connection_.serverName());
}
