/*
 * Builds and runs the "Nastavení" dialog over installation::Settings. The constructor lays out
 * five tabs (database, SMTP, IMAP, DKIM and the per-type overrides table) and wires their buttons.
 * showModal calls load, which fills the widgets from installation::read and records in
 * passwordsInFiles_ whether clear-text passwords were found; save gathers the widgets through
 * settings(), runs installation::check, and writes using that flag. The "Vyzkoušet" buttons and
 * "Nový klíč…" run their blocking work through RunBeside under a wait cursor and show the verdict
 * in a message box. files_ is fixed at construction, and save relies on load having run first to
 * set passwordsInFiles_.
 */
#include "settingswindow.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "background.h"
#include "databasecheck.h"
#include "dkimkey.h"
#include "failurereport.h"
#include "messages.h"
#include "secrets.h"
#include "uiseam.h"

namespace {
// The title of the window and of every message box it shows.
const QString kTitle = QStringLiteral("Nastavení");
// The overrides table's row labels, in the order of mailingTypes() and of Settings::overrides, so
// row r is type r.
const QStringList kTypeNames{QStringLiteral("Hotel"), QStringLiteral("Wellness"),
                             QStringLiteral("Ostatní"), QStringLiteral("Ostatní 2")};

QLineEdit* field(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    return e;
}

QLineEdit* passwordField(QWidget* parent, const char* name) {
    QLineEdit* e = field(parent, name);
    e->setEchoMode(QLineEdit::Password);
    return e;
}

// The shown text is Czech, while the item data is the value kept in the settings (none, starttls,
// tls). Code reads and sets the data, never the text.
QComboBox* securityBox(QWidget* parent, const char* name) {
    auto* b = new QComboBox(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->addItem(QStringLiteral("žádné"), QStringLiteral("none"));
    b->addItem(QStringLiteral("STARTTLS"), QStringLiteral("starttls"));
    b->addItem(QStringLiteral("TLS"), QStringLiteral("tls"));
    return b;
}

void setSecurity(QComboBox* box, const QString& value) {
    // An empty value counts as "none". A value not among the items, such as "ssl", gives -1 and
    // falls back to index 0, which is also "none".
    const int i = box->findData(value.isEmpty() ? QStringLiteral("none") : value);
    box->setCurrentIndex(i < 0 ? 0 : i);
}

QPushButton* tryButton(QWidget* parent, const char* name) {
    auto* b = new QPushButton(QStringLiteral("Vyzkoušet"), parent);
    b->setObjectName(QString::fromLatin1(name));
    // In a QDialog a QPushButton is auto-default by default, and Enter in a field could then start
    // a probe. The same holds for the other action buttons here.
    b->setAutoDefault(false);
    return b;
}

// A page of the tabs: a form and the "Vyzkoušet" button at its foot, on the right.
QFormLayout* page(QTabWidget* tabs, const QString& title, QPushButton* tryIt = nullptr) {
    auto* w = new QWidget(tabs);
    auto* column = new QVBoxLayout(w);
    auto* form = new QFormLayout;
    column->addLayout(form);
    column->addStretch();
    if (tryIt) {
        // The button was made with the dialog as parent; here it moves onto its page so that the
        // page's layout places it.
        tryIt->setParent(w);
        auto* row = new QHBoxLayout;
        row->addStretch();
        row->addWidget(tryIt);
        column->addLayout(row);
    }
    tabs->addTab(w, title);
    return form;
}

// "Povolit heslo bez šifrování": enabled for the security "none" only (elsewhere unticked),
// its warning shown while it is ticked.
void clearPasswordBox(QComboBox* security, QCheckBox* allow, QLabel* warning) {
    // Leaving "none" unticks the box first, so a ticked permission never survives a switch to
    // STARTTLS or TLS. The warning shows only while "none" is chosen and the box is ticked.
    const auto update = [security, allow, warning] {
        const bool none = security->currentData().toString() == QStringLiteral("none");
        if (!none) allow->setChecked(false);
        allow->setEnabled(none);
        warning->setVisible(none && allow->isChecked());
    };
    // The checkbox is the context of both connections, so they end with it.
    QObject::connect(security, &QComboBox::currentIndexChanged, allow, update);
    QObject::connect(allow, &QCheckBox::toggled, allow, update);
    // This runs once now, so the initial state matches the combo box before any signal fires.
    update();
}

QCheckBox* clearPasswordCheck(QWidget* parent, const char* name) {
    auto* c = new QCheckBox(QStringLiteral("Povolit heslo bez šifrování (nedoporučeno)"), parent);
    c->setObjectName(QString::fromLatin1(name));
    return c;
}

QLabel* clearPasswordWarning(QWidget* parent, const char* name) {
    auto* l = new QLabel(QStringLiteral("Pozor: heslo půjde po síti nešifrované a kdokoli na "
                                        "cestě k serveru ho může přečíst. Zvolte raději "
                                        "zabezpečení STARTTLS nebo TLS."),
                         parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: #a00000;"));
    return l;
}

}  // namespace

SettingsWindow::SettingsWindow(installation::Files files, QWidget* parent)
    : QDialog(parent), files_(std::move(files)) {
    setObjectName(QStringLiteral("SettingsWindow"));
    setWindowTitle(kTitle);
    auto* layout = new QVBoxLayout(this);

    passwordNotice = new QLabel(this);
    passwordNotice->setObjectName(QStringLiteral("passwordNotice"));
    passwordNotice->setWordWrap(true);
    // It is ticked by default but stays hidden unless load finds a password in a file; save
    // ignores it then.
    movePasswords =
        new QCheckBox(QStringLiteral("Při uložení přesunout hesla ze souborů do klíčenky"), this);
    movePasswords->setObjectName(QStringLiteral("movePasswords"));
    movePasswords->setChecked(true);
    layout->addWidget(passwordNotice);
    layout->addWidget(movePasswords);

    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("tabs"));
    layout->addWidget(tabs);

    // The button is made before its page, so page can put it at the page's foot.
    dbTry = tryButton(this, "dbTry");
    QFormLayout* f = page(tabs, QStringLiteral("Databáze"), dbTry);
    dbHost = field(this, "dbHost");
    dbPort = field(this, "dbPort");
    // The placeholder shows what an empty field means; an empty port is taken as 3306.
    dbPort->setPlaceholderText(QStringLiteral("3306"));
    dbUser = field(this, "dbUser");
    dbUser->setPlaceholderText(QStringLiteral("root"));
    dbPassword = passwordField(this, "dbPassword");
    dbTls = new QCheckBox(QStringLiteral("šifrovat (TLS) a ověřit certifikát serveru"), this);
    dbTls->setObjectName(QStringLiteral("dbTls"));
    dbCaFile = field(this, "dbCaFile");
    dbCaFile->setPlaceholderText(QStringLiteral("certifikáty systému"));
    f->addRow(QStringLiteral("Server:"), dbHost);
    f->addRow(QStringLiteral("Port:"), dbPort);
    f->addRow(QStringLiteral("Uživatel:"), dbUser);
    f->addRow(QStringLiteral("Heslo:"), dbPassword);
    f->addRow(QString(), dbTls);
    f->addRow(QStringLiteral("Certifikát CA:"),
              withBrowse(dbCaFile, QStringLiteral("Certifikát CA databáze"),
                         QStringLiteral("Certifikát PEM (*.pem *.crt)")));

    smtpTry = tryButton(this, "smtpTry");
    f = page(tabs, QStringLiteral("Odesílání (SMTP)"), smtpTry);
    smtpServer = field(this, "smtpServer");
    smtpPort = field(this, "smtpPort");
    smtpPort->setPlaceholderText(QStringLiteral("podle zabezpečení: 25, 587, 465"));
    smtpSecurity = securityBox(this, "smtpSecurity");
    smtpCaFile = field(this, "smtpCaFile");
    smtpCaFile->setPlaceholderText(QStringLiteral("certifikáty systému"));
    smtpUser = field(this, "smtpUser");
    smtpPassword = passwordField(this, "smtpPassword");
    smtpClearPassword = clearPasswordCheck(this, "smtpClearPassword");
    smtpClearWarning = clearPasswordWarning(this, "smtpClearWarning");
    smtpSender = field(this, "smtpSender");
    smtpSenderName = field(this, "smtpSenderName");
    smtpReplyTo = field(this, "smtpReplyTo");
    smtpUnsubscribe = field(this, "smtpUnsubscribe");
    smtpUnsubscribe->setPlaceholderText(
        QStringLiteral("https://hotel.cz/odhlasit (služba emailing-odhlaseni)"));
    smtpUnsubscribeMail = field(this, "smtpUnsubscribeMail");
    smtpUnsubscribeMail->setPlaceholderText(
        QStringLiteral("prázdné: uživatel schránky, adresa pro odpovědi nebo odesílatel"));
    smtpPerMinute = field(this, "smtpPerMinute");
    smtpPerMinute->setPlaceholderText(QStringLiteral("0 = bez omezení"));
    smtpConnections = field(this, "smtpConnections");
    smtpConnections->setPlaceholderText(QStringLiteral("1"));
    f->addRow(QStringLiteral("Server:"), smtpServer);
    f->addRow(QStringLiteral("Port:"), smtpPort);
    f->addRow(QStringLiteral("Zabezpečení:"), smtpSecurity);
    f->addRow(QStringLiteral("Certifikát CA:"),
              withBrowse(smtpCaFile, QStringLiteral("Certifikát CA serveru SMTP"),
                         QStringLiteral("Certifikát PEM (*.pem *.crt)")));
    f->addRow(QStringLiteral("Uživatel:"), smtpUser);
    f->addRow(QStringLiteral("Heslo:"), smtpPassword);
    f->addRow(QString(), smtpClearPassword);
    f->addRow(QString(), smtpClearWarning);
    clearPasswordBox(smtpSecurity, smtpClearPassword, smtpClearWarning);
    f->addRow(QStringLiteral("Odesílatel:"), smtpSender);
    f->addRow(QStringLiteral("Jméno odesílatele:"), smtpSenderName);
    f->addRow(QStringLiteral("Odpovědi na:"), smtpReplyTo);
    f->addRow(QStringLiteral("Odhlášení:"), smtpUnsubscribe);
    f->addRow(QStringLiteral("Odhlášení e-mailem:"), smtpUnsubscribeMail);
    f->addRow(QStringLiteral("Zpráv za minutu:"), smtpPerMinute);
    f->addRow(QStringLiteral("Souběžných spojení:"), smtpConnections);

    imapTry = tryButton(this, "imapTry");
    f = page(tabs, QStringLiteral("Schránka (IMAP)"), imapTry);
    imapServer = field(this, "imapServer");
    imapPort = field(this, "imapPort");
    imapPort->setPlaceholderText(QStringLiteral("podle zabezpečení: 143, 993"));
    imapSecurity = securityBox(this, "imapSecurity");
    imapUser = field(this, "imapUser");
    imapPassword = passwordField(this, "imapPassword");
    imapClearPassword = clearPasswordCheck(this, "imapClearPassword");
    imapClearWarning = clearPasswordWarning(this, "imapClearWarning");
    imapFolder = field(this, "imapFolder");
    imapFolder->setPlaceholderText(QStringLiteral("INBOX"));
    f->addRow(QStringLiteral("Server:"), imapServer);
    f->addRow(QStringLiteral("Port:"), imapPort);
    f->addRow(QStringLiteral("Zabezpečení:"), imapSecurity);
    f->addRow(QStringLiteral("Uživatel:"), imapUser);
    f->addRow(QStringLiteral("Heslo:"), imapPassword);
    f->addRow(QString(), imapClearPassword);
    f->addRow(QString(), imapClearWarning);
    clearPasswordBox(imapSecurity, imapClearPassword, imapClearWarning);
    f->addRow(QStringLiteral("Složka:"), imapFolder);

    dkimTry = tryButton(this, "dkimTry");
    f = page(tabs, QStringLiteral("DKIM"), dkimTry);
    dkimDomain = field(this, "dkimDomain");
    dkimSelector = field(this, "dkimSelector");
    dkimKeyFile = field(this, "dkimKeyFile");
    f->addRow(QStringLiteral("Doména:"), dkimDomain);
    f->addRow(QStringLiteral("Selektor:"), dkimSelector);
    f->addRow(QStringLiteral("Soubor klíče:"),
              withBrowse(dkimKeyFile, QStringLiteral("Soukromý klíč DKIM"),
                         QStringLiteral("Klíč PEM (*.pem *.key)")));
    dkimNew = new QPushButton(QStringLiteral("Nový klíč…"), this);
    dkimNew->setObjectName(QStringLiteral("dkimNew"));
    dkimNew->setAutoDefault(false);
    auto* newRow = new QHBoxLayout;
    newRow->addWidget(dkimNew);
    newRow->addStretch();
    f->addRow(QString(), newRow);
    dkimRecordBox = new QWidget(this);
    dkimRecordBox->setObjectName(QStringLiteral("dkimRecordBox"));
    auto* recordColumn = new QVBoxLayout(dkimRecordBox);
    recordColumn->setContentsMargins(0, 0, 0, 0);
    auto* recordHint = new QLabel(QStringLiteral("Záznam DNS, který správce domény zveřejní "
                                                 "(bez něj příjemci podpis neověří):"),
                                  dkimRecordBox);
    recordHint->setWordWrap(true);
    recordColumn->addWidget(recordHint);
    auto* recordRow = new QHBoxLayout;
    dkimRecord = new QLineEdit(dkimRecordBox);
    dkimRecord->setObjectName(QStringLiteral("dkimRecord"));
    dkimRecord->setReadOnly(true);
    dkimCopy = new QPushButton(QStringLiteral("Kopírovat"), dkimRecordBox);
    dkimCopy->setObjectName(QStringLiteral("dkimCopy"));
    dkimCopy->setAutoDefault(false);
    recordRow->addWidget(dkimRecord);
    recordRow->addWidget(dkimCopy);
    recordColumn->addLayout(recordRow);
    f->addRow(dkimRecordBox);
    // The record row stays hidden until newDkimKey makes a key; load hides it again.
    dkimRecordBox->hide();

    f = page(tabs, QStringLiteral("Typy rozesílání"));
    auto* hint = new QLabel(QStringLiteral("Prázdné pole: platí hodnota z karty Odesílání."), this);
    hint->setWordWrap(true);
    // There are 4 rows, one per mailing type, and 3 columns in the order of TypeOverride's fields:
    // sender, sender name, unsubscribe.
    overrides = new QTableWidget(4, 3, this);
    overrides->setObjectName(QStringLiteral("overrides"));
    overrides->setHorizontalHeaderLabels({QStringLiteral("Odesílatel"),
                                          QStringLiteral("Jméno odesílatele"),
                                          QStringLiteral("Odhlášení")});
    overrides->setVerticalHeaderLabels(kTypeNames);
    overrides->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Every cell gets an item up front, so item(r, c) in load and settings() never returns null.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) overrides->setItem(r, c, new QTableWidgetItem);
    f->addRow(hint);
    f->addRow(overrides);

    auto* buttons = new QDialogButtonBox(this);
    saveButton = buttons->addButton(QStringLiteral("Uložit"), QDialogButtonBox::AcceptRole);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    closeButton = buttons->addButton(QStringLiteral("Zavřít"), QDialogButtonBox::RejectRole);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    layout->addWidget(buttons);
    connect(saveButton, &QPushButton::clicked, this, [this] {
        Guarded([&] {
            // The dialog closes only when save succeeds. A failed check leaves it open with
            // everything the user typed.
            if (save()) accept();
        });
    });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(dbTry, &QPushButton::clicked, this, [this] { Guarded([&] { tryDatabase(); }); });
    using installation::ProbeKind;
    connect(smtpTry, &QPushButton::clicked, this,
            [this] { Guarded([&] { tryWithMailer(ProbeKind::Smtp); }); });
    connect(imapTry, &QPushButton::clicked, this,
            [this] { Guarded([&] { tryWithMailer(ProbeKind::Mailbox); }); });
    connect(dkimTry, &QPushButton::clicked, this,
            [this] { Guarded([&] { tryWithMailer(ProbeKind::Dkim); }); });
    connect(dkimNew, &QPushButton::clicked, this, [this] { Guarded([&] { newDkimKey(); }); });
    connect(dkimCopy, &QPushButton::clicked, this, [this] {
        // The text is selected so the user sees what went to the clipboard.
        dkimRecord->selectAll();
        QApplication::clipboard()->setText(dkimRecord->text());
    });
    // The keyboard's order: each page's fields from the top, its "Vyzkoušet" last, page
    // after page (Ctrl+Tab goes to the next page's first field).
    const QList<QWidget*> order{dbHost,
                                dbPort,
                                dbUser,
                                dbPassword,
                                dbTls,
                                dbCaFile,
                                dbTry,
                                smtpServer,
                                smtpPort,
                                smtpSecurity,
                                smtpCaFile,
                                smtpUser,
                                smtpPassword,
                                smtpClearPassword,
                                smtpSender,
                                smtpSenderName,
                                smtpReplyTo,
                                smtpUnsubscribe,
                                smtpUnsubscribeMail,
                                smtpPerMinute,
                                smtpConnections,
                                smtpTry,
                                imapServer,
                                imapPort,
                                imapSecurity,
                                imapUser,
                                imapPassword,
                                imapClearPassword,
                                imapFolder,
                                imapTry,
                                dkimDomain,
                                dkimSelector,
                                dkimKeyFile,
                                dkimNew,
                                dkimTry,
                                overrides,
                                saveButton,
                                closeButton};
    // Each call links a widget to the one before it: 38 widgets give 37 links. The browse buttons
    // are not in the list.
    for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
    resize(560, 520);
}

// The line edit is wrapped in a row with a "…" button, and the row is what goes into the form. The
// edit is reparented to the row.
QWidget* SettingsWindow::withBrowse(QLineEdit* edit, const QString& title, const QString& filter) {
    auto* box = new QWidget(this);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    edit->setParent(box);
    row->addWidget(edit);
    auto* browse = new QToolButton(box);
    // For example, "dbCaFile" gives the name "dbCaFileBrowse".
    browse->setObjectName(edit->objectName() + QStringLiteral("Browse"));
    browse->setText(QStringLiteral("…"));
    row->addWidget(browse);
    connect(browse, &QToolButton::clicked, this, [this, edit, title, filter] {
        ui::FileRequest r;
        r.title = title;
        r.filter = filter;
        r.initialFile = edit->text();
        r.parent = this;
        // The dialog starts at the current text. A cancelled choice leaves the field as it was,
        // and a chosen path is shown with native separators.
        if (const auto chosen = ui::getOpenFileName(r))
            edit->setText(QDir::toNativeSeparators(*chosen));
    });
    return box;
}

int SettingsWindow::showModal() {
    // It loads on every showing, so the window reflects the files as they stand now, not an
    // earlier session's edits.
    load();
    tabs->setCurrentIndex(0);
    dbHost->setFocus();
    return exec();
}

void SettingsWindow::load() {
    const installation::Settings s = installation::read(files_);
    dbHost->setText(s.database.host);
    dbPort->setText(s.database.port);
    dbUser->setText(s.database.user);
    dbPassword->setText(s.database.password);
    dbTls->setChecked(s.database.tls);
    dbCaFile->setText(s.database.caFile);
    smtpServer->setText(s.smtp.server);
    smtpPort->setText(s.smtp.port);
    setSecurity(smtpSecurity, s.smtp.security);
    smtpCaFile->setText(s.smtp.caFile);
    smtpUser->setText(s.smtp.user);
    smtpPassword->setText(s.smtp.password);
    // setSecurity runs first, so currentData already holds the loaded security. A clear-password
    // flag read together with STARTTLS or TLS stays unticked, in line with clearPasswordBox.
    smtpClearPassword->setChecked(s.smtp.clearPassword &&
                                  smtpSecurity->currentData().toString() == "none");
    smtpSender->setText(s.smtp.sender);
    smtpSenderName->setText(s.smtp.senderName);
    smtpReplyTo->setText(s.smtp.replyTo);
    smtpUnsubscribe->setText(s.smtp.unsubscribe);
    smtpUnsubscribeMail->setText(s.smtp.unsubscribeMail);
    smtpPerMinute->setText(s.smtp.perMinute);
    smtpConnections->setText(s.smtp.connections);
    imapServer->setText(s.mailbox.server);
    imapPort->setText(s.mailbox.port);
    setSecurity(imapSecurity, s.mailbox.security);
    imapUser->setText(s.mailbox.user);
    imapPassword->setText(s.mailbox.password);
    imapClearPassword->setChecked(s.mailbox.clearPassword &&
                                  imapSecurity->currentData().toString() == "none");
    imapFolder->setText(s.mailbox.folder);
    dkimDomain->setText(s.dkim.domain);
    dkimSelector->setText(s.dkim.selector);
    dkimKeyFile->setText(s.dkim.keyFile);
    // The record belongs to a key made during a showing of the window, so it is cleared along with
    // its row.
    dkimRecord->clear();
    dkimRecordBox->hide();
    for (int r = 0; r < 4; ++r) {
        const installation::TypeOverride& o = s.overrides[size_t(r)];
        overrides->item(r, 0)->setText(o.sender);
        overrides->item(r, 1)->setText(o.senderName);
        overrides->item(r, 2)->setText(o.unsubscribe);
    }
    QStringList where;
    if (s.database.passwordInFile) where << QDir::toNativeSeparators(files_.programSettings);
    // Only one section is named: [Smtp] when the SMTP password is in the file, else [Odhlaseni]
    // for the mailbox's. With both in the file, only [Smtp] appears.
    if (s.smtp.passwordInFile || s.mailbox.passwordInFile)
        where << QStringLiteral("emailing.ini (oddíl %1)")
                     .arg(s.smtp.passwordInFile ? QStringLiteral("[Smtp]")
                                                : QStringLiteral("[Odhlaseni]"));
    // save reads this, so the "move" tick counts only when load found such a password.
    passwordsInFiles_ = !where.isEmpty();
    passwordNotice->setText(
        QStringLiteral("Heslo je uložené v čitelné podobě v souboru %1, který mohou číst i "
                       "jiní uživatelé počítače. Při uložení ho program může přesunout do "
                       "klíčenky uživatele (a ze souboru ho odstraní).")
            .arg(where.join(QStringLiteral(" a "))));
    passwordNotice->setVisible(passwordsInFiles_);
    movePasswords->setVisible(passwordsInFiles_);
}

installation::Settings SettingsWindow::settings() const {
    installation::Settings s;
    // Every field is trimmed except the passwords, which go as typed, so spaces in a password are
    // kept.
    const auto text = [](const QLineEdit* e) { return e->text().trimmed(); };
    s.database = {text(dbHost),       text(dbPort),   text(dbUser), dbPassword->text(),
                  dbTls->isChecked(), text(dbCaFile), false};
    s.smtp.server = text(smtpServer);
    s.smtp.port = text(smtpPort);
    s.smtp.security = smtpSecurity->currentData().toString();
    s.smtp.caFile = text(smtpCaFile);
    s.smtp.user = text(smtpUser);
    s.smtp.password = smtpPassword->text();
    s.smtp.clearPassword = smtpClearPassword->isChecked();
    s.smtp.sender = text(smtpSender);
    s.smtp.senderName = text(smtpSenderName);
    s.smtp.replyTo = text(smtpReplyTo);
    s.smtp.unsubscribe = text(smtpUnsubscribe);
    s.smtp.unsubscribeMail = text(smtpUnsubscribeMail);
    s.smtp.perMinute = text(smtpPerMinute);
    s.smtp.connections = text(smtpConnections);
    s.mailbox.server = text(imapServer);
    s.mailbox.port = text(imapPort);
    s.mailbox.security = imapSecurity->currentData().toString();
    s.mailbox.user = text(imapUser);
    s.mailbox.password = imapPassword->text();
    s.mailbox.clearPassword = imapClearPassword->isChecked();
    s.mailbox.folder = text(imapFolder);
    s.dkim = {text(dkimDomain), text(dkimSelector), text(dkimKeyFile)};
    for (int r = 0; r < 4; ++r)
        s.overrides[size_t(r)] = {overrides->item(r, 0)->text().trimmed(),
                                  overrides->item(r, 1)->text().trimmed(),
                                  overrides->item(r, 2)->text().trimmed()};
    return s;
}

bool SettingsWindow::save() {
    const installation::Settings s = settings();
    // check reports only the first fault. With any fault nothing is written and false keeps the
    // dialog open.
    const QString fault = installation::check(s, files_);
    if (!fault.isEmpty()) {
        ShowError(fault, kTitle);
        return false;
    }
    // installation::write throws WriteError, which leaves save without the info message.
    installation::write(s, files_, passwordsInFiles_ && movePasswords->isChecked());
    const bool kept = passwordsInFiles_ && !movePasswords->isChecked();
    // There are three outcomes: passwords left in the files when the tick was cleared; passwords
    // in the keyring when it is available; otherwise passwords in secrets::fileStore().
    ShowInfo(QStringLiteral("Nastavení je uložené.\n") +
                 (kept ? QStringLiteral("Hesla zůstala v souborech nastavení, jak byla.")
                  : secrets::keyringAvailable()
                      ? QStringLiteral("Hesla jsou v klíčence uživatele.")
                      : QStringLiteral("Hesla jsou v souboru %1, který smí číst jen vy.")
                            .arg(QDir::toNativeSeparators(secrets::fileStore()))),
             kTitle);
    return true;
}

void SettingsWindow::tryDatabase() {
    const installation::Database d = settings().database;
    if (d.host.isEmpty()) {
        ShowError(QStringLiteral("Zadejte server databáze (jméno nebo adresu IP)."), kTitle);
        return;
    }
    installation::DatabaseCheck verdict;
    // A relative CA name is taken against the settings file's folder, as databaseCaFile does.
    const QString caFolder = QFileInfo(files_.programSettings).absolutePath();
    setCursor(Qt::WaitCursor);
    // verdict is assigned by reference inside the callable and read only after RunBeside has
    // returned.
    RunBeside([&] { verdict = installation::checkDatabase(d, caFolder); });
    unsetCursor();
    if (verdict.ok)
        ShowInfo(verdict.text, kTitle);
    else
        ShowError(verdict.text, kTitle);
}

void SettingsWindow::tryWithMailer(installation::ProbeKind kind) {
    using installation::ProbeKind;
    const installation::Settings s = settings();
    // Each probe needs its minimum: a server for SMTP and IMAP, a key file for DKIM. Without it
    // the message shows and no mailer runs.
    const QString missing =
        kind == ProbeKind::Smtp && s.smtp.server.isEmpty()
            ? QStringLiteral("Zadejte server SMTP (jméno nebo adresu IP).")
        : kind == ProbeKind::Mailbox && s.mailbox.server.isEmpty()
            ? QStringLiteral("Zadejte server schránky IMAP (jméno nebo adresu IP).")
        : kind == ProbeKind::Dkim && s.dkim.keyFile.isEmpty()
            ? QStringLiteral("Zadejte soubor klíče DKIM (nebo vytvořte nový klíč).")
            : QString();
    if (!missing.isEmpty()) {
        ShowError(missing, kTitle);
        return;
    }
    QPushButton* button = kind == ProbeKind::Smtp      ? smtpTry
                          : kind == ProbeKind::Mailbox ? imapTry
                                                       : dkimTry;
    // This may be empty; probeWithMailer then answers with its own message instead of starting
    // anything.
    const QString mailer = installation::probeMailer(files_);
    // The first type's (hotel) mailing folder is the one relative CA and key names are resolved
    // against.
    const QString mailingDir = QFileInfo(files_.mailingSettings(0)).absolutePath();
    installation::ProbeVerdict verdict;
    // The window stays responsive: the button tells that the test runs, and how long.
    QElapsedTimer clock;
    clock.start();
    // The button is disabled while the probe runs, so a second click cannot start another probe of
    // the same kind.
    button->setEnabled(false);
    button->setText(QStringLiteral("Zkouším…"));
    setCursor(Qt::WaitCursor);
    RunBeside(
        [&] { verdict = installation::probeWithMailer(mailer, kind, s, mailingDir); },
        [&] { button->setText(QStringLiteral("Zkouším… %1 s").arg(clock.elapsed() / 1000)); });
    unsetCursor();
    button->setText(QStringLiteral("Vyzkoušet"));
    button->setEnabled(true);
    if (verdict.ok)
        ShowInfo(verdict.text, kTitle);
    else
        ShowError(verdict.text, kTitle);
}

void SettingsWindow::newDkimKey() {
    const QString domain = dkimDomain->text().trimmed();
    const QString selector = dkimSelector->text().trimmed();
    // The DNS record is built from both names, so a key is not made without them.
    if (domain.isEmpty() || selector.isEmpty()) {
        ShowError(QStringLiteral("Pro nový klíč vyplňte doménu a selektor DKIM (např. hotel.cz "
                                 "a mail2024): záznam DNS klíče nese jejich jména."),
                  kTitle);
        return;
    }
    ui::FileRequest r;
    r.title = QStringLiteral("Uložit nový klíč DKIM");
    r.filter = QStringLiteral("Klíč PEM (*.pem)");
    r.defaultSuffix = QStringLiteral("pem");
    // The proposed file sits in the program's folder and is named after the selector: selector
    // mail2024 gives dkim-mail2024.pem.
    r.initialFile = QDir(QFileInfo(files_.programSettings).absolutePath())
                        .filePath(QStringLiteral("dkim-%1.pem").arg(selector));
    r.parent = this;
    const auto chosen = ui::getSaveFileName(r);
    // A cancelled save dialog ends here, before any key is made.
    if (!chosen) return;
    installation::NewDkimKey key;
    setCursor(Qt::WaitCursor);
    RunBeside([&] { key = installation::makeDkimKey(*chosen); });
    unsetCursor();
    // On failure the window's DKIM fields and record stay as they were.
    if (!key.error.isEmpty()) {
        ShowError(key.error, kTitle);
        return;
    }
    // Only the window changes here. The key file name is written to the settings by save, as the
    // message below asks.
    dkimKeyFile->setText(QDir::toNativeSeparators(*chosen));
    dkimRecord->setText(installation::dkimDnsRecord(selector, domain, key.publicKey));
    // The cursor goes to position 0, so the start of the long record is what shows in the field.
    dkimRecord->setCursorPosition(0);
    dkimRecordBox->show();
    ShowInfo(QStringLiteral("Nový klíč DKIM (RSA, %1 bitů) je uložený v souboru %2, který smí "
                            "číst jen vy.\nZveřejněte v DNS domény %3 záznam, který okno "
                            "ukazuje (tlačítko Kopírovat), a nastavení uložte.")
                 .arg(installation::kDkimKeyBits)
                 .arg(QDir::toNativeSeparators(*chosen), domain),
             kTitle);
}

#include "moc_settingswindow.cpp"
