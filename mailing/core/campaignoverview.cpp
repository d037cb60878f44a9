/*
 * Reads a mailing type's campaigns from the sent log and builds a CampaignOverview for one of
 * them: counts by status, the rates derived from them, suppressions recorded after the campaign
 * began, a chart of sent messages per stretch of time and the rows not sent. LoadCampaignOverview
 * first learns which optional columns the log has and whether its campaign key can be hinted. It
 * then runs one grouped pass for statuses and times, a join with the suppression list and, for
 * full detail, a listing of the unsent rows. BucketSeconds and GatherBuckets turn the per-second
 * counts into the chart's stretches. RemainingOfCampaign counts what is left of the list for the
 * campaign named in the type's settings, and the comparison functions lay several overviews side
 * by side as rows for display, CSV or HTML.
 */
#include "campaignoverview.h"

#include <QLocale>
#include <QSaveFile>
#include <QSet>
#include <algorithm>
#include <type_traits>

#include "campaignstatements.h"
#include "collation.h"
#include "database.h"
#include "failure.h"
#include "mailercontract.h"
#include "mailingsettings.h"
#include "profile.h"
#include "statement.h"
#include "textcodec.h"

namespace mailing {

namespace sentlog = contract::sentlog;
namespace suppression = contract::suppression;

namespace {

// A time as the server writes it, without a zone: read and reckoned as UTC, so that
// the stretches of the chart are not bent by a change of summer time.
QDateTime ParseStamp(const QString& text) {
    // Only the first 19 characters are read, so anything after the seconds is dropped; text that
    // does not parse gives an invalid time, which callers test.
    QDateTime t = QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!t.isValid()) return {};
    t.setTimeSpec(Qt::UTC);
    return t;
}

// Puts a server time into one fixed layout, or returns the text as it came when it does not parse,
// so an odd value is still shown.
QString FormatStamp(const QString& text) {
    const QDateTime t = ParseStamp(text);
    return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : text;
}

// The columns the sent log has (older logs lack some).
QSet<QString> SentLogColumns(Connection& connection) {
    // Names are lower-cased so the contains() checks in LoadCampaignOverview match whatever case
    // the server reports; only the log table of the current database is looked at.
    const ResultSet rs = connection.select(
        QStringLiteral("select lower(column_name) from information_schema.columns where "
                       "table_schema = database() and table_name = ") +
        Connection::quote(sentlog::table));
    QSet<QString> columns;
    for (int i = 0; i < rs.rowCount(); ++i) columns.insert(rs.value(i, 0));
    return columns;
}

// The hint that reads a campaign's rows by the sent log's key on (typ, kampan, vlozeno)
// where the log has it in use. The server would rather read a log of a million rows whole
// than look up the 150,000 rows of a large campaign by the key (three times slower); a log
// without the key (the mailer could not add it), or with the key set aside as ignored by
// its administrator (a hint naming it would fail), is read without the hint.
QString CampaignKeyHint(Connection& connection) {
    const ResultSet rs = connection.select(QStringLiteral("show index from ") + sentlog::table +
                                           QStringLiteral(" where key_name = ") +
                                           Connection::quote(sentlog::campaignKey));
    // columnIndex gives a negative index when the output has no such column, and then the ignored
    // check is skipped.
    const int ignored = rs.columnIndex(QStringLiteral("Ignored"));  // servers since 10.6
    int leading = 0;
    for (int i = 0; i < rs.rowCount(); ++i) {
        // Any row of the key whose Ignored value is other than NO means the key is set aside, so
        // no hint is given.
        if (ignored >= 0 && rs.value(i, ignored).compare(QLatin1String("NO"), Qt::CaseInsensitive))
            return {};
        const int seq = rs.value(i, QStringLiteral("Seq_in_index")).toInt();
        const QString column = rs.value(i, QStringLiteral("Column_name")).toLower();
        // Each column of the key comes as its own row, and leading counts the two that must be typ
        // first and kampan second. A key starting (kampan, typ), or holding typ alone, leaves
        // leading below 2 and gives no hint.
        if ((seq == 1 && column == sentlog::typ) || (seq == 2 && column == sentlog::kampan))
            ++leading;
    }
    return leading == 2
               ? QStringLiteral(" force index (") + sentlog::campaignKey + QStringLiteral(")")
               : QString();
}

// Both values are quoted by Connection::quote. The text starts with a space so it can follow a
// table name or a hint directly.
QString CampaignCondition(const QString& typ, const QString& kampan) {
    return QStringLiteral(" where typ = ") + Connection::quote(typ) +
           QStringLiteral(" and kampan = ") + Connection::quote(kampan);
}

}  // namespace

QList<CampaignRef> CampaignsOfType(Connection& connection, const QString& typ) {
    QList<CampaignRef> list;
    // Without the log there are no campaigns, and an empty list is returned instead of running a
    // query against a missing table.
    if (!TableExists(connection, sentlog::table)) return list;
    // The key (typ, kampan, vlozeno) answers it without reading the rows.
    const ResultSet rs = connection.select(
        QStringLiteral("select kampan, max(vlozeno) as vlozeno from ") + sentlog::table +
        QStringLiteral(" where typ = ") + Connection::quote(typ) +
        QStringLiteral(" group by kampan order by max(vlozeno) desc, kampan"));
    // The newest last write comes first, and campaigns with the same latest time fall back to name
    // order; the time is reformatted for display.
    for (int i = 0; i < rs.rowCount(); ++i)
        list.append({rs.value(i, 0), FormatStamp(rs.value(i, 1))});
    return list;
}

QStringList OverviewStatuses() {
    // This order sets the rows of the comparison and the sort order of the not-sent rows.
    return {sentlog::sent,      sentlog::refused,    sentlog::invalid,
            sentlog::uncertain, sentlog::suppressed, sentlog::bounced};
}

QString StatusCaption(const QString& stav) {
    if (stav == sentlog::sent) return QStringLiteral("odesláno");
    if (stav == sentlog::refused) return QStringLiteral("odmítnuto serverem");
    if (stav == sentlog::invalid) return QStringLiteral("neplatná adresa");
    if (stav == sentlog::uncertain) return QStringLiteral("nejisté");
    if (stav == sentlog::suppressed) return QStringLiteral("potlačeno (odhlášená adresa)");
    if (stav == sentlog::bounced) return QStringLiteral("vráceno (nedoručeno)");
    // A status outside the list is shown as stored.
    return stav;
}

// Sums every status present, including statuses outside OverviewStatuses.
qlonglong CampaignOverview::total() const {
    qlonglong n = 0;
    for (const qlonglong c : byStatus) n += c;
    return n;
}

// Counts the rows whose message was handed to a server; invalid and suppressed rows never went out
// and are left out of the rates. For example, sent 900, refused 50, uncertain 10 and bounced 40
// give 1000.
qlonglong CampaignOverview::attempted() const {
    return count(sentlog::sent) + count(sentlog::refused) + count(sentlog::uncertain) +
           count(sentlog::bounced);
}

// Bounced rows count as accepted because a server took the message before returning it; with the
// numbers above this gives 940.
qlonglong CampaignOverview::accepted() const {
    return count(sentlog::sent) + count(sentlog::bounced);
}

// A zero or negative whole gives 0 rather than a division by zero, so a campaign with nothing
// attempted shows 0 %.
double CampaignOverview::percent(qlonglong part, qlonglong whole) {
    return whole > 0 ? 100.0 * double(part) / double(whole) : 0.0;
}

double CampaignOverview::bounceRate() const {
    // With the example numbers, (50 + 40) / 1000 gives 9 %, and refusalRate gives 50 / 1000 = 5 %.
    return percent(count(sentlog::refused) + count(sentlog::bounced), attempted());
}

double CampaignOverview::refusalRate() const {
    return percent(count(sentlog::refused), attempted());
}

double CampaignOverview::unsubscribeRate() const {
    // Unsubscribes are measured against accepted messages: 47 unsubscribes of 940 accepted give 5
    // %.
    return percent(unsubscribedAfter, accepted());
}

CampaignOverview LoadCampaignOverview(Connection& connection, const QString& typ,
                                      const QString& kampan, OverviewDetail detail) {
    CampaignOverview o;
    o.typ = typ;
    o.kampan = kampan;
    // Without the log, the overview carries only its type and campaign, with every count at zero.
    if (!TableExists(connection, sentlog::table)) return o;
    const QSet<QString> columns = SentLogColumns(connection);
    const QString where = CampaignCondition(typ, kampan);
    // Computed once and added to each query on the log below; it is empty when the key cannot be
    // hinted.
    const QString byKey = CampaignKeyHint(connection);
    const bool haveStatus = columns.contains(sentlog::stav);
    // At this point this is true only when the column exists; it is narrowed further once the rows
    // have been read.
    o.hasTimes = columns.contains(sentlog::sentAt);

    {
        // The earliest time stamp of the campaign stands as its start, and the suppression count
        // below runs only when it is known.
        const ResultSet rs =
            connection.select(QStringLiteral("select min(vlozeno) from ") + sentlog::table + where);
        if (rs.rowCount() > 0) o.vlozeno = FormatStamp(rs.value(0, 0));
    }

    // The rows by status and by the second they were written: one pass over the
    // campaign's rows.
    const QString status = haveStatus ? QStringLiteral("stav") : Connection::quote(sentlog::sent);
    const QString when = o.hasTimes ? sentlog::sentAt : QStringLiteral("null");
    QMap<QDateTime, qlonglong> perSecond;
    // Grouping by status and second returns one row per pair, not one per message, and count(*)
    // carries how many messages the pair stands for.
    connection.selectRows(
        QStringLiteral("select ") + status + QStringLiteral(", ") + when +
            QStringLiteral(", count(*) from ") + sentlog::table + byKey + where +
            QStringLiteral(" group by 1, 2"),
        [&](const Connection::Row& row) {
            const QString stav = row.value(0);
            const qlonglong n = row.value(2).toLongLong();
            o.byStatus[stav] += n;
            // Only sent and bounced rows feed the chart, since those reached a server; rows with
            // no time are counted by status only.
            if (row.isNull(1) || (stav != sentlog::sent && stav != sentlog::bounced)) return;
            const QDateTime t = ParseStamp(row.value(1));
            if (t.isValid()) perSecond[t] += n;
        });
    // A log that has the time column but no usable times for sent rows shows the note instead of
    // the chart.
    o.hasTimes = o.hasTimes && !perSecond.isEmpty();
    if (o.hasTimes && detail == OverviewDetail::Full) {
        // The stretch length follows the span from the first to the last timed second; Summary
        // detail skips the chart entirely.
        o.bucketSeconds = BucketSeconds(perSecond.firstKey().secsTo(perSecond.lastKey()));
        o.buckets = GatherBuckets(perSecond, o.bucketSeconds);
    }

    // The campaign's addresses that went on the suppression list since its time stamp,
    // looked up by the list's key on the address as the list compares it.
    if (!o.vlozeno.isEmpty() && TableExists(connection, suppression::table)) {
        // Only suppressions recorded at or after the campaign's first time stamp count, and each
        // address is counted once per reason.
        const ColumnCollation sent = ColumnCollationOf(connection, sentlog::table, sentlog::email);
        const ColumnCollation listed =
            ColumnCollationOf(connection, suppression::table, suppression::email);
        // The log's address is compared in the suppression list's collation, so the join can use
        // the list's key on its address column.
        const QString address = ComparedAs(QStringLiteral("s.email"), sent, listed);
        const ResultSet rs = connection.select(
            QStringLiteral("select o.duvod, count(distinct o.email) from ") + sentlog::table +
            QStringLiteral(" s") + byKey + QStringLiteral(" join ") + suppression::table +
            QStringLiteral(" o on o.email = ") + address + QStringLiteral(" where s.typ = ") +
            Connection::quote(typ) + QStringLiteral(" and s.kampan = ") +
            Connection::quote(kampan) + QStringLiteral(" and o.kdy >= ") +
            Connection::quote(o.vlozeno) + QStringLiteral(" and o.duvod in (") +
            Connection::quote(suppression::unsubscribed) + QStringLiteral(", ") +
            Connection::quote(suppression::bounced) + QStringLiteral(") group by o.duvod"));
        for (int i = 0; i < rs.rowCount(); ++i) {
            const qlonglong n = rs.value(i, 1).toLongLong();
            // A reason that is missing from the result leaves its count at zero.
            if (rs.value(i, 0) == suppression::unsubscribed) o.unsubscribedAfter = n;
            if (rs.value(i, 0) == suppression::bounced) o.hardBouncesAfter = n;
        }
    }

    // Without a status column every row counts as sent, so there are no unsent rows to list.
    if (haveStatus && detail == OverviewDetail::Full) {
        // Without a note column an empty string is selected, so each row still has three values.
        const QString note = columns.contains(sentlog::note) ? sentlog::note : QStringLiteral("''");
        connection.selectRows(
            QStringLiteral("select email, stav, ") + note + QStringLiteral(" from ") +
                sentlog::table + byKey + where + QStringLiteral(" and stav <> ") +
                Connection::quote(sentlog::sent) + QStringLiteral(" order by stav, email"),
            [&](const Connection::Row& row) {
                o.notSent.append({row.value(0), row.value(1), row.value(2)});
            });
        // In the overview's order of the statuses.
        const QStringList order = OverviewStatuses();
        // The query orders by status name and address. A stable sort by the overview's status
        // order keeps the address order within each status, and a status missing from the list has
        // index -1 and comes first.
        std::stable_sort(o.notSent.begin(), o.notSent.end(),
                         [&order](const NotSentRow& a, const NotSentRow& b) {
                             return order.indexOf(a.stav) < order.indexOf(b.stav);
                         });
    }
    return o;
}

int BucketSeconds(qint64 spanSeconds) {
    // Candidate stretch lengths in seconds, tried from the shortest.
    static constexpr int kSteps[] = {1, 5, 10, 30, 60, 300, 600, 1800, 3600, 7200, 21600, 43200};
    // The first step whose number of stretches over the span stays within kMaxBuckets is chosen: a
    // span of 3600 seconds needs 3601 one-second stretches but only 61 of 60 seconds.
    for (const int step : kSteps)
        if (spanSeconds / step + 1 <= kMaxBuckets) return step;
    // Past the longest step, stretches are whole days: the span in days divided by the limit, plus
    // one.
    const qint64 days = spanSeconds / 86400 / kMaxBuckets + 1;
    return int(days * 86400);
}

QList<TimeBucket> GatherBuckets(const QMap<QDateTime, qlonglong>& perSecond, int bucketSeconds) {
    QList<TimeBucket> buckets;
    if (perSecond.isEmpty() || bucketSeconds <= 0) return buckets;
    const auto floorOf = [bucketSeconds](const QDateTime& t) {
        const qint64 s = t.toSecsSinceEpoch();
        // The C++ remainder truncates toward zero, so for times before 1970 the start is moved one
        // stretch earlier: s = -7 with 5-second stretches first gives -5, which is corrected to
        // -10.
        qint64 start = s - s % bucketSeconds;
        if (s < 0 && s % bucketSeconds != 0) start -= bucketSeconds;
        return start;
    };
    const qint64 first = floorOf(perSecond.firstKey());
    const qint64 last = floorOf(perSecond.lastKey());
    // Every stretch from the first to the last gets an entry, an empty one with zero, so pauses in
    // sending show on the chart.
    for (qint64 s = first; s <= last; s += bucketSeconds)
        buckets.append({QDateTime::fromSecsSinceEpoch(s, Qt::UTC), 0});
    for (auto it = perSecond.begin(); it != perSecond.end(); ++it)
        buckets[int((floorOf(it.key()) - first) / bucketSeconds)].sent += it.value();
    return buckets;
}

namespace {

// A field of a CSV line: quoted when it holds the separator, a quote, a line break or
// blanks at its ends. A field that a spreadsheet would take for a formula (an address a
// guest typed as "=..." or "+...") gets an apostrophe before it, so that opening the
// file never runs anything.
QString CsvField(QString value) {
    // The apostrophe goes on before the quoting check, so a prefixed value is still quoted when it
    // needs to be. For example =1+1 is written as '=1+1, and a;b is written as "a;b".
    if (!value.isEmpty() && QStringLiteral("=+-@\t\r").contains(value.front()))
        value.prepend(QLatin1Char('\''));
    const bool quote = value.contains(QLatin1Char(';')) || value.contains(QLatin1Char('"')) ||
                       value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')) ||
                       value != value.trimmed();
    if (!quote) return value;
    // Quotes inside the value are doubled, as CSV requires.
    value.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + value + QLatin1Char('"');
}

// Written aside and renamed over the file, so that a failed save leaves the old one.
void SaveFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    // A short write also fails; without commit the temporary file is discarded and the old file
    // stays.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Failure(QStringLiteral("Soubor ") + path + QStringLiteral(" nelze zapsat: ") +
                      file.errorString());
}

}  // namespace

QByteArray NotSentCsv(const QList<NotSentRow>& rows, CsvEncoding encoding) {
    // The fields are separated by semicolons and lines end with CRLF; each status is written by
    // its caption, not its stored value.
    QString text = QStringLiteral("e-mail;stav;odpověď serveru\r\n");
    for (const NotSentRow& r : rows) {
        text += CsvField(r.email) + QLatin1Char(';') + CsvField(StatusCaption(r.stav)) +
                QLatin1Char(';') + CsvField(r.poznamka) + QStringLiteral("\r\n");
    }
    if (encoding == CsvEncoding::Windows1250) return cp1250::encode(text);
    // UTF-8 text gets the mark in front so a spreadsheet reads it as UTF-8.
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

void SaveNotSentCsv(const QString& path, const QList<NotSentRow>& rows, CsvEncoding encoding) {
    SaveFile(path, NotSentCsv(rows, encoding));
}

std::optional<qlonglong> RemainingOfCampaign(Connection& connection, const QString& typ,
                                             const QString& kampan) {
    const QString path = SettingsPath(typ);
    namespace ini = contract::settings;
    // Only the campaign named in the type's settings still has a list to read, so any other
    // campaign, or an empty name, has no remaining count.
    if (kampan.isEmpty() || profile::readString(path, ini::kampan, ini::nazev, {}) != kampan)
        return std::nullopt;
    RecipientSource source;
    source.tabulka = profile::readString(path, ini::data, ini::tabulka, {});
    source.sloupec = profile::readString(path, ini::data, ini::sloupec, {});
    source.podminka = profile::readString(path, ini::data, ini::podminka, {});
    // Without a table or a column there is no list to count.
    if (source.tabulka.isEmpty() || source.sloupec.isEmpty()) return std::nullopt;
    // A blank condition becomes 1, which SQL reads as true, so every row of the table counts.
    if (source.podminka.trimmed().isEmpty()) source.podminka = QStringLiteral("1");
    try {
        const SentLogAddress address = ReadSentLogAddress(connection, source);
        const auto count = [&connection](const QStringList& lines) {
            const ResultSet rs = connection.select(lines.join(QLatin1Char(' ')));
            return rs.rowCount() > 0 ? rs.value(0, 0).toLongLong() : 0;
        };
        const qlonglong total = count(TotalStatement(source));
        const qlonglong sent = count(SentCountStatement(source, kampan, address));
        // The result is clamped at zero: a list of 1000 with 1050 already sent to it shows 0
        // rather than -50.
        return qMax<qlonglong>(0, total - sent);
    } catch (const SqlError&) {
        // The list's table or condition no longer holds (renamed, rebuilt otherwise):
        // the overview shows the campaign without the count.
        return std::nullopt;
    }
}

// Counts are held as doubles and turned back into whole numbers. Percents get one decimal in Czech
// form, so 12.34 shows as 12,3 %. A column past the row's values gets 0 or an empty text from
// value().
QString CampaignComparison::display(int row, int column) const {
    const Row& r = rows.at(row);
    const QLocale czech(QLocale::Czech);
    switch (r.kind) {
        case Kind::Text:
            return r.texts.value(column);
        case Kind::Count:
            return czech.toString(qlonglong(r.values.value(column)));
        case Kind::Percent:
            return czech.toString(r.values.value(column), 'f', 1) + QStringLiteral(" %");
    }
    return {};
}

CampaignComparison CompareCampaigns(const QList<CampaignOverview>& overviews) {
    using Kind = CampaignComparison::Kind;
    CampaignComparison c;
    for (const CampaignOverview& o : overviews) c.campaigns << o.kampan;
    // Adds one row with a value per overview, in the overviews' order; a getter returning QString
    // fills texts, and any other getter fills values as doubles.
    const auto add = [&](const QString& caption, Kind kind, auto value) {
        CampaignComparison::Row row{caption, kind, {}, {}};
        for (const CampaignOverview& o : overviews) {
            if constexpr (std::is_same_v<decltype(value(o)), QString>)
                row.texts << value(o);
            else
                row.values << double(value(o));
        }
        c.rows << row;
    };
    add(QStringLiteral("vloženo"), Kind::Text,
        [](const CampaignOverview& o) -> QString { return o.vlozeno; });
    // One count row per status, in OverviewStatuses order.
    for (const QString& stav : OverviewStatuses())
        add(StatusCaption(stav), Kind::Count,
            [&stav](const CampaignOverview& o) { return o.count(stav); });
    add(QStringLiteral("celkem"), Kind::Count, [](const CampaignOverview& o) { return o.total(); });
    add(QStringLiteral("míra nedoručení (odmítnuté a vrácené z odeslaných)"), Kind::Percent,
        [](const CampaignOverview& o) { return o.bounceRate(); });
    add(QStringLiteral("odmítnuto serverem příjemce (z odeslaných)"), Kind::Percent,
        [](const CampaignOverview& o) { return o.refusalRate(); });
    add(QStringLiteral("odhlásili se po kampani"), Kind::Count,
        [](const CampaignOverview& o) { return o.unsubscribedAfter; });
    add(QStringLiteral("odhlášení z doručených"), Kind::Percent,
        [](const CampaignOverview& o) { return o.unsubscribeRate(); });
    add(QStringLiteral("trvale nedoručitelné po kampani"), Kind::Count,
        [](const CampaignOverview& o) { return o.hardBouncesAfter; });
    return c;
}

QByteArray ComparisonCsv(const CampaignComparison& comparison, CsvEncoding encoding) {
    using Kind = CampaignComparison::Kind;
    QString text = QStringLiteral("údaj");
    // The first column holds the captions, followed by one column per campaign.
    for (const QString& kampan : comparison.campaigns) text += QLatin1Char(';') + CsvField(kampan);
    text += QStringLiteral("\r\n");
    const QLocale czech(QLocale::Czech);
    for (const CampaignComparison::Row& row : comparison.rows) {
        // Percent rows show the unit in the caption, so their cells can carry plain numbers.
        text += CsvField(row.kind == Kind::Percent ? row.caption + QStringLiteral(" (%)")
                                                   : row.caption);
        for (int i = 0; i < comparison.campaigns.size(); ++i) {
            QString cell;
            switch (row.kind) {
                case Kind::Text:
                    cell = row.texts.value(i);
                    break;
                case Kind::Count:
                    // Unlike display(), no thousands separators are written, so a spreadsheet
                    // reads the cells as numbers.
                    cell = QString::number(qlonglong(row.values.value(i)));
                    break;
                case Kind::Percent:
                    // The number is rounded to one decimal and its point becomes a comma: 12.34 is
                    // written as 12,3.
                    cell = QString::number(row.values.value(i), 'f', 1)
                               .replace(QLatin1Char('.'), QLatin1Char(','));
                    break;
            }
            text += QLatin1Char(';') + CsvField(cell);
        }
        text += QStringLiteral("\r\n");
    }
    if (encoding == CsvEncoding::Windows1250) return cp1250::encode(text);
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

void SaveComparisonCsv(const QString& path, const CampaignComparison& comparison,
                       CsvEncoding encoding) {
    SaveFile(path, ComparisonCsv(comparison, encoding));
}

QString ComparisonHtml(const CampaignComparison& comparison, const QString& title) {
    // Every caption, campaign name and value is HTML-escaped; the cells come from display(), so
    // they read as they do in the window.
    QString html = QStringLiteral("<html><body><h2>") + title.toHtmlEscaped() +
                   QStringLiteral("</h2><table border=1 cellspacing=0 cellpadding=4><tr><th></th>");
    for (const QString& kampan : comparison.campaigns)
        html += QStringLiteral("<th>") + kampan.toHtmlEscaped() + QStringLiteral("</th>");
    html += QStringLiteral("</tr>");
    for (int r = 0; r < comparison.rows.size(); ++r) {
        html += QStringLiteral("<tr><td>") + comparison.rows[r].caption.toHtmlEscaped() +
                QStringLiteral("</td>");
        for (int c = 0; c < comparison.campaigns.size(); ++c)
            html += QStringLiteral("<td align=right>") +
                    comparison.display(r, c).toHtmlEscaped() + QStringLiteral("</td>");
        html += QStringLiteral("</tr>");
    }
    return html + QStringLiteral("</table></body></html>");
}

}  // namespace mailing
