/*
 * Shows the addresses kept by unsubscribelist and lets the user search, add and remove them.
 * showModal reconnects if needed, makes sure the table exists, empties the fields, then calls
 * refresh, which rebuilds the whole table from Entries filtered by the search text. Adding and
 * removing write through unsubscribelist and then call refresh again, so the table always shows
 * the stored state. Each handler runs inside Guarded. The remove button is enabled only while
 * chosenAddress finds a chosen row.
 */
#include "unsubscribewindow.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "database.h"
#include "failurereport.h"
#include "messages.h"
#include "unsubscribelist.h"

namespace {
// The window's title, also used as the title of every message it shows.
const QString kTitle = QStringLiteral("Odhlášené adresy");
}  // namespace

UnsubscribeWindow::UnsubscribeWindow(Connection& connection, const QString& user, QWidget* parent)
    : QDialog(parent), connection_(connection), user_(user) {
    setObjectName(QStringLiteral("UnsubscribeWindow"));
    setWindowTitle(kTitle);
    resize(780, 460);

    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(
        QStringLiteral("Na tyto adresy se e-mail z žádného seznamu neposílá. Program sem zapíše "
                       "odhlášení hostů a adresy, které trvale nelze doručit."),
        this);
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* searchRow = new QHBoxLayout;
    auto* searchLabel = new QLabel(QStringLiteral("Hledat:"), this);
    SearchEdit = new QLineEdit(this);
    SearchEdit->setObjectName(QStringLiteral("SearchEdit"));
    SearchEdit->setPlaceholderText(QStringLiteral("část adresy, např. novak nebo @seznam.cz"));
    SearchEdit->setClearButtonEnabled(true);
    searchLabel->setBuddy(SearchEdit);
    CountLabel = new QLabel(this);
    CountLabel->setObjectName(QStringLiteral("CountLabel"));
    searchRow->addWidget(searchLabel);
    searchRow->addWidget(SearchEdit, 1);
    searchRow->addWidget(CountLabel);
    layout->addLayout(searchRow);

    // Five columns, in the order of the cells that refresh writes: address, time, reason text,
    // note and who wrote it.
    Table = new QTableWidget(0, 5, this);
    Table->setObjectName(QStringLiteral("Table"));
    Table->setHorizontalHeaderLabels({QStringLiteral("Adresa"), QStringLiteral("Kdy"),
                                      QStringLiteral("Důvod"), QStringLiteral("Poznámka"),
                                      QStringLiteral("Zapsal")});
    // Cells are read-only; entries change only through the add and remove buttons.
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::SingleSelection);
    Table->verticalHeader()->hide();
    Table->setWordWrap(false);
    // The first four columns get fixed widths; the last, "Zapsal", stretches to the dialog's edge.
    Table->horizontalHeader()->setStretchLastSection(true);
    Table->setColumnWidth(0, 190);
    Table->setColumnWidth(1, 135);
    Table->setColumnWidth(2, 140);
    Table->setColumnWidth(3, 150);
    layout->addWidget(Table, 1);

    auto* addRow = new QGridLayout;
    auto* addressLabel = new QLabel(QStringLiteral("Adresa:"), this);
    AddressEdit = new QLineEdit(this);
    AddressEdit->setObjectName(QStringLiteral("AddressEdit"));
    addressLabel->setBuddy(AddressEdit);
    auto* reasonLabel = new QLabel(QStringLiteral("Důvod:"), this);
    ReasonEdit = new QLineEdit(this);
    ReasonEdit->setObjectName(QStringLiteral("ReasonEdit"));
    ReasonEdit->setPlaceholderText(QStringLiteral("např. host si to přál telefonicky"));
    reasonLabel->setBuddy(ReasonEdit);
    AddButton = new QPushButton(QStringLiteral("Přidat"), this);
    AddButton->setObjectName(QStringLiteral("AddButton"));
    // No button here is auto-default, so Enter in the address field adds the address through
    // returnPressed without also pressing a dialog button such as the close button.
    AddButton->setAutoDefault(false);
    addRow->addWidget(addressLabel, 0, 0);
    addRow->addWidget(AddressEdit, 0, 1);
    addRow->addWidget(reasonLabel, 0, 2);
    addRow->addWidget(ReasonEdit, 0, 3);
    addRow->addWidget(AddButton, 0, 4);
    addRow->setColumnStretch(1, 1);
    addRow->setColumnStretch(3, 1);
    layout->addLayout(addRow);

    auto* buttons = new QHBoxLayout;
    RemoveButton = new QPushButton(QStringLiteral("Odebrat ze seznamu…"), this);
    RemoveButton->setObjectName(QStringLiteral("RemoveButton"));
    RemoveButton->setAutoDefault(false);
    CloseButton = new QPushButton(QStringLiteral("Zavřít"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setAutoDefault(false);
    buttons->addWidget(RemoveButton);
    buttons->addStretch(1);
    buttons->addWidget(CloseButton);
    layout->addLayout(buttons);

    // Each change of the search text reads the list from the database again, with no delay.
    connect(SearchEdit, &QLineEdit::textChanged, this, [this] { Guarded([&] { refresh(); }); });
    connect(AddButton, &QPushButton::clicked, this, [this] { Guarded([&] { addClick(); }); });
    connect(AddressEdit, &QLineEdit::returnPressed, this, [this] { Guarded([&] { addClick(); }); });
    connect(RemoveButton, &QPushButton::clicked, this, [this] { Guarded([&] { removeClick(); }); });
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(Table, &QTableWidget::itemSelectionChanged, this,
            [this] { RemoveButton->setEnabled(!chosenAddress().isEmpty()); });
    // No row is chosen yet, so nothing can be removed.
    RemoveButton->setEnabled(false);
}

int UnsubscribeWindow::showModal() {
    // Reconnecting and ensuring the table come before refresh, the first read of the table.
    connection_.reopenIfDropped();
    unsubscribelist::EnsureTable(connection_);
    // Each opening starts afresh: the whole list, empty fields.
    AddressEdit->clear();
    ReasonEdit->clear();
    {
        // The blocker stops the clearing from running refresh through textChanged; refresh runs
        // once, below.
        const QSignalBlocker quiet(SearchEdit);
        SearchEdit->clear();
    }
    refresh();
    AddressEdit->setFocus();
    return exec();
}

void UnsubscribeWindow::refresh() {
    const std::vector<unsubscribelist::Entry> entries =
        unsubscribelist::Entries(connection_, SearchEdit->text());
    // Dropping every row first rebuilds the table from scratch on each read.
    Table->setRowCount(0);
    Table->setRowCount(int(entries.size()));
    for (int row = 0; row < int(entries.size()); ++row) {
        const unsubscribelist::Entry& e = entries[std::size_t(row)];
        // The stored duvod is shown through ReasonText, not as stored.
        const QString cells[] = {e.email, e.kdy, unsubscribelist::ReasonText(e.duvod), e.poznamka,
                                 e.kdo};
        for (int column = 0; column < 5; ++column)
            Table->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
    // The count is of the entries that match the search: three matches show "adres: 3".
    CountLabel->setText(QStringLiteral("adres: %1").arg(entries.size()));
    // Rebuilding the rows drops the selection, so the button follows what is chosen now.
    RemoveButton->setEnabled(!chosenAddress().isEmpty());
}

void UnsubscribeWindow::addClick() {
    const QString address = AddressEdit->text();
    // A non-empty problem text refuses the address; the field keeps what was typed so the user can
    // correct it.
    if (const QString problem = unsubscribelist::AddressProblem(address); !problem.isEmpty()) {
        ShowError(QStringLiteral("Adresu „%1“ nelze přidat na seznam odhlášených.\n%2")
                      .arg(address.trimmed(), problem),
                  kTitle);
        AddressEdit->setFocus();
        return;
    }
    // The key, not the typed text, is what is stored and what the rows are matched against below.
    const QString key = unsubscribelist::Key(address);
    // Add gives false for a key already listed; the fields are emptied only after a real addition.
    if (!unsubscribelist::Add(connection_, key, ReasonEdit->text(), user_)) {
        ShowInfo(QStringLiteral("Adresa %1 už na seznamu odhlášených je.").arg(key), kTitle);
    } else {
        AddressEdit->clear();
        ReasonEdit->clear();
    }
    refresh();
    // The address stands chosen, so that the user sees it among the others.
    for (int row = 0; row < Table->rowCount(); ++row) {
        if (Table->item(row, 0)->text() == key) {
            Table->selectRow(row);
            Table->scrollToItem(Table->item(row, 0));
            break;
        }
    }
}

// The address cell of the row holding the first selected item; empty when nothing is selected or
// that row has no address cell.
QString UnsubscribeWindow::chosenAddress() const {
    const QList<QTableWidgetItem*> chosen = Table->selectedItems();
    if (chosen.isEmpty()) return {};
    const QTableWidgetItem* address = Table->item(chosen.constFirst()->row(), 0);
    return address ? address->text() : QString();
}

void UnsubscribeWindow::removeClick() {
    const QString address = chosenAddress();
    if (address.isEmpty()) return;
    const int answer = AskWithButtons(
        kTitle,
        QStringLiteral("Odebrat adresu %1 ze seznamu odhlášených?\nDalší kampaň na ni e-mail "
                       "opět pošle, pokud je v seznamu adres.")
            .arg(address),
        ui::DialogKind::Confirmation, {QStringLiteral("odebrat"), QStringLiteral("zpět")},
        ui::OK | ui::Cancel);
    // Only the "odebrat" answer removes; any other answer leaves the list as it is.
    if (answer != ui::mrOk) return;
    // The address is passed as the table shows it, which is the stored key.
    unsubscribelist::Remove(connection_, address);
    refresh();
}

#include "moc_unsubscribewindow.cpp"
