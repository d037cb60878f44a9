#pragma once
// The recipients of a campaign run: the rows of the recipient table that the condition
// selects, one person per address without regard to letter case and surrounding blanks,
// with what the sent log already holds for them under the label.
//
// The rows are read as they arrive and the people kept compactly (their texts in one
// array), so that a list of 150,000 guests takes a few megabytes.
#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "mailersettings.h"
#include "sentlog.h"
#include "sentlogschema.h"

class Connection;

namespace mailer {

class EventLog;

// One recipient: one person, whose address may be stored in several forms that differ
// only in letter case or surrounding blanks. One message goes to `address`; every
// stored form is recorded.
struct Recipient {
    QString address;     // the address the message goes to (no surrounding blanks)
    QStringList stored;  // every form as stored in the recipient table, exactly
    QString name;        // jmeno of the row, when the table has it
    // A control e-mail: the address of the guest of the list whose fields (with `name`)
    // fill it; empty: the recipient's own.
    QString guest;
};

// The rows that record every stored form of the recipient with the status.
std::vector<SentRow> rowsOf(const Recipient& r, const QString& status);

class People;

// The recipients of a run: people of the selection (kept compactly, see People) and any
// given one by one (the control address).
class RecipientList {
public:
    RecipientList() = default;
    RecipientList(std::shared_ptr<const People> people, std::vector<quint32> chosen);
    void append(const Recipient& r) { own_.push_back(r); }
    size_t size() const { return own_.size() + chosen_.size(); }
    bool empty() const { return size() == 0; }
    Recipient at(size_t i) const;

private:
    std::vector<Recipient> own_;
    std::shared_ptr<const People> people_;
    std::vector<quint32> chosen_;
};

struct Selection {
    RecipientList recipients;           // to send to
    std::vector<Recipient> invalid;     // can never be sent
    std::vector<Recipient> suppressed;  // on the suppression list: never sent
    std::vector<SentRow> completions;   // further forms of people already recorded
    // Rows whose address the connection's character set (cp1250) cannot carry: read, it
    // would be another address. Neither sent nor recorded (a record would not be theirs).
    int unconvertible = 0;
    int matching = 0;     // people (not rows) that match the condition
    int alreadySent = 0;  // of those, recorded under the label already
};

// Guests of the list (Data/Tabulka, Data/Podminka) whose fields fill the control e-mails:
// up to `count` different people with a usable address, those with a name first (their
// greeting shows the most), as `address` and `name`; none when the list is not given.
// Throws SqlError.
std::vector<Recipient> controlGuests(Connection& db, const MailerSettings& s, int count);

// Selects the recipients, with what the sent log holds for them as far as there is one
// (`sentLog`). Throws SqlError.
Selection selectRecipients(Connection& db, const MailerSettings& s,
                           const sentlogschema::SentLogShape& sentLog,
                           const QSet<QString>& suppressed, EventLog& log);

}  // namespace mailer
