#include "sendsequence.h"

#include <QChar>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include "attachments.h"
#include "campaignstatements.h"
#include "campaigntexts.h"
#include "database.h"
#include "helpers.h"
#include "listtypes.h"
#include "mailercontract.h"
#include "previewmessage.h"
#include "templatefiles.h"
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

// Whether the sent log records each address's status (a sent log of an older mailer
// holds sent addresses only).
bool SentLogHasStatus(Connection& well) {
    Query q(well);
    q.setSql({QStringLiteral("select count(*) as pocet from information_schema.columns where "
                             "table_schema = database() and table_name = ") +
              Connection::quote(contract::sentlog::table) + QStringLiteral(" and column_name = ") +
              Connection::quote(contract::sentlog::stav)});
    q.open();
    return q.fieldByName(0, QStringLiteral("pocet")).toLongLong() > 0;
}

// The selected addresses recorded under the label that were sent (status odeslano), as the
// result file's Odeslano counts them; the others the label recorded (refused, invalid,
// uncertain, suppressed) are dealt with but were not sent.
qlonglong SentMessages(Connection& well, const RecipientSource& source, const QString& label,
                       const SentLogAddress& address, bool hasStatus) {
    QStringList sql = SentCountStatement(source, label, address);
    if (hasStatus) {
        // Inside the sub-select of the label's rows, which the last line closes.
        QString& last = sql.last();
        last.insert(last.size() - 1, QStringLiteral(" and ") + contract::sentlog::stav +
                                         QStringLiteral(" = ") +
                                         Connection::quote(contract::sentlog::sent));
    }
    Query q(well);
    q.setSql(sql);
    q.open();
    return q.fieldByName(0, QStringLiteral("pocet")).toLongLong();
}

// The messages sent under the label in all its runs, as the question before the next run
// counts them, under the run's own count when the two differ (an earlier run of the
// campaign sent some of them, and an imported list keeps their rows); the box stays as it
// is when the database cannot tell.
void AddCampaignSent(Connection& well, CampaignReport& report, const MailerResult& run,
                     const RecipientSource& source, const QString& label,
                     const SentLogAddress& address) {
    qlonglong sent = 0;
    try {
        sent = SentMessages(well, source, label, address, SentLogHasStatus(well));
    } catch (const std::exception&) {
        return;
    }
    if (sent == run.file.odeslano) return;
    QStringList lines = report.text.split(QLatin1Char('\n'));
    const QString runLine =
        QStringLiteral("Odesláno: ") + QString::number(run.file.odeslano) + QStringLiteral(" z ");
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines.at(i).startsWith(runLine)) continue;
        lines.insert(i + 1, QStringLiteral("Odesláno v kampani se dřívějšími běhy: ") +
                                QString::number(sent));
        report.text = lines.join(QLatin1Char('\n'));
        return;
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

QString SendSequence::PictureProblem(const QString& typ, const QString& picture) {
    // The path as the mailer takes it: one pair of quotes removed, relative to the mailing
    // directory. A picture that is not there is the mailer's to tell.
    QString name = picture.trimmed();
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"'))
        name = name.mid(1, name.size() - 2);
    QFile file(QDir(MailingDir(typ)).absoluteFilePath(name));
    if (name.isEmpty() || !file.open(QIODevice::ReadOnly)) return {};
    // Every JPEG begins with these three bytes (the start of image and the next marker).
    const QByteArray head = file.read(3);
    if (head.size() == 3 && uchar(head[0]) == 0xFF && uchar(head[1]) == 0xD8 &&
        uchar(head[2]) == 0xFF)
        return {};
    return QStringLiteral("Obrázek ") + name +
           QStringLiteral(
               " není ve formátu JPEG (JPG): e-mail může obsahovat jen obrázek JPG. Vyberte v "
               "poli „JPG pro vložení do emailu“ obrázek JPG (obrázek jiného formátu uložte v "
               "programu na obrázky jako JPG).");
}

QString SendSequence::UnsubscribeFieldMissing(const QString& typ) {
    // As the preview warns of it: a template with text of its own that nowhere names the
    // field leaves the unsubscribe link to the footer alone.
    const TemplateFiles files = TemplatePaths(MailingDir(typ));
    bool lacking = false;
    for (const QString& path : {files.htmlPath, files.textPath}) {
        std::optional<QByteArray> bytes;
        try {
            bytes = ReadTemplateFile(path);
        } catch (const std::exception&) {
            continue;  // the mailer names a template it cannot read
        }
        const std::optional<QString> text = bytes ? DecodeTemplate(*bytes) : std::nullopt;
        if (!text || !TemplateHasText(*text) || text->contains(QLatin1String("{odhlaseni}")))
            continue;
        lacking = true;
    }
    if (!lacking) return {};
    return QStringLiteral(
        "Text e-mailu neobsahuje pole {odhlaseni}: odkaz k odhlášení bude jen v patičce pod "
        "textem. Vložte ho v „Text e-mailu“ z „Vložit pole“ (odhlášení), nebo "
        "pokračujte bez něj.\nPokračovat?");
}

void SendSequence::run(const QString& typ, const MessageSettings& message, const ListFilter& filter,
                       const QString& testSuffix) {
    const bool dryRun = !testSuffix.isEmpty();
    if (const QString problem = PictureProblem(typ, message.picture); !problem.isEmpty()) {
        window_.error(problem);
        return;
    }
    // Attachments the mailer would refuse stop the sequence before the control e-mail.
    if (const QString problem = AttachmentsProblem(
            AttachmentFiles(MailingDir(typ), ReadAttachmentEntries(MailingDir(typ))));
        !problem.isEmpty()) {
        window_.error(problem);
        return;
    }
    if (const QString missing = UnsubscribeFieldMissing(typ); !missing.isEmpty()) {
        if (!window_.confirm(missing)) return;
    }
    WriteMessageSettings(typ, message, filter);

    const MailerResult control = window_.runMailer(
        ControlCommandLine(typ, message.kontrolni, testSuffix, message.kontrolniJazyk), true);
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

    SentLogAddress logAddress;
    qlonglong total = 0;
    qlonglong done = 0;  // recorded under the label, whatever became of the message
    try {
        // The sent log may compare addresses otherwise than the recipient table.
        logAddress = ReadSentLogAddress(well_, source);
        Query q(well_);
        q.setSql(TotalStatement(source));
        q.open();
        total = q.fieldByName(0, QStringLiteral("pocet")).toLongLong();
        q.close();
        q.setSql(SentCountStatement(source, label, logAddress));
        q.open();
        done = q.fieldByName(0, QStringLiteral("pocet")).toLongLong();
        q.close();
    } catch (const SqlError& e) {
        // The list's table is the program's business: the user knows the list by its name.
        const listtype::List* list = listtype::Find(typ);
        if (e.kind() != SqlError::Kind::UnknownObject || !list ||
            list->table.compare(source.tabulka.trimmed(), Qt::CaseInsensitive) != 0 ||
            !e.serverText().contains(list->table, Qt::CaseInsensitive))
            throw;
        window_.error(QStringLiteral("Seznam adres „") + list->name +
                      QStringLiteral("“ v databázi není. V hlavním okně ho připravte tlačítkem "
                                     "„Seznam adres“ a potvrďte, pak rozesílání spusťte znovu."));
        return;
    }
    // "odesláno" counts the messages sent, as the box at the end of a run does; the
    // addresses the label recorded otherwise (refused, invalid…) are not mailed again
    // either and are told apart.
    const bool hasStatus = done > 0 && SentLogHasStatus(well_);
    const qlonglong sent = hasStatus ? SentMessages(well_, source, label, logAddress, true) : done;
    const QString notSent =
        done > sent ? QStringLiteral(", odmítnuté, neplatné, nejisté nebo potlačené: ") +
                          QString::number(done - sent)
                    : QString();

    if (done >= total) {
        window_.inform(QStringLiteral("Všechny emaily v kampani ") + label +
                       QStringLiteral(" odeslány: ") + QString::number(total) +
                       (notSent.isEmpty() ? QString()
                                          : QStringLiteral(" (odesláno: ") + QString::number(sent) +
                                                notSent + ')'));
        return;
    }
    if (done > 0) {
        const QString text = QStringLiteral("Nalezeny odeslané v kampani") + QChar(13) + label +
                             QChar(13) + QStringLiteral("(odesláno: ") + QString::number(sent) +
                             notSent + QStringLiteral(", zbývá: ") + QString::number(total - done) +
                             QStringLiteral("). Pokračovat?");
        if (!window_.confirm(text)) return;
    }

    // The campaign's texts are kept under its label before anything is deleted or sent,
    // so that a later campaign can start from them (a dry run is no campaign).
    if (!dryRun) KeepCampaignTexts(MailingDir(typ), label, message.predmet, message.picture);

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

    CampaignReport report = CampaignReportFor(campaign, label, dryRun, MailerPath(typ));
    // A campaign left unfinished is resumed with a question that counts all its runs.
    if (!dryRun && campaign.hasFile && !report.finished)
        AddCampaignSent(well_, report, campaign, source, label, logAddress);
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
