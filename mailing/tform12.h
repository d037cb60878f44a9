#pragma once
// The mailing dialog. (Skeleton: the members that other windows use.)
#include <QDialog>

class TForm12 : public QDialog {
    Q_OBJECT
public:
    explicit TForm12(QWidget* parent = nullptr);
    ~TForm12() override;

    QString typ_emailing;  // MailingType
    QString typ_titul;     // heading

    int showModal();
};
