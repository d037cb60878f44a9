#pragma once
// The send sequence of the mailing dialog ("pokračovat" once the inputs passed their
// checks): the picture checked and the templates' unsubscribe field asked about, the
// message settings and the recipient condition written, the control run,
// the confirmation of the control e-mail, the campaign label, the counts and the
// decision between a fresh, a resumed and no run, the deletion of the addresses already
// sent, and the campaign run. The window it runs in only shows and asks, through
// SequenceWindow; the sequence itself needs no widget.
#include <QList>
#include <QString>
#include <optional>

#include "mailerresult.h"
#include "mailingsettings.h"

class Connection;

namespace mailing {

// A campaign recorded earlier for a mailing type: its label and time stamp
// ("yyyy-mm-dd hh:nn:ss").
struct Campaign {
    QString nazev;
    QString vlozeno;
};

// The four lines of the statement that lists the campaigns of the sent log (line 2 a
// blank, for the condition on typ).
QStringList CampaignListStatement();
// The campaigns recorded for a mailing type, as the campaign label dialog lists them.
// Throws SqlError.
QList<Campaign> RecordedCampaigns(Connection& well, const QString& typ);
// A time stamp as the database gives it ("yyyy-mm-dd hh:nn:ss", perhaps with a fraction,
// or a date alone), formatted "yyyy-mm-dd hh:nn:ss"; empty when it is no date at all.
QString StoredTimestamp(const QString& value);

// What the sequence asks of the window that runs it.
class SequenceWindow {
public:
    virtual ~SequenceWindow() = default;

    // A question with the buttons "pokračovat" and "zpět": true for "pokračovat".
    virtual bool confirm(const QString& text) = 0;
    // The look-alike question: an earlier campaign resembles the typed label.
    enum class LookAlikeChoice { Resume, NewCampaign, Back };
    virtual LookAlikeChoice askLookAlike(const QString& text) = 0;
    // The campaign label dialog for the mailing type: the label typed or picked and the
    // picked campaign's time stamp (empty when none was picked); nothing on "storno".
    struct Label {
        QString nazev;
        QString vlozeno;
    };
    virtual std::optional<Label> pickLabel(const QString& typ) = 0;
    // The campaigns recorded for the mailing type.
    virtual QList<Campaign> campaigns(const QString& typ) = 0;
    virtual void inform(const QString& text) = 0;
    virtual void error(const QString& text) = 0;
    // Runs the mailer with the command line and waits for it: the control run, or the
    // campaign run.
    virtual MailerResult runMailer(const QString& commandLine, bool control) = 0;
    // The campaign run is about to start (the status line says so).
    virtual void campaignStarting() = 0;
    // The campaign reached its end: the dialog closes.
    virtual void closeDialog() = 0;
};

class SendSequence {
public:
    SendSequence(Connection& well, SequenceWindow& window) : well_(well), window_(window) {}

    // The sequence for the mailing type and the dialog's inputs; `testSuffix` is " /TEST"
    // for a dry run (nothing sent, recorded or deleted), else empty. Throws Failure
    // (a settings file that cannot be written, a database failure of the counts or the
    // deletion): the window's failure report shows it.
    void run(const QString& typ, const MessageSettings& message, const ListFilter& filter,
             const QString& testSuffix);

    // The earlier campaign whose label differs from `label` only in letter case, accents
    // or blanks at both ends (the latest of them); nothing when the label is one of them
    // exactly or resembles none.
    static std::optional<Campaign> LookAlike(const QList<Campaign>& earlier, const QString& label);
    // Why a label cannot name a campaign (empty, or text the settings file or the database
    // cannot carry): true when it cannot.
    static bool RefusedLabel(const QString& label);
    // What is wrong with the picture the mailer would find for the dialog's field: it is
    // there but not a JPEG (the Czech box); empty when it is a JPEG or not there.
    static QString PictureProblem(const QString& typ, const QString& picture);
    // The question asked before the control run when a template of the mailing directory
    // has text but not the unsubscribe field {odhlaseni}; empty when none lacks it.
    static QString UnsubscribeFieldMissing(const QString& typ);

private:
    Connection& well_;
    SequenceWindow& window_;
};

}  // namespace mailing
