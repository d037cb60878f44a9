#pragma once
// How one campaign went, from the mailer's sent log emladr_odeslano and its suppression
// list emladr_odhlaseno: the rows by status, the figures a sender watches, the
// unsubscribes and hard bounces that came after it, the messages sent over time and the
// addresses that were not sent, which can be saved as CSV.
//
// The statements look the campaign up by its type and label (the sent log's keys
// "kampane" and "kampan_email"), so that a campaign of 150,000 rows beside a million
// older ones takes a fraction of a second.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

class Connection;

namespace mailing {

// A campaign of the sent log: its label and time stamp ("yyyy-MM-dd HH:mm:ss").
struct CampaignRef {
    QString kampan;
    QString vlozeno;
};
// The campaigns of a mailing type, the latest first. Throws SqlError; a missing sent
// log gives none.
QList<CampaignRef> CampaignsOfType(Connection& connection, const QString& typ);

// The statuses in the order the overview shows them, and what the user reads for each.
QStringList OverviewStatuses();
QString StatusCaption(const QString& stav);

// Messages sent (accepted by the server) in one stretch of time.
struct TimeBucket {
    QDateTime start;
    qlonglong sent = 0;
};

// One address of the campaign that was not sent, with what the server said (or why).
struct NotSentRow {
    QString email;
    QString stav;
    QString poznamka;
};

struct CampaignOverview {
    QString typ;
    QString kampan;
    QString vlozeno;                    // the campaign's time stamp
    QMap<QString, qlonglong> byStatus;  // rows by stav (statuses without rows missing)
    qlonglong unsubscribedAfter = 0;    // the campaign's addresses unsubscribed since
    qlonglong hardBouncesAfter = 0;     // and put on the list as undeliverable since
    bool hasTimes = false;              // the rows carry the time they were written
    int bucketSeconds = 0;
    QList<TimeBucket> buckets;  // consecutive, from the first message to the last
    QList<NotSentRow> notSent;  // by status, then address

    qlonglong count(const QString& stav) const { return byStatus.value(stav); }
    qlonglong total() const;
    // Messages handed to a server: sent, refused, uncertain and bounced.
    qlonglong attempted() const;
    // Messages the servers accepted: sent and bounced later.
    qlonglong accepted() const;
    // Share in per cent (0 when the whole is 0).
    static double percent(qlonglong part, qlonglong whole);
    // Refused and bounced of the attempted.
    double bounceRate() const;
    double refusalRate() const;
    // The addresses unsubscribed since, of the accepted.
    double unsubscribeRate() const;
};

// The overview of one campaign. Throws SqlError.
CampaignOverview LoadCampaignOverview(Connection& connection, const QString& typ,
                                      const QString& kampan);

// The length of the chart's stretches for a run of `spanSeconds`: a round step (1, 5,
// 10, 30 s, 1, 5, 10, 30 min, 1, 2, 6, 12 h, days) that gives at most kMaxBuckets.
inline constexpr int kMaxBuckets = 60;
int BucketSeconds(qint64 spanSeconds);
// The messages of each time (to the second) gathered in stretches of `bucketSeconds`
// from the stretch of the first to that of the last, empty ones included.
QList<TimeBucket> GatherBuckets(const QMap<QDateTime, qlonglong>& perSecond, int bucketSeconds);

// The rows as a CSV file: a title line, then one line per address (email, status as the
// overview names it, the server's reply), separated by semicolons, CR LF line ends,
// quoted where a field needs it. Windows-1250 (what Excel opens by default here) or
// UTF-8 with a byte-order mark.
enum class CsvEncoding { Windows1250, Utf8WithMark };
QByteArray NotSentCsv(const QList<NotSentRow>& rows, CsvEncoding encoding);
// Written aside and renamed over the file. Throws Failure (in Czech, naming the file).
void SaveNotSentCsv(const QString& path, const QList<NotSentRow>& rows, CsvEncoding encoding);

}  // namespace mailing
