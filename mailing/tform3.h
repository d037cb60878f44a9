#pragma once
// The campaign label dialog. (Skeleton: the members that other windows use.)
#include <QDialog>
#include <QLineEdit>

class TForm3 : public QDialog {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);
    ~TForm3() override;

    QString typ;      // MailingType whose campaigns are listed
    QString vlozeno;  // time stamp of the campaign picked by double-click
    QLineEdit* Edit1;

    int showModal();
};
