#pragma once
// The address list window: review, narrow and correct one recipient list.
// (Skeleton: the members that other windows use; the rest comes with the window.)
#include <QDialog>
#include <QSpinBox>
#include <memory>

#include "database.h"

class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    QString typ_emailing;  // ListType of the current show
    std::unique_ptr<Query> ZQuery1;  // hotel filter view (thirteen lines)
    std::unique_ptr<Query> ZQuery2;
    std::unique_ptr<Query> ZQuery3;
    std::unique_ptr<Query> ZQuery4;
    QSpinBox* JvSpinEdit1;  // group field of the imported lists, 0 to 5

    // Restores the remembered values, runs FormShow, then shows the window modally.
    // Gives the modal result (ui::mrOk or ui::mrCancel).
    int showModal();
};
