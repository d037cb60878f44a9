/*
 * The database layer. SqlError sorts MariaDB error codes into kinds. ResultSet keeps every cell's
 * Windows-1250 bytes in one array, and end offsets carry the NULL and aside flags. Each statement
 * method of Connection first calls ensureOpen, which connects lazily. It then sends the statement
 * in Windows-1250. On failure, fail() traces the error to the monitor, marks server-gone codes as
 * a loss and throws. Query holds SQL by lines together with an opened ResultSet, and every change
 * to the text closes the query first.
 */
#include "database.h"

#include <mysql.h>

#include <QFile>
#include <cstring>
#include <utility>

#include "monitor.h"
#include "textcodec.h"

SqlError::SqlError(int code, const QString& text)
    : SqlError(code, text, QStringLiteral("SQL Error: %1").arg(text)) {}

SqlError::SqlError(int code, const QString& text, const QString& message)
    : Failure(message), code_(code), text_(text) {}

// The code 0 makes kind() give CannotConnect.
SqlError SqlError::cannotConnect() {
    return SqlError(0, QString(), QStringLiteral("Cannot connect to SQL server"));
}

SqlError::Kind SqlError::kind() const {
    using namespace sqlerror;
    switch (code_) {
        case 0:  // the client library gave no code
        case ER_CON_COUNT_ERROR:
        case ER_DBACCESS_DENIED_ERROR:  // at connect
        case ER_ACCESS_DENIED_ERROR:
        case ER_BAD_DB_ERROR:
        case ER_HOST_IS_BLOCKED:
        case ER_HOST_NOT_PRIVILEGED:
        case ER_TOO_MANY_USER_CONNECTIONS:
        case ER_ACCESS_DENIED_NO_PASSWORD_ERROR:
        case CR_CONNECTION_ERROR:
        case CR_CONN_HOST_ERROR:
        case CR_UNKNOWN_HOST:
        case CR_SSL_CONNECTION_ERROR:
        case CR_AUTH_PLUGIN_CANNOT_LOAD:
            return Kind::CannotConnect;
        case CR_SERVER_GONE_ERROR:
        case CR_SERVER_LOST:
        case CR_SERVER_LOST_EXTENDED:
            return Kind::ConnectionLost;
        case ER_TABLEACCESS_DENIED_ERROR:
        case ER_COLUMNACCESS_DENIED_ERROR:
        case ER_SPECIFIC_ACCESS_DENIED_ERROR:
        case ER_PROCACCESS_DENIED_ERROR:
            return Kind::AccessDenied;
        case ER_UNKNOWN_TABLE:
        case ER_NO_SUCH_TABLE:
            return Kind::UnknownObject;
        case ER_LOCK_WAIT_TIMEOUT:
        case ER_LOCK_DEADLOCK:
            return Kind::LockWait;
        case ER_DUP_ENTRY:
            return Kind::Duplicate;
        case ER_NON_UNIQ_ERROR:
        case ER_BAD_FIELD_ERROR:
        case ER_PARSE_ERROR:
        case ER_INVALID_GROUP_FUNC_USE:
        case ER_CANT_AGGREGATE_2COLLATIONS:
        case ER_CANT_AGGREGATE_3COLLATIONS:
        case ER_CANT_AGGREGATE_NCOLLATIONS:
            return Kind::Statement;
        default:
            // Any other code from 2000 to 2999, the client library's range like the CR_ names,
            // counts as a failed connection. So 2004 gives CannotConnect, while an unlisted server
            // code such as 1048 gives Other.
            return code_ >= 2000 && code_ < 3000 ? Kind::CannotConnect : Kind::Other;
    }
}

int ResultSet::columnIndex(const QString& name) const {
    // A linear search that ignores case; when names repeat, the first column wins.
    for (int i = 0; i < columns_.size(); ++i) {
        if (columns_[i].compare(name, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

QString ResultSet::value(int row, int column) const {
    const quint32 end = cellEnd(row, column);
    if (end & kNull) return QString();
    const quint32 start = cellStart(row, column);
    const char* data = bytes_.constData() + start;
    // A cell kept aside holds only a four-byte index into aside_, copied out with memcpy because
    // the bytes need not be aligned.
    if (end & kAside) {
        quint32 index = 0;
        std::memcpy(&index, data, sizeof index);
        return aside_[index];
    }
    // Masking with kOffset drops the flag bits, so that the length is end minus start in bytes.
    return cp1250::decode(QByteArrayView(data, qsizetype((end & kOffset) - start)));
}

QString ResultSet::value(int row, const QString& column) const {
    const int c = columnIndex(column);
    if (c < 0) throw Failure(QStringLiteral("Field '%1' not found").arg(column));
    return value(row, c);
}

void ResultSet::checkSize() const {
    // Ends must fit in the 30 offset bits, which is about 1 GiB of cell bytes; beyond that the
    // flags would be overwritten, so the code throws instead.
    if (quint64(bytes_.size()) > kOffset) {
        throw SqlError(0, QStringLiteral("Výsledek dotazu je příliš velký"));
    }
}

template <typename Cell>
std::vector<quint32> ResultSet::appendCells(Cell cell) {
    // The row is put together apart: its cells may come from bytes_ itself.
    const std::size_t n = std::size_t(columns_.size());
    const quint32 base = quint32(bytes_.size());
    // If bytes were appended to bytes_ while pointers into it were being read, bytes_ could
    // reallocate under them. Building the row in a separate buffer avoids that.
    QByteArray row;
    std::vector<quint32> ends(n);
    for (std::size_t i = 0; i < n; ++i) {
        quint32 flags = 0;
        if (const auto kept = cell(int(i)); kept.second) {
            // An unchanged cell: its bytes and flags as they are.
            const int r = kept.second - 1;
            const quint32 start = cellStart(r, int(i));
            const quint32 end = cellEnd(r, int(i));
            row.append(bytes_.constData() + start, qsizetype((end & kOffset) - start));
            // Copying the flags keeps a NULL cell NULL. It also keeps an aside cell pointing at
            // the same aside_ entry, because its index bytes are copied too.
            flags = end & ~kOffset;
        } else if (const QString& text = kept.first; text.isNull()) {
            flags = kNull;
        } else if (const QByteArray b = cp1250::encode(text); cp1250::decode(b) == text) {
            row += b;
        } else {
            const auto index = quint32(aside_.size());
            aside_.push_back(text);
            row.append(reinterpret_cast<const char*>(&index), sizeof index);
            flags = kAside;
        }
        // Example: with base 100, a first cell "ab" ends at 102. A NULL second cell adds no bytes
        // and ends at 102|kNull, so the third cell starts at 102.
        ends[i] = flags | quint32(base + quint32(row.size()));
    }
    bytes_ += row;
    checkSize();
    return ends;
}

void ResultSet::setValue(int row, int column, const QString& v) {
    // The row is written anew at the end; its old bytes stay unused.
    const quint32 start = quint32(bytes_.size());
    const std::vector<quint32> ends = appendCells([&](int c) {
        // Passing row+1 makes appendCells copy every other cell from the old row (r = row). Only
        // the given column takes v.
        return c == column ? std::pair<QString, int>(v, 0) : std::pair<QString, int>({}, row + 1);
    });
    rowStart_[std::size_t(row)] = start;
    // The row's slice of cellEnd_ is overwritten in place. Each call adds a full row to bytes_,
    // which is never shrunk.
    std::copy(ends.begin(), ends.end(),
              cellEnd_.begin() + std::ptrdiff_t(std::size_t(row) * ends.size()));
}

void ResultSet::appendRow(const QStringList& values) { insertRow(rows_, values); }

void ResultSet::insertRow(int row, const QStringList& values) {
    const quint32 start = quint32(bytes_.size());
    // values.value(c) gives a null QString past the end of the list, so missing trailing values
    // become NULL cells. row must lie in 0..rowCount(), and later rows shift down by one.
    const std::vector<quint32> ends =
        appendCells([&](int c) { return std::pair<QString, int>(values.value(c), 0); });
    rowStart_.insert(rowStart_.begin() + row, start);
    cellEnd_.insert(cellEnd_.begin() + std::ptrdiff_t(std::size_t(row) * ends.size()), ends.begin(),
                    ends.end());
    ++rows_;
}

void ResultSet::removeRow(int row) {
    const std::size_t n = std::size_t(columns_.size());
    // Only the bookkeeping entries are removed; the row's bytes stay in bytes_.
    rowStart_.erase(rowStart_.begin() + row);
    auto first = cellEnd_.begin() + std::ptrdiff_t(std::size_t(row) * n);
    cellEnd_.erase(first, first + std::ptrdiff_t(n));
    --rows_;
}

std::size_t ResultSet::heldBytes() const {
    std::size_t held = std::size_t(bytes_.capacity()) +
                       (rowStart_.capacity() + cellEnd_.capacity()) * sizeof(quint32);
    // Text kept aside counts its QString object plus two bytes per UTF-16 unit of capacity.
    for (const QString& s : aside_) held += sizeof(QString) + std::size_t(s.capacity()) * 2;
    return held;
}

Connection::Connection() = default;

Connection::~Connection() { close(); }

void Connection::trace(int category, const QString& message, int errorCode, const QString& error) {
    if (monitor_) {
        monitor_->record(TraceCategory(category), QString::fromLatin1(kProtocol), message, errorCode,
                         error);
    }
}

void Connection::fail(int category, const QString& message) {
    // The code and text must be read before anything else uses the handle. Server-gone codes set
    // lost_, so that ensureOpen, with reopening on, closes and reconnects at the next statement.
    const int code = int(mysql_errno(mysql_));
    const QString text = cp1250::decode(mysql_error(mysql_));
    if (code == sqlerror::CR_SERVER_GONE_ERROR || code == sqlerror::CR_SERVER_LOST ||
        code == sqlerror::CR_SERVER_LOST_EXTENDED) {
        lost_ = true;
    }
    trace(category, message, code, text);
    throw SqlError(code, text).at(serverName());
}

QString Connection::serverName() const {
    if (!socket_.isEmpty()) return socket_;
    return host_ + u':' + QString::number(port_ == 0 ? 3306 : port_);
}

void Connection::ensureOpen() {
    // A lost connection is dropped only when reopenAfterLoss_ is set; otherwise the dead handle
    // stays and later statements fail on it.
    if (mysql_ && lost_ && reopenAfterLoss_) close();
    if (mysql_) return;
    MYSQL* m = mysql_init(nullptr);
    if (!m) throw SqlError::cannotConnect().at(serverName());
    // Set before connecting, so that the handshake itself uses Windows-1250.
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "cp1250");
    // A connect timeout of 0 becomes 10 seconds here; 0 read or write timeouts leave the library's
    // defaults.
    unsigned int timeout = connectTimeout_ ? connectTimeout_ : 10;
    mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    if (readTimeout_) mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &readTimeout_);
    if (writeTimeout_) mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout_);
    if (localInfile_) {
        const unsigned int on = 1;
        mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &on);
    }
    const QByteArray init = cp1250::encode(initCommand_);
    if (!init.isEmpty()) mysql_optionsv(m, MYSQL_INIT_COMMAND, init.constData());
    const QByteArray ca = QFile::encodeName(caFile_);
    if (tls_) {
        // Encrypted or not at all, to the server the certificate names only.
        const my_bool on = 1;
        mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &on);
        mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
        if (!ca.isEmpty()) mysql_optionsv(m, MYSQL_OPT_SSL_CA, ca.constData());
    }
    const QByteArray host = cp1250::encode(host_);
    const QByteArray user = cp1250::encode(user_);
    const QByteArray password = cp1250::encode(password_);
    const QByteArray database = cp1250::encode(database_);
    const QByteArray socket = QFile::encodeName(socket_);
    const unsigned int port = port_ == 0 ? 3306u : unsigned(port_);
    const QString what = QStringLiteral("Connect to %1:%2 as %3, database %4%5")
                             .arg(socket_.isEmpty() ? host_ : socket_)
                             .arg(port)
                             .arg(user_, database_,
                                  tls_ ? QStringLiteral(", TLS") : QString());
    // The trace text built just above names the host, port, user and database, but never the
    // password.
    if (!mysql_real_connect(m, host.constData(), user.constData(), password.constData(),
                            database.constData(), port,
                            socket_.isEmpty() ? nullptr : socket.constData(), 0)) {
        const int code = int(mysql_errno(m));
        const QString text = cp1250::decode(mysql_error(m));
        // The failed handle is closed and mysql_ stays null, so the next statement tries to
        // connect again.
        mysql_close(m);
        trace(int(TraceCategory::Connect), what, code, text);
        if (code == 0) throw SqlError::cannotConnect().at(serverName());
        throw SqlError(code, text).at(serverName());
    }
    // If the server settled on another character set, it is switched to Windows-1250, since all
    // encoding here assumes it.
    if (QByteArray(mysql_character_set_name(m)) != "cp1250") mysql_set_character_set(m, "cp1250");
    mysql_ = m;
    trace(int(TraceCategory::Connect), what);
}

QString Connection::tlsVersion() {
    ensureOpen();
    const char* version = nullptr;
    // A connection without a cipher is not encrypted, so an empty string is returned.
    if (!mysql_get_ssl_cipher(mysql_)) return {};
    if (mariadb_get_infov(mysql_, MARIADB_CONNECTION_TLS_VERSION, &version) != 0 || !version)
        return {};
    return QString::fromLatin1(version);
}

QString Connection::serverVersion() {
    ensureOpen();
    return QString::fromLatin1(mysql_get_server_info(mysql_));
}

void Connection::reopenIfDropped() {
    // Inside an open transaction nothing is pinged or closed. Reconnecting would leave that
    // transaction behind.
    if (!mysql_ || !reopenAfterLoss_ || (mysql_->server_status & SERVER_STATUS_IN_TRANS)) return;
    if (mysql_ping(mysql_) == 0) return;
    trace(int(TraceCategory::Other), QStringLiteral("Ping"), int(mysql_errno(mysql_)),
          cp1250::decode(mysql_error(mysql_)));
    close();
}

void Connection::close() {
    if (!mysql_) return;
    mysql_close(mysql_);
    mysql_ = nullptr;
    // Resetting lost_ lets the next connection start clean.
    lost_ = false;
    trace(int(TraceCategory::Disconnect), QStringLiteral("Disconnect"));
}

st_mysql* Connection::handle() {
    ensureOpen();
    return mysql_;
}

namespace {
struct ResultDeleter {
    // The unique_ptr frees the result on every path, including the throws from fail().
    void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
using ResultPtr = std::unique_ptr<MYSQL_RES, ResultDeleter>;
}  // namespace

quint64 Connection::execute(const QString& sql) {
    ensureOpen();
    const QByteArray bytes = cp1250::encode(sql);
    if (mysql_real_query(mysql_, bytes.constData(), (unsigned long)bytes.size()) != 0) {
        fail(int(TraceCategory::Execute), sql);
    }
    // Affected rows are read before the result is stored. If the statement did give rows, they are
    // discarded and 0 is returned.
    quint64 affected = mysql_affected_rows(mysql_);
    // A statement that gives rows anyway: read and drop them.
    ResultPtr result(mysql_store_result(mysql_));
    // No result although the statement has columns means reading the rows failed.
    if (!result && mysql_field_count(mysql_) != 0) fail(int(TraceCategory::Execute), sql);
    trace(int(TraceCategory::Execute), sql);
    return result ? 0 : affected;
}

ResultSet Connection::select(const QString& sql) {
    ensureOpen();
    const QByteArray bytes = cp1250::encode(sql);
    if (mysql_real_query(mysql_, bytes.constData(), (unsigned long)bytes.size()) != 0) {
        fail(int(TraceCategory::Execute), sql);
    }
    // The rows are read one by one as they arrive, straight into the result's bytes,
    // without the client library holding the whole result as well.
    ResultPtr result(mysql_use_result(mysql_));
    if (!result && mysql_field_count(mysql_) != 0) fail(int(TraceCategory::Execute), sql);
    ResultSet rs;
    if (!result) {
        trace(int(TraceCategory::Execute), sql);
        return rs;
    }
    const unsigned int n = mysql_num_fields(result.get());
    MYSQL_FIELD* fields = mysql_fetch_fields(result.get());
    for (unsigned int i = 0; i < n; ++i) {
        rs.columns_ << cp1250::decode(QByteArrayView(fields[i].name, fields[i].name_length));
    }
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
        unsigned long* lengths = mysql_fetch_lengths(result.get());
        rs.rowStart_.push_back(quint32(rs.bytes_.size()));
        for (unsigned int i = 0; i < n; ++i) {
            if (row[i]) rs.bytes_.append(row[i], qsizetype(lengths[i]));
            // A NULL cell adds no bytes, so its end equals its start, with kNull set.
            rs.cellEnd_.push_back(quint32(rs.bytes_.size()) | (row[i] ? 0 : ResultSet::kNull));
        }
        // Checked after each row, so an oversized result stops while it is still arriving.
        rs.checkSize();
        ++rs.rows_;
    }
    // fetch_row returns null both at the end and on an error, so the error number tells the two
    // apart.
    if (mysql_errno(mysql_) != 0) fail(int(TraceCategory::Execute), sql);
    trace(int(TraceCategory::Execute), sql);
    return rs;
}

QString Connection::Row::value(int i) const {
    if (!cells_[i]) return QString();
    return cp1250::decode(QByteArrayView(cells_[i], qsizetype(lengths_[i])));
}

void Connection::selectRows(const QString& sql, const std::function<void(const Row&)>& each) {
    ensureOpen();
    const QByteArray bytes = cp1250::encode(sql);
    if (mysql_real_query(mysql_, bytes.constData(), (unsigned long)bytes.size()) != 0) {
        fail(int(TraceCategory::Execute), sql);
    }
    ResultPtr result(mysql_use_result(mysql_));
    if (!result && mysql_field_count(mysql_) != 0) fail(int(TraceCategory::Execute), sql);
    if (result) {
        Row row;
        row.n_ = int(mysql_num_fields(result.get()));
        while (MYSQL_ROW cells = mysql_fetch_row(result.get())) {
            // cells and lengths point into the library's buffers, which the next fetch replaces.
            // `each` must copy whatever it keeps.
            row.cells_ = cells;
            row.lengths_ = mysql_fetch_lengths(result.get());
            each(row);
        }
        if (mysql_errno(mysql_) != 0) fail(int(TraceCategory::Execute), sql);
    }
    trace(int(TraceCategory::Execute), sql);
}

QString Connection::escape(const QString& value) {
    QString out;
    out.reserve(value.size() + 8);
    for (QChar c : value) {
        // Example: O'Neil becomes O\'Neil and a line break becomes \n. All other characters pass
        // through unchanged.
        switch (c.unicode()) {
            case 0:
                out += QLatin1String("\\0");
                break;
            case '\n':
                out += QLatin1String("\\n");
                break;
            case '\r':
                out += QLatin1String("\\r");
                break;
            case 0x1a:
                out += QLatin1String("\\Z");
                break;
            case '\\':
            case '\'':
            case '"':
                out += u'\\';
                out += c;
                break;
            default:
                out += c;
        }
    }
    return out;
}

void Query::setSql(const QStringList& lines) {
    close();
    sql_ = lines;
}

void Query::clearSql() {
    close();
    sql_.clear();
}

void Query::addLine(const QString& line) {
    close();
    sql_.append(line);
}

void Query::setLine(int index, const QString& line) {
    close();
    while (sql_.size() <= index) sql_.append(QString());
    sql_[index] = line;
}

quint64 Query::execSql() { return connection_->execute(text()); }

void Query::open() {
    // If select throws, open_ stays false and the previous result is already gone.
    close();
    result_ = connection_->select(text());
    open_ = true;
}

void Query::close() {
    if (!open_) return;
    open_ = false;
    // Replacing result_ releases the memory of the rows.
    result_ = ResultSet();
}

int Connection::socket() const {
    return mysql_ ? int(mysql_get_socket(mysql_)) : -1;
}

quint64 Connection::lastInsertId() {
    // handle() may connect first. The ID is the one given on this connection.
    return quint64(mysql_insert_id(handle()));
}

void Connection::initLibrary() {
    // Must run once before any thread uses the library.
    mysql_library_init(0, nullptr, nullptr);
}
