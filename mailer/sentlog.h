#pragma once
// The sent log emladr_odeslano: one row per address that the SMTP server accepted.
//
// A row travels to the database while the next message is already on its way to the
// SMTP server: record() only sends the insert, and settle() waits for the server's
// answer. The sender calls settle() before the last bytes of the next message leave
// (see PictureStream), so no message is ever completed while the record of the one
// before it is still unconfirmed: at most one accepted message at a time lacks its row.
#include <QString>

class Connection;

namespace mailer {

class SentLog {
public:
    SentLog(Connection& connection, const QString& campaign, const QString& type,
            const QString& inserted);

    // Sends the insert for one accepted address without waiting for the answer. Throws
    // SqlError when the row could not be written at all.
    void record(const QString& email);
    // Waits for the answer to the last record(); true when there is none pending or
    // the row is written. On false, error() says why and pendingAddress() is the
    // address whose row may be missing.
    bool settle();
    bool pending() const { return pending_; }
    const QString& pendingAddress() const { return pendingAddress_; }
    const QString& error() const { return error_; }

    // Creates emladr_odeslano when it is missing, with an index on the label and the
    // address, in the character set and collation of the recipient table's `email`.
    static void ensureTable(Connection& connection, const QString& recipientTable);
    static bool tableExists(Connection& connection);

private:
    QString insertStatement(const QString& email) const;
    bool writeAgain();

    Connection& connection_;
    QString campaign_;
    QString type_;
    QString inserted_;
    bool pending_ = false;
    QString pendingAddress_;
    QString error_;
};

}  // namespace mailer
