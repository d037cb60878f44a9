#pragma once
// "Odhlášené adresy": the addresses that no campaign mails (guests who unsubscribed,
// addresses that bounced for good, addresses entered by hand), with when, why and by whom
// each came on the list. The user searches them by a part of the address, adds an address
// with a reason and takes one off the list.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

class Connection;

class UnsubscribeWindow : public QDialog {
    Q_OBJECT
public:
    // The window works on the connection given; `user` is recorded beside the addresses
    // the user adds.
    explicit UnsubscribeWindow(Connection& connection, const QString& user,
                               QWidget* parent = nullptr);

    // Makes the list's table ready, shows the whole list with empty fields, and the window
    // modally.
    int showModal();
    // Reads the list anew as the search field narrows it.
    void refresh();
    // "Přidat": the address of the field with the reason of its field.
    void addClick();
    // "Odebrat": the chosen address, after the user confirms it.
    void removeClick();
    // The address of the chosen row; empty when none is chosen.
    QString chosenAddress() const;

    QLineEdit* SearchEdit;
    QTableWidget* Table;
    QLabel* CountLabel;
    QLineEdit* AddressEdit;
    QLineEdit* ReasonEdit;
    QPushButton* AddButton;
    QPushButton* RemoveButton;
    QPushButton* CloseButton;

private:
    Connection& connection_;
    QString user_;
};
