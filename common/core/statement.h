#pragma once
// The database layer's statements beyond a plain execute or select: a transaction guard,
// a prepared statement bound to arrays of rows, identifier quoting, and a statement sent
// without waiting for its answer. Like database.h, these throw SqlError only.
#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "database.h"

struct st_mysql_stmt;

// A name of a table or column as it stands when it is a plain identifier, else between
// backquotes (a backquote in it doubled).
QString QuoteIdentifier(const QString& name);

// Whether the connection's database has a table of that name. Throws SqlError.
bool TableExists(Connection& connection, const QString& table);

// One transaction: started at construction, rolled back at destruction unless committed.
// Each step is traced.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    void run(const QString& sql);
    Connection& connection_;
    bool done_ = false;
};

// A prepared statement whose parameters are given as arrays of byte strings, so that
// one execution carries many rows. Closed (and traced as unprepared) when it goes.
class PreparedStatement {
public:
    PreparedStatement(Connection& connection, const QString& sql);
    ~PreparedStatement();
    PreparedStatement(const PreparedStatement&) = delete;
    PreparedStatement& operator=(const PreparedStatement&) = delete;

    // One parameter's values for the rows of an execution: a pointer to each value's
    // bytes and its length.
    struct Column {
        char** values;
        unsigned long* lengths;
    };
    // Executes once over `rows` rows; `what` names the execution in the trace. Gives the
    // affected rows. Throws SqlError (the server's code and text, traced).
    quint64 executeRows(const std::vector<Column>& columns, unsigned rows, const QString& what);
    const QString& sql() const { return sql_; }

private:
    [[noreturn]] void failed(int category, const QString& what);
    struct Closer {
        void operator()(st_mysql_stmt* s) const;
    };
    Connection& connection_;
    QString sql_;
    std::unique_ptr<st_mysql_stmt, Closer> statement_;
};

// A statement handed to the server without waiting for its answer, so that other work
// goes on meanwhile; settle() waits for the answer. Nothing else may use the connection
// in between.
class SentStatement {
public:
    explicit SentStatement(Connection& connection) : connection_(connection) {}
    // Sends the statement; false when it could not be sent (the connection is then
    // unusable and should be closed).
    bool send(const QString& sql);
    // Waits for the answer to the statement sent; nothing when it succeeded, else the
    // server's or client library's error.
    std::optional<SqlError> settle();

private:
    Connection& connection_;
};
