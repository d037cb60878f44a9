#pragma once
// The sent log emladr_odeslano: one row per stored address the mailer dealt with, with
// its outcome in `stav` (sent, refused, invalid, uncertain).
//
// A row travels to the database while the next message is already on its way to the
// SMTP server: record() only sends the insert, and settle() waits for the server's
// answer. The sender calls settle() before the last bytes of the next message leave
// (see PictureStream), so no message is ever completed while the record of the one
// before it is still unconfirmed: at most one accepted message at a time lacks its row.
#include <QString>
#include <vector>

class Connection;

namespace mailer {

// Values of emladr_odeslano.stav.
inline const QString kStatusSent = QStringLiteral("odeslano");
inline const QString kStatusRefused = QStringLiteral("odmitnuto");
inline const QString kStatusInvalid = QStringLiteral("neplatna");
inline const QString kStatusUncertain = QStringLiteral("nejiste");

struct SentRow {
    QString email;  // the address exactly as stored in the recipient table
    QString status;
};

class SentLog {
public:
    SentLog(Connection& connection, const QString& campaign, const QString& type,
            const QString& inserted);

    // Sends one insert of the rows (one statement: all or none) without waiting for
    // the answer; `address` names them in messages. Nothing may be pending. Throws
    // SqlError when the rows could not be written at all.
    void record(const std::vector<SentRow>& rows, const QString& address);
    // Writes the rows and waits for the answer. Throws SqlError.
    void write(const std::vector<SentRow>& rows);
    // Waits for the answer to the last record(); true when there is none pending or
    // the rows are written. On false, error() says why and pendingAddress() is the
    // address whose rows may be missing.
    bool settle();
    bool pending() const { return pending_; }
    const QString& pendingAddress() const { return pendingAddress_; }
    const QString& error() const { return error_; }

    // Creates emladr_odeslano when it is missing: the label column compares exactly
    // (binary, trailing blanks counting), the address column takes the character set
    // and collation of the recipient table's `email`, with an index on both. Adds the
    // column `stav` to a table that lacks it (earlier rows then count as sent).
    static void ensureTable(Connection& connection, const QString& recipientTable);
    static bool tableExists(Connection& connection);
    static bool hasStatusColumn(Connection& connection);
    // Writes a row under the label inside a transaction that is rolled back, so that a
    // missing right shows before anything is sent. Throws SqlError.
    void checkWritable();

private:
    QString insertStatement(const std::vector<SentRow>& rows) const;
    bool writeAgain();

    Connection& connection_;
    QString campaign_;
    QString type_;
    QString inserted_;
    bool pending_ = false;
    std::vector<SentRow> pendingRows_;
    QString pendingAddress_;
    QString error_;
};

}  // namespace mailer
