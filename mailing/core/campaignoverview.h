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
#include <QStringList>
#include <optional>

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

// What LoadCampaignOverview reads: everything the overview shows, or the figures alone
// (without the chart's stretches and the addresses not sent), as a comparison of several
// campaigns needs them.
enum class OverviewDetail { Full, Figures };
// The overview of one campaign. Throws SqlError.
CampaignOverview LoadCampaignOverview(Connection& connection, const QString& typ,
                                      const QString& kampan,
                                      OverviewDetail detail = OverviewDetail::Full);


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

// The addresses of the mailing directory's recipient list that the campaign has not
// reached yet, counted as the question before resuming counts them (the selected rows
// less those recorded under the label). Only for the campaign that the directory's
// settings name, the last one started there (an earlier campaign's list is gone):
// nothing for another one, or when the list cannot be read.
std::optional<qlonglong> RemainingOfCampaign(Connection& connection, const QString& typ,
                                             const QString& kampan);

// The figures of several campaigns side by side, as the comparison shows, saves and
// prints them: a row per figure, a column per campaign.
struct CampaignComparison {
    enum class Kind { Text, Count, Percent };
    struct Row {
        QString caption;
        Kind kind = Kind::Count;
        QStringList texts;      // Text rows: one per campaign
        QList<double> values;   // Count and Percent rows: one per campaign
    };
    QStringList campaigns;  // the labels, in the columns' order
    QList<Row> rows;

    // A cell as the user reads it: "1 234", "2,5 %".
    QString display(int row, int column) const;
};
CampaignComparison CompareCampaigns(const QList<CampaignOverview>& overviews);
// The comparison as a CSV file (as NotSentCsv): a title line with the labels, then a
// line per figure; counts without digit grouping, shares with a decimal comma.
QByteArray ComparisonCsv(const CampaignComparison& comparison, CsvEncoding encoding);
// Written aside and renamed over the file. Throws Failure (in Czech, naming the file).
void SaveComparisonCsv(const QString& path, const CampaignComparison& comparison,
                       CsvEncoding encoding);
// The comparison as an HTML page with a title, for printing.
QString ComparisonHtml(const CampaignComparison& comparison, const QString& title);

}  // namespace mailing
