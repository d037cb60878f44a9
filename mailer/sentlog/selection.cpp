#include "selection.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cstring>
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

// The people of the selected rows, grouped by their key (the address without
// surrounding blanks, in lower case) as the rows arrive. Most people have one row: they
// take a few bytes each, their texts in one array; the few with several rows (forms that
// differ in letter case or blanks, or an address stored twice) get a record of their own.
class People {
public:
    struct Person {
        QString key;
        QString chosen;          // the form stored most often (the first of them)
        QStringList stored;      // every stored form, exactly
        QStringList unrecorded;  // stored forms without a row under the label
        bool recorded = false;
        QString status;
        QString name;
    };

    size_t size() const { return entries_.size(); }

    void add(const QString& value, bool recorded, const QString& status, const QString& name) {
        const QString address = value.trimmed();
        if (address.isEmpty()) return;
        const QString key = address.toLower();
        const QString trimmedName = name.trimmed();
        const quint32 index = find(key);
        if (index == kNone) {
            Entry e;
            e.value = store(value);
            // The key is kept only where it differs from the stored form (most addresses
            // are stored in lower case, without blanks).
            if (key != value) e.key = store(key);
            e.name = store(trimmedName);
            e.recorded = recorded;
            if (recorded) e.status = statusIndex(status);
            insert(key, quint32(entries_.size()));
            entries_.push_back(e);
            return;
        }
        Entry& e = entries_[index];
        if (e.multi == kNone) {
            // A second row: the person gets a record of its own, with the first row's
            // values as they were taken.
            Multi m;
            const QString first = text(e.value);
            ++m.forms[first.trimmed()];
            m.stored << first;
            if (!e.recorded) m.unrecorded << first;
            e.multi = quint32(multis_.size());
            multis_.push_back(std::move(m));
        }
        Multi& m = multis_[e.multi];
        ++m.forms[address];
        if (!m.stored.contains(value)) m.stored << value;
        if (e.name.length == 0 && !trimmedName.isEmpty()) e.name = store(trimmedName);
        if (recorded) {
            if (!e.recorded) e.status = statusIndex(status);
            e.recorded = true;
        } else if (!m.unrecorded.contains(value)) {
            m.unrecorded << value;
        }
    }

    // The recipient of a person who is to be mailed.
    Recipient recipient(quint32 i) const {
        const Person p = person(i);
        return {p.chosen, p.stored, p.name};
    }

    Person person(quint32 i) const {
        const Entry& e = entries_[i];
        Person p;
        const QString value = text(e.value);
        p.key = keyText(e);
        p.recorded = e.recorded;
        p.status = e.recorded ? statuses_[e.status] : QString();
        p.name = text(e.name);
        if (e.multi == kNone) {
            p.chosen = value.trimmed();
            p.stored = {value};
            if (!e.recorded) p.unrecorded = {value};
            return p;
        }
        const Multi& m = multis_[e.multi];
        int most = 0;
        for (const auto& [form, n] : m.forms) {
            if (n > most) {
                most = n;
                p.chosen = form;
            }
        }
        p.stored = m.stored;
        p.unrecorded = m.unrecorded;
        return p;
    }

    // The people in the order of their keys.
    std::vector<quint32> inKeyOrder() const {
        std::vector<quint32> order(entries_.size());
        for (quint32 i = 0; i < order.size(); ++i) order[i] = i;
        const auto keyOf = [this](quint32 i) {
            const Entry& e = entries_[i];
            const Text& t = e.key.length ? e.key : e.value;
            return QByteArrayView(texts_.constData() + t.offset, qsizetype(t.length));
        };
        std::sort(order.begin(), order.end(),
                  [&](quint32 a, quint32 b) { return keyOf(a) < keyOf(b); });
        return order;
    }

private:
    static constexpr quint32 kNone = 0xffffffffu;
    struct Text {
        quint32 offset = 0;
        quint32 length = 0;
    };
    struct Entry {
        Text value;  // the first stored form, exactly
        Text key;    // the key, when it differs from the value (else empty)
        Text name;
        quint32 multi = kNone;
        quint16 status = 0;
        bool recorded = false;
    };
    struct Multi {
        std::map<QString, int> forms;  // address without blanks -> rows
        QStringList stored;
        QStringList unrecorded;
    };

    Text store(const QString& s) {
        const QByteArray utf8 = s.toUtf8();
        const Text t{quint32(texts_.size()), quint32(utf8.size())};
        texts_ += utf8;
        return t;
    }
    QString text(const Text& t) const {
        return QString::fromUtf8(texts_.constData() + t.offset, qsizetype(t.length));
    }
    QString keyText(const Entry& e) const { return text(e.key.length ? e.key : e.value); }
    quint16 statusIndex(const QString& status) {
        const qsizetype i = statuses_.indexOf(status);
        if (i >= 0) return quint16(i);
        statuses_ << status;
        return quint16(statuses_.size() - 1);
    }

    // An open hash table of people's indices, found by their key.
    quint32 find(const QString& key) const {
        if (slots_.empty()) return kNone;
        const size_t mask = slots_.size() - 1;
        for (size_t i = qHash(key) & mask;; i = (i + 1) & mask) {
            const quint32 s = slots_[i];
            if (s == kNone) return kNone;
            if (keyText(entries_[s]) == key) return s;
        }
    }
    void insert(const QString& key, quint32 index) {
        if ((entries_.size() + 1) * 2 > slots_.size()) grow();
        const size_t mask = slots_.size() - 1;
        size_t i = qHash(key) & mask;
        while (slots_[i] != kNone) i = (i + 1) & mask;
        slots_[i] = index;
    }
    void grow() {
        std::vector<quint32> old(std::max<size_t>(64, slots_.size() * 2), kNone);
        old.swap(slots_);
        const size_t mask = slots_.size() - 1;
        for (const quint32 s : old) {
            if (s == kNone) continue;
            size_t i = qHash(keyText(entries_[s])) & mask;
            while (slots_[i] != kNone) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }

    QByteArray texts_;
    std::vector<Entry> entries_;
    std::vector<Multi> multis_;
    std::vector<quint32> slots_;
    QStringList statuses_;
};

RecipientList::RecipientList(std::shared_ptr<const People> people, std::vector<quint32> chosen)
    : people_(std::move(people)), chosen_(std::move(chosen)) {}

Recipient RecipientList::at(size_t i) const {
    if (i < own_.size()) return own_[i];
    return people_->recipient(chosen_[i - own_.size()]);
}

std::vector<Recipient> controlGuests(Connection& db, const MailerSettings& s, int count) {
    std::vector<Recipient> guests;
    if (count <= 0 || s.table.isEmpty() || s.condition.isEmpty() || !isTableName(s.table))
        return guests;
    const QString& t = s.table;
    const bool haveName = db.select("show columns from " + t + " like 'jmeno'").rowCount() > 0;
    // A few rows more than asked for, as some may share an address or lack a name; no
    // order, so that the server stops reading at the limit however long the list is.
    const ResultSet rows = db.select(
        "select " + t + ".email, " + (haveName ? t + ".jmeno" : QString("''")) + " from " + t +
        " where (" + s.condition + ") and " + t + ".email is not null and " + t +
        ".email <> '' limit " + QString::number(std::max(50, count * 10)));
    std::vector<Recipient> named;
    std::vector<Recipient> unnamed;
    QSet<QString> seen;
    for (int i = 0; i < rows.rowCount(); ++i) {
        const QString address = rows.value(i, 0).trimmed();
        if (!isUsableAddress(address) || seen.contains(address.toLower())) continue;
        seen.insert(address.toLower());
        const QString name = rows.value(i, 1).trimmed();
        (name.isEmpty() ? unnamed : named).push_back({address, {}, name});
    }
    for (std::vector<Recipient>* part : {&named, &unnamed})
        for (Recipient& r : *part)
            if (int(guests.size()) < count) guests.push_back(std::move(r));
    return guests;
}

Selection selectRecipients(Connection& db, const MailerSettings& s,
                           const sentlogschema::SentLogShape& sentLog,
                           const QSet<QString>& suppressed, EventLog& log) {
    // No alias for the recipient table: the condition may name its columns through it.
    const QString& t = s.table;
    QString columns = t + ".email as email";
    QString from = t;
    const ColumnCollation recipientEmail = ColumnCollationOf(db, t, "email");
    // An address with a character that cp1250 lacks arrives as another address ("?" in
    // its place): such rows are left out, counted and named in the log.
    const QString fits =
        SurvivesConversion(t + ".email", recipientEmail, ColumnCollation{"cp1250", "cp1250_bin"});
    if (sentLog.exists) {
        // The label's rows of the sent log, once per address as the recipient table
        // compares addresses (the sent log may be of another collation or character set,
        // which the server would refuse to compare; an address that does not convert
        // matches nobody), joined by key: one pass over each table however long both are.
        // The derived table's columns bear names that no recipient table uses, so that
        // the condition's column names stay unambiguous.
        const ColumnCollation loggedEmail =
            ColumnCollationOf(db, contract::sentlog::table, contract::sentlog::email);
        const QString keep = SurvivesConversion("email", loggedEmail, recipientEmail);
        from +=
            " left join (select " + ComparedAs("email", loggedEmail, recipientEmail) +
            " as odeslano_email, " + (sentLog.hasStatus ? QString("min(stav)") : QString("'odeslano'")) +
            " as odeslano_stav from " + contract::sentlog::table +
            " where kampan = " + Connection::quote(s.campaign) +
            (keep.isEmpty() ? QString() : " and " + keep) +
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
    // One person per address without regard to letter case and surrounding blanks: the
    // rows are grouped as they arrive.
    const QString matches =
        "(" + s.condition + ") and " + t + ".email is not null and " + t + ".email <> ''";
    Selection r;
    if (!fits.isEmpty()) {
        const ResultSet lost = db.select("select count(*), min(" + t + ".email) from " + t +
                                         " where " + matches + " and not (" + fits + ")");
        r.unconvertible = lost.rowCount() > 0 ? lost.value(0, 0).toInt() : 0;
        if (r.unconvertible > 0)
            log.write(QString::fromUtf8("NEPŘENOSITELNÁ ADRESA: %1 řádků tabulky %2 má adresu se "
                                        "znaky, které kódování cp1250 nezná (např. \"%3\"); "
                                        "neposílají se a nezapisují, opravte je v tabulce")
                          .arg(r.unconvertible)
                          .arg(t, lost.value(0, 1)));
    }
    auto shared = std::make_shared<People>();
    People& people = *shared;
    db.selectRows("select " + columns + " from " + from + " where " + matches +
                      (fits.isEmpty() ? QString() : " and " + fits),
                  [&people](const Connection::Row& row) {
                      people.add(row.value(0), row.bytes(1) != "0" && !row.isNull(1), row.value(2),
                                 row.value(3));
                  });
    r.matching = int(people.size());
    std::vector<quint32> chosen;
    for (const quint32 i : people.inKeyOrder()) {
        const People::Person p = people.person(i);
        if (p.recorded) {
            ++r.alreadySent;
            // Sent under another form of the address: the remaining forms are recorded
            // with the same outcome, so that every form counts as done.
            for (const QString& form : p.unrecorded)
                r.completions.push_back({form, p.status.isEmpty() ? kStatusSent : p.status});
            continue;
        }
        if (suppressed.contains(p.key)) {
            log.write("POTLAČENO \"" + p.chosen + "\" je na seznamu emladr_odhlaseno, neposílá se");
            r.suppressed.push_back({p.chosen, p.stored, p.name});
        } else if (isUsableAddress(p.chosen)) {
            chosen.push_back(i);
        } else {
            log.write("NEPLATNÁ ADRESA \"" + p.chosen + "\" se nedá poslat");
            r.invalid.push_back({p.chosen, p.stored, p.name});
        }
    }
    r.recipients = RecipientList(std::move(shared), std::move(chosen));
    return r;
}

}  // namespace mailer
