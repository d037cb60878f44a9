#pragma once
// The connection to the resort's MariaDB database "hotel": a thin RAII layer over
// MariaDB Connector/C. The connection speaks Windows-1250; all text is converted
// between QString and Windows-1250 here. It connects lazily at the first statement,
// and a connect that failed is tried again by the next statement.
#include <QString>
#include <QByteArrayView>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "failure.h"

class SqlMonitor;
struct st_mysql;

// The error numbers that callers tell apart, under MariaDB's own names: the server's
// (mysqld_error.h) and the client library's (errmsg.h). Those headers are not included
// beside these names: their macros would take the names' place.
namespace sqlerror {
// The server's.
inline constexpr int ER_CON_COUNT_ERROR = 1040;        // too many connections
inline constexpr int ER_DBACCESS_DENIED_ERROR = 1044;  // no right to the database
inline constexpr int ER_ACCESS_DENIED_ERROR = 1045;    // user or password refused
inline constexpr int ER_BAD_DB_ERROR = 1049;           // unknown database
inline constexpr int ER_NON_UNIQ_ERROR = 1052;         // ambiguous column
inline constexpr int ER_SERVER_SHUTDOWN = 1053;
inline constexpr int ER_BAD_FIELD_ERROR = 1054;  // unknown column
inline constexpr int ER_DUP_ENTRY = 1062;        // a unique key refused the row
inline constexpr int ER_PARSE_ERROR = 1064;
inline constexpr int ER_TOO_LONG_KEY = 1071;
inline constexpr int ER_UNKNOWN_TABLE = 1109;
inline constexpr int ER_INVALID_GROUP_FUNC_USE = 1111;
inline constexpr int ER_HOST_IS_BLOCKED = 1129;
inline constexpr int ER_HOST_NOT_PRIVILEGED = 1130;
inline constexpr int ER_TABLEACCESS_DENIED_ERROR = 1142;
inline constexpr int ER_COLUMNACCESS_DENIED_ERROR = 1143;
inline constexpr int ER_NO_SUCH_TABLE = 1146;
inline constexpr int ER_BLOB_KEY_WITHOUT_LENGTH = 1170;  // a key on a TEXT column
inline constexpr int ER_TOO_MANY_USER_CONNECTIONS = 1203;
inline constexpr int ER_LOCK_WAIT_TIMEOUT = 1205;
inline constexpr int ER_LOCK_DEADLOCK = 1213;
inline constexpr int ER_SPECIFIC_ACCESS_DENIED_ERROR = 1227;  // a right such as SUPER needed
inline constexpr int ER_CANT_AGGREGATE_2COLLATIONS = 1267;    // illegal mix of collations
inline constexpr int ER_CANT_AGGREGATE_3COLLATIONS = 1270;
inline constexpr int ER_CANT_AGGREGATE_NCOLLATIONS = 1271;
inline constexpr int ER_UNKNOWN_STORAGE_ENGINE = 1286;
inline constexpr int ER_OPTION_PREVENTS_STATEMENT = 1290;  // e.g. a read-only server
inline constexpr int ER_TRUNCATED_WRONG_VALUE_FOR_FIELD = 1366;
inline constexpr int ER_PROCACCESS_DENIED_ERROR = 1370;  // no right to a routine
inline constexpr int ER_DATA_TOO_LONG = 1406;
inline constexpr int ER_ACCESS_DENIED_NO_PASSWORD_ERROR = 1698;
// An online change (algorithm=inplace, lock=none) the server cannot make: the first for
// a table whose engine cannot (MyISAM, Aria), the second with InnoDB's reason (a
// fulltext key, a virtual column added in the same statement). Both mean "try it with
// a copy of the table".
inline constexpr int ER_ALTER_OPERATION_NOT_SUPPORTED = 1845;
inline constexpr int ER_ALTER_OPERATION_NOT_SUPPORTED_REASON = 1846;
// The client library's.
inline constexpr int CR_CONNECTION_ERROR = 2002;  // no local socket
inline constexpr int CR_CONN_HOST_ERROR = 2003;   // no server on the port
inline constexpr int CR_UNKNOWN_HOST = 2005;
inline constexpr int CR_SERVER_GONE_ERROR = 2006;
inline constexpr int CR_SERVER_LOST = 2013;
inline constexpr int CR_SSL_CONNECTION_ERROR = 2026;
inline constexpr int CR_SERVER_LOST_EXTENDED = 2055;
inline constexpr int CR_AUTH_PLUGIN_CANNOT_LOAD = 2059;

// Whether an online change was refused only for being online (see above).
constexpr bool onlineAlterRefused(int code) {
    return code == ER_ALTER_OPERATION_NOT_SUPPORTED ||
           code == ER_ALTER_OPERATION_NOT_SUPPORTED_REASON;
}
}  // namespace sqlerror

// Every failure of the database layer: "SQL Error: <text>" (or "Cannot connect to
// SQL server" when the client library reports no error code).
class SqlError : public Failure {
public:
    SqlError(int code, const QString& text);
    static SqlError cannotConnect();
    int code() const { return code_; }
    const QString& serverText() const { return text_; }
    // The server the failing connection spoke to ("host:port"); empty when unknown.
    const QString& server() const { return server_; }
    SqlError& at(const QString& server) {
        server_ = server;
        return *this;
    }

    // What went wrong, as callers tell failures apart.
    enum class Kind {
        CannotConnect,   // no connection: server unreachable, login or database refused
        ConnectionLost,  // the connection broke off; a statement in flight may or may not
                         // have been carried out
        AccessDenied,    // the user lacks a right for the statement
        UnknownObject,   // no such table (or database)
        LockWait,        // a lock wait timed out, or a deadlock was broken
        Duplicate,       // a unique key refused the row
        Statement,       // the statement itself is wrong (syntax, unknown column, collations)
        Other,
    };
    Kind kind() const;
    // The connection cannot be used (CannotConnect or ConnectionLost).
    bool connectionFailed() const {
        return kind() == Kind::CannotConnect || kind() == Kind::ConnectionLost;
    }

private:
    SqlError(int code, const QString& text, const QString& message);
    int code_;
    QString text_;
    QString server_;
};

// A select's whole result, read from the server when the query was opened. The rows are
// held as the server sent them: the Windows-1250 bytes of every cell in one array, each
// cell decoded when it is read, so that a long list takes little more memory than its
// text. A cell set afterwards whose text Windows-1250 cannot carry is kept aside as it
// was given.
class ResultSet {
public:
    int rowCount() const { return rows_; }
    int columnCount() const { return int(columns_.size()); }
    const QStringList& columns() const { return columns_; }
    int columnIndex(const QString& name) const;  // -1 when missing (case-insensitive)
    // SQL NULL reads as a null QString.
    QString value(int row, int column) const;
    QString value(int row, const QString& column) const;  // throws when no such column
    bool isNull(int row, int column) const { return cellEnd(row, column) & kNull; }

    void setValue(int row, int column, const QString& v);
    void appendRow(const QStringList& values);  // values in column order
    void removeRow(int row);
    void insertRow(int row, const QStringList& values);

    // The bytes held for the rows (text and bookkeeping), for measurements.
    std::size_t heldBytes() const;

private:
    friend class Connection;
    // Each row's cells lie one after another in bytes_, from rowStart_[row]; cellEnd_
    // holds where each cell ends, with the flags below in its top bits. A cell kept
    // aside holds the index into aside_ as its four bytes.
    static constexpr quint32 kNull = 0x80000000u;
    static constexpr quint32 kAside = 0x40000000u;
    static constexpr quint32 kOffset = 0x3fffffffu;
    quint32 cellEnd(int row, int column) const {
        return cellEnd_[std::size_t(row) * std::size_t(columns_.size()) + std::size_t(column)];
    }
    quint32 cellStart(int row, int column) const {
        return column == 0 ? rowStart_[std::size_t(row)] : cellEnd(row, column - 1) & kOffset;
    }
    // Appends a row's cells to bytes_ and gives their ends; `cell(i)` gives the text of
    // cell i.
    template <typename Cell>
    std::vector<quint32> appendCells(Cell cell);
    void checkSize() const;

    QStringList columns_;
    QByteArray bytes_;
    std::vector<quint32> rowStart_;
    std::vector<quint32> cellEnd_;
    std::vector<QString> aside_;
    int rows_ = 0;
};

class Connection {
public:
    static constexpr const char* kProtocol = "MariaDB-10";
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void setHost(const QString& host) { host_ = host; }
    void setPort(int port) { port_ = port; }
    void setUser(const QString& user) { user_ = user; }
    void setPassword(const QString& password) { password_ = password; }
    void setDatabase(const QString& database) { database_ = database; }
    // A local socket instead of TCP (tests and tools only; the program uses TCP).
    void setSocket(const QString& socket) { socket_ = socket; }
    // Limits in seconds on connecting, on waiting for the server's answer and on
    // handing a statement over (0: the client library's own, the default).
    void setTimeouts(unsigned connectSeconds, unsigned readSeconds, unsigned writeSeconds) {
        connectTimeout_ = connectSeconds;
        readTimeout_ = readSeconds;
        writeTimeout_ = writeSeconds;
    }
    // Allows LOAD DATA LOCAL INFILE on the next connect (tools and benchmarks only; the
    // program never allows it). Off by default.
    void setLocalInfile(bool on) { localInfile_ = on; }
    // A statement run at every connect, reconnects included (empty: none).
    void setInitCommand(const QString& sql) { initCommand_ = sql; }
    // TLS to the server on the next connect: the connection is encrypted or refused, and
    // the server's certificate must be signed by the CA of caFile (a PEM file; empty: the
    // system's CAs) and name the host connected to. Off by default.
    void setTls(bool on, const QString& caFile = QString()) {
        tls_ = on;
        caFile_ = caFile;
    }
    bool tls() const { return tls_; }
    QString caFile() const { return caFile_; }
    // The open connection's TLS version ("TLSv1.3"); empty when it is not encrypted.
    QString tlsVersion();
    // The server's version as it gives it ("10.11.6-MariaDB-0+deb12u1"; opens first).
    QString serverVersion();
    QString host() const { return host_; }
    int port() const { return port_; }
    QString user() const { return user_; }
    QString password() const { return password_; }
    QString database() const { return database_; }
    // The server as the failures name it: "host:port", or the socket's path.
    QString serverName() const;

    void setMonitor(SqlMonitor* monitor) { monitor_ = monitor; }
    SqlMonitor* monitor() const { return monitor_; }

    bool isOpen() const { return mysql_ != nullptr; }
    void ensureOpen();  // throws SqlError
    void close();

    // When on, a connection that the server dropped (server gone or connection lost
    // during a statement) is closed at the next statement, which connects anew, so
    // that a restarted server is used again without restarting the program. The
    // statement that met the loss is never repeated. Off by default.
    void setReopenAfterLoss(bool on) { reopenAfterLoss_ = on; }
    // With reopening after a loss on, and no transaction open: asks the server whether
    // the open connection still stands (without running a statement) and closes it when
    // it does not, so that a server restarted while the program sat idle is met by the
    // next statement connecting anew rather than failing once.
    void reopenIfDropped();

    // Runs one statement (lines joined by line breaks); gives the affected rows.
    quint64 execute(const QString& sql);
    ResultSet select(const QString& sql);
    // One row of a select handed over as it arrives: its cells' Windows-1250 bytes.
    class Row {
    public:
        int columnCount() const { return n_; }
        bool isNull(int i) const { return cells_[i] == nullptr; }
        QByteArrayView bytes(int i) const {
            return cells_[i] ? QByteArrayView(cells_[i], qsizetype(lengths_[i])) : QByteArrayView();
        }
        QString value(int i) const;  // decoded; SQL NULL reads as a null QString

    private:
        friend class Connection;
        char** cells_ = nullptr;
        unsigned long* lengths_ = nullptr;
        int n_ = 0;
    };
    // Runs a select and hands each row to `each` as it arrives, keeping none of them, so
    // that a long result takes no memory of its own. Nothing else may use the connection
    // while it runs. Throws SqlError.
    void selectRows(const QString& sql, const std::function<void(const Row&)>& each);

    // A value to place between double quotes in a statement: quotes, backslashes and
    // control characters escaped, so that no value can change what a statement does.
    static QString escape(const QString& value);
    // The escaped value between double quotes.
    static QString quote(const QString& value) { return '"' + escape(value) + '"'; }

    // For the bulk import and the mailer: the raw handle (opens first).
    st_mysql* handle();
    void trace(int category, const QString& message, int errorCode = 0,
               const QString& error = QString());
    // Throws the SqlError of the handle's last error (and traces it).
    [[noreturn]] void fail(int category, const QString& message);

    // The open connection's socket descriptor; -1 when it is not open.
    int socket() const;
    // The value of AUTO_INCREMENT given to the row of the last insert (0: none).
    quint64 lastInsertId();
    // Prepares the client library once, before threads use it.
    static void initLibrary();

private:
    st_mysql* mysql_ = nullptr;
    bool lost_ = false;  // the server dropped the open connection
    bool reopenAfterLoss_ = false;
    SqlMonitor* monitor_ = nullptr;
    QString host_ = "localhost";
    int port_ = 3306;
    QString user_ = "root";
    QString password_;
    QString database_ = "hotel";
    QString socket_;
    unsigned connectTimeout_ = 0;
    unsigned readTimeout_ = 0;
    unsigned writeTimeout_ = 0;
    bool localInfile_ = false;
    QString initCommand_;
    bool tls_ = false;
    QString caFile_;
};

// A query object bound to a connection, with line-addressable SQL text, as the
// windows keep them. A select's rows are read completely when it is opened.
class Query {
public:
    explicit Query(Connection& connection) : connection_(&connection) {}
    Connection& connection() const { return *connection_; }

    const QStringList& sql() const { return sql_; }
    void setSql(const QStringList& lines);
    void clearSql();
    void addLine(const QString& line);
    // Changing a line of an open query closes it.
    void setLine(int index, const QString& line);
    QString line(int index) const { return sql_.value(index); }
    QString text() const { return sql_.join('\n'); }

    quint64 execSql();  // runs the statement
    void open();        // opens the select and reads all its rows
    void close();
    bool isOpen() const { return open_; }
    ResultSet& result() { return result_; }
    const ResultSet& result() const { return result_; }
    int recordCount() const { return open_ ? result_.rowCount() : 0; }
    QString fieldByName(int row, const QString& column) const {
        return result_.value(row, column);
    }

private:
    Connection* connection_;
    QStringList sql_;
    ResultSet result_;
    bool open_ = false;
};
