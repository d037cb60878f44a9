#include "selection.h"

#include <map>

#include "collation.h"
#include "database.h"
#include "eventlog.h"
#include "message.h"

namespace mailer {

std::vector<SentRow> rowsOf(const Recipient& r, const QString& status) {
    std::vector<SentRow> rows;
    for (const QString& s : r.stored) rows.push_back({s, status});
    return rows;
}

Selection selectRecipients(Connection& db, const MailerSettings& s, bool haveLog, bool haveStatus,
                           const QSet<QString>& suppressed, EventLog& log) {
    // No alias for the recipient table: the condition may name its columns through it.
    const QString& t = s.table;
    QString columns = t + ".email as email";
    QString from = t;
    if (haveLog) {
        // The label's rows of the sent log, once per address as the recipient table
        // compares addresses (the sent log may be of another collation or character set,
        // which the server would refuse to compare; an address that does not convert
        // matches nobody), joined by key: one pass over each table however long both are.
        // The derived table's columns bear names that no recipient table uses, so that
        // the condition's column names stay unambiguous.
        const ColumnCollation recipientEmail = ColumnCollationOf(db, t, "email");
        const ColumnCollation loggedEmail = ColumnCollationOf(db, "emladr_odeslano", "email");
        const QString keep = SurvivesConversion("email", loggedEmail, recipientEmail);
        from +=
            " left join (select " + ComparedAs("email", loggedEmail, recipientEmail) +
            " as odeslano_email, " + (haveStatus ? QString("min(stav)") : QString("'odeslano'")) +
            " as odeslano_stav from emladr_odeslano where kampan = " +
            Connection::quote(s.campaign) + (keep.isEmpty() ? QString() : " and " + keep) +
            " group by odeslano_email) as sent_log on sent_log.odeslano_email = " + t + ".email";
        columns +=
            ", sent_log.odeslano_email is not null as hotovo, sent_log.odeslano_stav as stav";
    } else {
        columns += ", 0 as hotovo, '' as stav";
    }
    // The name for the message's {jmeno}, when the table has one (the table name has
    // been checked: a name, or a quoted name, optionally with its database).
    const bool haveName = db.select("show columns from " + t + " like 'jmeno'").rowCount() > 0;
    columns += haveName ? ", " + t + ".jmeno as jmeno" : QString(", '' as jmeno");
    const ResultSet rows =
        db.select("select " + columns + " from " + from + " where (" + s.condition + ") and " + t +
                  ".email is not null and " + t + ".email <> ''");
    // One person per address without regard to letter case and surrounding blanks.
    struct Person {
        std::map<QString, int> forms;  // address without blanks -> rows
        QStringList stored;            // every stored form, exactly
        QStringList unrecorded;        // stored forms without a row under the label
        bool recorded = false;
        QString status;
        QString name;
    };
    std::map<QString, Person> people;
    for (int i = 0; i < rows.rowCount(); ++i) {
        const QString value = rows.value(i, 0);
        const QString address = value.trimmed();
        if (address.isEmpty()) continue;
        Person& p = people[address.toLower()];
        ++p.forms[address];
        if (!p.stored.contains(value)) p.stored << value;
        if (p.name.isEmpty()) p.name = rows.value(i, 3).trimmed();
        if (rows.value(i, 1).toInt() != 0) {
            p.recorded = true;
            if (p.status.isEmpty()) p.status = rows.value(i, 2);
        } else if (!p.unrecorded.contains(value)) {
            p.unrecorded << value;
        }
    }
    Selection r;
    r.matching = int(people.size());
    for (auto& [key, p] : people) {
        if (p.recorded) {
            ++r.alreadySent;
            // Sent under another form of the address: the remaining forms are recorded
            // with the same outcome, so that every form counts as done.
            for (const QString& form : p.unrecorded)
                r.completions.push_back({form, p.status.isEmpty() ? kStatusSent : p.status});
            continue;
        }
        // The form stored most often (the first of them) receives the message.
        QString chosen;
        int most = 0;
        for (const auto& [form, n] : p.forms) {
            if (n > most) {
                most = n;
                chosen = form;
            }
        }
        Recipient recipient{chosen, p.stored, p.name};
        if (suppressed.contains(key)) {
            log.write("POTLAČENO \"" + chosen + "\" je na seznamu emladr_odhlaseno, neposílá se");
            r.suppressed.push_back(std::move(recipient));
        } else if (isUsableAddress(chosen)) {
            r.recipients.push_back(std::move(recipient));
        } else {
            log.write("NEPLATNÁ ADRESA \"" + chosen + "\" se nedá poslat");
            r.invalid.push_back(std::move(recipient));
        }
    }
    return r;
}

}  // namespace mailer
