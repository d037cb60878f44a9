#include "sendsequence.h"

#include <QChar>
#include <QDateTime>

#include "campaignstatements.h"
#include "database.h"
#include "helpers.h"
#include "mailercontract.h"
#include "textcodec.h"

namespace mailing {

QStringList CampaignListStatement() {
    // Each campaign's latest time stamp (the mailer records one time stamp per campaign,
    // so that is the campaign's), grouped in the order of the sent log's key on (typ,
    // kampan, vlozeno): the server reads the list from the key, an entry per campaign,
    // however many addresses the campaigns sent.
    return {QStringLiteral("select kampan as 'označení', kampan as nazev, typ, max(vlozeno) as "
                           "vlozeno, max(vlozeno) as 'vloženo'"),
            QStringLiteral("from ") + contract::sentlog::table, QStringLiteral(" "),
            QStringLiteral("group by typ, kampan order by kampan, typ")};
}

QList<Campaign> RecordedCampaigns(Connection& well, const QString& typ) {
    Query q(well);
    q.setSql(CampaignListStatement());
    q.setLine(2, QStringLiteral("where typ = ") + Connection::quote(typ));
    q.open();
    QList<Campaign> list;
    for (int row = 0; row < q.recordCount(); ++row) {
        list.append({q.fieldByName(row, QStringLiteral("nazev")),
                     StoredTimestamp(q.fieldByName(row, QStringLiteral("vlozeno")))});
    }
    return list;
}

QString StoredTimestamp(const QString& value) {
    const QString v = value.trimmed();
    QDateTime dt = QDateTime::fromString(v.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!dt.isValid()) {
        const QDate d = QDate::fromString(v.left(10), QStringLiteral("yyyy-MM-dd"));
        if (d.isValid()) dt = QDateTime(d, QTime(0, 0));
    }
    return dt.isValid() ? dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

namespace {

// A label as compared with the earlier ones: blanks at both ends removed, small
// letters, no accents.
QString LabelKey(const QString& label) {
    QString key;
    for (QChar c : TrimBlanks(label).toLower().normalized(QString::NormalizationForm_D)) {
        if (!c.isMark()) key += c;
    }
    return key;
}

// The run's invalid addresses (recorded after the row `after`), the first of them named
// in the result, with the statement that lists them all.
void FindInvalidAddresses(Connection& well, MailerResult& result, const QString& label,
                          qlonglong after) {
    const QString where = QStringLiteral("kampan = ") + Connection::quote(label) +
                          QStringLiteral(" and stav = ") +
                          Connection::quote(contract::sentlog::invalid);
    try {
        Query q(well);
        q.setSql({QStringLiteral("select email from ") + contract::sentlog::table +
                  QStringLiteral(" where id > ") + QString::number(after) +
                  QStringLiteral(" and ") + where + QStringLiteral(" order by id limit ") +
                  QString::number(kInvalidShown)});
        q.open();
        for (int i = 0; i < q.recordCount(); ++i) {
            result.invalidAddresses << q.fieldByName(i, QStringLiteral("email"));
        }
    } catch (const std::exception&) {
        // The count alone, then (a sent log without the column stav).
        result.invalidAddresses.clear();
        return;
    }
    result.invalidStatement =
        QStringLiteral("select email from ") + contract::sentlog::table + " where " + where;
}

// The sent log's last row before the campaign run: its invalid addresses come after it.
qlonglong LastSentRow(Connection& well) {
    try {
        Query q(well);
        q.setSql({QStringLiteral("select coalesce(max(id), 0) as posledni from ") +
                  contract::sentlog::table});
        q.open();
        return q.fieldByName(0, QStringLiteral("posledni")).toLongLong();
    } catch (const std::exception&) {
        return -1;  // only the count is told then
    }
}

}  // namespace

std::optional<Campaign> SendSequence::LookAlike(const QList<Campaign>& earlier,
                                                const QString& label) {
    std::optional<Campaign> found;
    const QString key = LabelKey(label);
    for (const Campaign& c : earlier) {
        if (c.nazev == label) return std::nullopt;
        if (LabelKey(c.nazev) == key && (!found || c.vlozeno > found->vlozeno)) found = c;
    }
    return found;
}

bool SendSequence::RefusedLabel(const QString& label) {
    // A label that Windows-1250 cannot carry would reach the database with '?' in place
    // of its letters, and one with a line break would not stay on its line of the
    // settings file; either would name another campaign than the statements: refused
    // like an empty one, and so is one longer than the sent log's column takes.
    return TrimBlanks(label).isEmpty() || label.size() > 255 ||
           cp1250::firstUnrepresentable(label) >= 0 || label.contains(QLatin1Char('\n')) ||
           label.contains(QLatin1Char('\r'));
}

void SendSequence::run(const QString& typ, const MessageSettings& message, const ListFilter& filter,
                       const QString& testSuffix) {
    const bool dryRun = !testSuffix.isEmpty();
    WriteMessageSettings(typ, message, filter);

    const MailerResult control =
        window_.runMailer(ControlCommandLine(typ, message.kontrolni, testSuffix), true);
    if (!ControlSent(control)) {
        const QString text = ControlFailureText(control, MailerPath(typ));
        // A run the user stopped is no error.
        if (ControlStopped(control)) {
            window_.inform(text);
        } else {
            window_.error(text);
        }
        return;
    }
    // A control e-mail to several colleagues: the question names them all.
    QString question = QStringLiteral("Kontrolní email zkontrolován?");
    if (const QStringList addresses = contract::controlAddresses(message.kontrolni);
        addresses.size() > 1)
        question += QStringLiteral("\nOdeslán na adresy: ") + addresses.join(QStringLiteral(", "));
    if (!window_.confirm(question)) return;

    const std::optional<SequenceWindow::Label> picked = window_.pickLabel(typ);
    if (!picked) return;
    QString label = picked->nazev;
    QString vlozeno = picked->vlozeno;
    if (RefusedLabel(label)) {
        window_.inform(QStringLiteral("Chyba textu označení kampaně!"));
        return;
    }

    // A label typed a little differently from an earlier campaign's would start a
    // second campaign that mails its recipients again: the user decides.
    if (const std::optional<Campaign> earlier = LookAlike(window_.campaigns(typ), label)) {
        switch (window_.askLookAlike(
            QStringLiteral("Kampaň s podobným označením už existuje:\n") + earlier->nazev +
            QStringLiteral(" (vloženo ") + earlier->vlozeno +
            QStringLiteral(")\nZadané označení: ") + label +
            QStringLiteral("\nPokračovat v této kampani (kdo už email dostal, nedostane ho "
                           "znovu), nebo začít novou kampaň?"))) {
            case SequenceWindow::LookAlikeChoice::Resume:
                label = earlier->nazev;
                vlozeno = earlier->vlozeno;
                break;
            case SequenceWindow::LookAlikeChoice::NewCampaign:
                break;
            case SequenceWindow::LookAlikeChoice::Back:
                return;
        }
    }

    const RecipientSource source = WriteCampaign(typ, label, vlozeno);

    // The sent log may compare addresses otherwise than the recipient table.
    const SentLogAddress logAddress = ReadSentLogAddress(well_, source);
    qlonglong total = 0;
    qlonglong sent = 0;
    {
        Query q(well_);
        q.setSql(TotalStatement(source));
        q.open();
        total = q.fieldByName(0, QStringLiteral("pocet")).toLongLong();
        q.close();
        q.setSql(SentCountStatement(source, label, logAddress));
        q.open();
        sent = q.fieldByName(0, QStringLiteral("pocet")).toLongLong();
        q.close();
    }

    if (sent >= total) {
        window_.inform(QStringLiteral("Všechny emaily v kampani ") + label +
                       QStringLiteral(" odeslány: ") + QString::number(total));
        return;
    }
    if (sent > 0) {
        const QString text = QStringLiteral("Nalezeny odeslané v kampani") + QChar(13) + label +
                             QChar(13) + QStringLiteral("(odesláno: ") + QString::number(sent) +
                             QStringLiteral(", zbývá: ") + QString::number(total - sent) +
                             QStringLiteral("). Pokračovat?");
        if (!window_.confirm(text)) return;
    }

    // A dry run sends and records nothing, so it deletes nothing either. Only the working
    // table, which the next list build makes anew, gives up its rows sent under the label;
    // the imported lists are the user's own and stay whole (the mailer skips what the sent
    // log holds under the label, so nobody is mailed twice either way, and the next
    // campaign of the list under another label reaches everybody on it).
    if (!dryRun && IsWorkingTable(source.tabulka)) {
        Query q(well_);
        q.setSql(DeleteSentStatement(source, label, logAddress));
        q.execSql();
    }

    // The invalid addresses of this run are the ones recorded after the last row of now
    // (asked before the run starts: nothing is asked of the database while it runs).
    const qlonglong lastRow = dryRun ? -1 : LastSentRow(well_);
    window_.campaignStarting();
    MailerResult campaign = window_.runMailer(CampaignCommandLine(typ, testSuffix), false);
    if (campaign.file.neplatne > 0 && lastRow >= 0)
        FindInvalidAddresses(well_, campaign, label, lastRow);

    const CampaignReport report = CampaignReportFor(campaign, label, dryRun, MailerPath(typ));
    if (report.error) {
        window_.error(report.text);
    } else {
        window_.inform(report.text);
    }
    // A campaign that did not reach its end leaves the dialog open, ready to resume
    // under the same label.
    if (report.finished) window_.closeDialog();
}

}  // namespace mailing
