/*
 * Tests one connection the settings window asks for (the SMTP relay, the IMAP mailbox or the DKIM
 * key file) and turns the outcome into a Report. probeConnection chooses the test from
 * arguments.probe, and any value other than the SMTP or IMAP one goes to the DKIM test. It may
 * first replace the password with a line read from standard input, then calls probeSmtp, probeImap
 * or probeDkim. These build a Czech sentence through ok (Kod kExitAllSent) or fault (kExitUnusable
 * with a cause), while missing settings give kExitBadSettings without connecting. The report is
 * marked as a probe, logged and printed with the ZKOUŠKA prefix.
 */
#include "probe.h"

#include <curl/curl.h>

#include <QFile>
#include <cstdio>

#include "dkim.h"
#include "eventlog.h"
#include "mailbox.h"
#include "sending.h"
#include "smtpclient.h"

namespace mailer {

namespace {

namespace argument = contract::argument;

// The first line of standard input, without its line end.
QString passwordFromInput() {
    // The QFile wraps the process's stdin handle. If it cannot be opened, the empty string becomes
    // the password.
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly)) return {};
    // readLine keeps the line end, and the loop strips every trailing CR and LF, so "heslo\r\n"
    // gives "heslo". An empty input gives an empty password.
    QByteArray line = in.readLine();
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    return QString::fromUtf8(line);
}

// Writes a setting the way the user finds it in the settings file, for example key("A", "b") gives
// "[A] b".
QString key(const QString& section, const QString& name) {
    return "[" + section + "] " + name;
}

// A failed probe: kExitUnusable plus a cause the window program can match on. It is used for every
// failure except missing settings.
Report fault(const QString& cause, const QString& text) {
    Report r;
    r.code = kExitUnusable;
    r.cause = cause;
    r.message = text;
    return r;
}

// A passed probe: kExitAllSent and no cause.
Report ok(const QString& text) {
    Report r;
    r.code = kExitAllSent;
    r.message = text;
    return r;
}

// The server is shown as host:port, for example "relay:587".
Report probeSmtp(const SmtpSettings& smtp, const MailerSettings& settings) {
    const QString server = QString("%1:%2").arg(smtp.server).arg(smtp.port);
    ProbeResult p;
    {
        // The braces end the client's lifetime before the verdict is composed.
        SmtpClient client(smtp);
        // The verdict within the limit, the QUIT at the end included.
        client.setTimeLimit(argument::probeSeconds - 3);
        // A successful probe shows up as p.failure.outcome == Accepted. Otherwise p.failure
        // describes what went wrong.
        p = client.probe();
    }
    const SendResult& f = p.failure;
    if (f.outcome == Outcome::Accepted) {
        QString text = QString("Server SMTP %1 odpovídá: %2; ").arg(server, p.greeting);
        text += p.tls.isEmpty() ? QString("bez šifrování") : "šifrování " + p.tls;
        // There are three login cases. With no user configured, nothing is tried. With a user the
        // server accepted, it is confirmed. With a user but no login offered by the server, the
        // probe still passes (Kod 0) and only a warning names the unused setting.
        if (smtp.user.isEmpty())
            text += QString("; bez přihlášení");
        else if (p.loggedIn)
            text += QString("; přihlášení jako %1 v pořádku").arg(smtp.user);
        else
            text += QString("; POZOR: server přihlášení nenabízí, %1 se nepoužije")
                        .arg(key(contract::smtp::section, contract::smtp::user));
        return ok(text + ". Nic nebylo odesláno.");
    }
    // The technical line is built once and ends every failure message.
    const QString technical = unusableText(settings, f);
    // A classified problem takes precedence over the timeout and unreachable wording. That message
    // names only the host, without the port.
    if (f.problem != Problem::None)
        return fault(causeOf(f), "Server SMTP " + smtp.server + " nelze použít: " + technical);
    const QString cause = causeOf(f);
    // The sentence quotes the full probeSeconds, although the client itself was given three
    // seconds less.
    if (cause == cause::kSmtpTimeout)
        return fault(cause,
                     QString("Server SMTP %1 neodpověděl do %2 s. Zkontrolujte %3 a %4. "
                             "Technicky: %5")
                         .arg(server)
                         .arg(argument::probeSeconds)
                         .arg(key(contract::smtp::section, contract::smtp::server),
                              key(contract::smtp::section, contract::smtp::port), technical));
    if (cause == cause::kSmtpUnreachable)
        return fault(cause,
                     QString("Server SMTP %1 není dostupný. Zkontrolujte %2 a %3 a zda "
                             "server běží. Technicky: %4")
                         .arg(server, key(contract::smtp::section, contract::smtp::server),
                              key(contract::smtp::section, contract::smtp::port), technical));
    // Any other cause gets the generic sentence with the technical detail.
    return fault(cause, "Server SMTP " + server + " nelze použít. Technicky: " + technical);
}

Report probeImap(const MailboxSettings& m) {
    namespace box = contract::mailbox;
    const QString server = QString("%1:%2").arg(m.server).arg(m.port);
    // Two seconds are kept back from the probe limit so the verdict arrives within probeSeconds.
    const MailboxProbe p = probeMailbox(m, argument::probeSeconds - 2);
    const QString technical = " Technicky: " + p.technical;
    switch (p.fault) {
        case MailboxProbe::Fault::None:
            return ok(QString("Schránka IMAP %1: přihlášení jako %2 v pořádku, složka %3 má %4 "
                              "zpráv. Nic nebylo změněno.")
                          .arg(server, m.user, m.folder)
                          .arg(p.messages));
        // Unreachable, Timeout and Other all share the cause kImapUnreachable and one sentence.
        // Only the technical line tells them apart.
        case MailboxProbe::Fault::Unreachable:
        case MailboxProbe::Fault::Timeout:
        case MailboxProbe::Fault::Other:
            return fault(
                cause::kImapUnreachable,
                QString("Schránka IMAP %1 není dostupná nebo neodpovídá. Zkontrolujte %2 "
                        "a %3 a zda server běží.")
                        .arg(server, key(box::section, box::server), key(box::section, box::port)) +
                    technical);
        case MailboxProbe::Fault::Tls:
            return fault(cause::kImapTls,
                         QString("Zabezpečené spojení se schránkou IMAP %1 se nepodařilo navázat. "
                                 "Zkontrolujte %2 a %3.")
                                 .arg(server, key(box::section, box::security),
                                      key(box::section, box::caFile)) +
                             technical);
        case MailboxProbe::Fault::Login:
            return fault(cause::kImapLogin,
                         QString("Schránka IMAP %1 odmítla přihlášení. Zkontrolujte %2 a %3.")
                                 .arg(server, key(box::section, box::user),
                                      key(box::section, box::password)) +
                             technical);
        // The program refused to send the password unencrypted. The sentence offers setting the
        // clear-password key to yes as the explicit opt-in.
        case MailboxProbe::Fault::ClearPassword:
            return fault(cause::kImapClearPassword,
                         QString("Heslo ke schránce IMAP %1 by šlo po síti nešifrované, proto se "
                                 "program nepřihlásil. Zkontrolujte %2 (starttls nebo tls); jen "
                                 "pokud má heslo opravdu jít nešifrované, nastavte %3=%4.")
                                 .arg(server, key(box::section, box::security),
                                      key(box::section, box::clearPassword), contract::smtp::yes) +
                             technical);
        case MailboxProbe::Fault::NoFolder:
            return fault(cause::kImapNoFolder,
                         QString("Ve schránce IMAP %1 není složka „%2“. Zkontrolujte %3.")
                                 .arg(server, m.folder, key(box::section, box::folder)) +
                             technical);
    }
    return {};
}

Report probeDkim(const DkimSettings& d) {
    const QString keyName = key(contract::dkim::section, contract::dkim::key);
    // Only the key file is read and parsed. Nothing is signed or sent.
    const DkimKeyCheck c = checkDkimKey(d.keyFile);
    switch (c.fault) {
        case DkimKeyCheck::Fault::Unreadable:
            return fault(cause::kDkimKey,
                         QString("Soubor klíče DKIM nelze přečíst. Zkontrolujte %1 (cesta k "
                                 "souboru a právo ho číst). Technicky: %2")
                             .arg(keyName, c.technical));
        case DkimKeyCheck::Fault::NotRsa:
            return fault(cause::kDkimKey,
                         QString("Soubor klíče DKIM není soukromý klíč RSA ve formátu PEM. "
                                 "Zkontrolujte %1. Technicky: %2")
                             .arg(keyName, c.technical));
        case DkimKeyCheck::Fault::None:
            break;
    }
    // A key with fewer bits than kDkimRecommendedBits still passes with Kod 0, and only the
    // appended warning marks it.
    QString text = QString("Klíč DKIM %1: RSA, %2 bitů, selektor %3._domainkey.%4")
                       .arg(d.keyFile)
                       .arg(c.bits)
                       .arg(d.selector, d.domain);
    if (c.bits < kDkimRecommendedBits)
        text += QString(
                    "; POZOR: klíč kratší než %1 bitů někteří příjemci odmítají, vytvořte "
                    "delší")
                    .arg(kDkimRecommendedBits);
    return ok(text + ".");
}

}  // namespace

// Settings come by value, so a password read from stdin changes only this copy.
Report probeConnection(MailerSettings settings, const Arguments& arguments, EventLog& log,
                       std::FILE* out) {
    const QString& what = arguments.probe;
    Report r;
    // Missing settings are reported as kExitBadSettings with cause kSettings, which is distinct
    // from a connection that was tried and failed.
    const auto settingsFault = [](const QString& text) {
        Report s;
        s.code = kExitBadSettings;
        s.cause = cause::kSettings;
        s.message = text;
        return s;
    };
    if (what == argument::probeSmtp) {
        if (arguments.passwordFromInput) settings.smtp.password = passwordFromInput();
        r = probeSmtp(settings.smtp, settings);
    } else if (what == argument::probeImap) {
        if (arguments.passwordFromInput) settings.mailbox.password = passwordFromInput();
        // Without a configured mailbox no connection is attempted, and the message names the
        // server key as the one to fill in.
        r = settings.mailbox.configured()
                ? probeImap(settings.mailbox)
                : settingsFault("Není vyplněn " +
                                key(contract::mailbox::section, contract::mailbox::server) + ".");
    } else {
        r = settings.dkim.configured()
                ? probeDkim(settings.dkim)
                : settingsFault("Není vyplněna " +
                                key(contract::dkim::section, contract::dkim::domain) + ".");
    }
    // The flag makes the result file's Beh read as a probe rather than a control or campaign run.
    r.probe = true;
    // Only kExitAllSent reads OK. Every other code, settings faults included, reads CHYBA.
    const QString line =
        "ZKOUŠKA " + what + ": " + (r.code == kExitAllSent ? "OK " : "CHYBA ") + r.message;
    log.write(line);
    say(out, line);
    return r;
}

}  // namespace mailer
