#pragma once
// The choice of a saved CSV file's encoding, as the campaign overview and the comparison
// offer it beside "Uložit CSV…": Windows-1250 (what Excel opens by default here) or UTF-8
// with a byte-order mark; the item's data is the mailing::CsvEncoding.
#include <QComboBox>

#include "campaignoverview.h"

inline QComboBox* NewCsvEncodingBox(QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QStringLiteral("csvEncoding"));
    box->addItem(QStringLiteral("Windows-1250 (Excel)"), int(mailing::CsvEncoding::Windows1250));
    box->addItem(QStringLiteral("UTF-8 se značkou BOM"), int(mailing::CsvEncoding::Utf8WithMark));
    return box;
}

inline mailing::CsvEncoding ChosenCsvEncoding(const QComboBox* box) {
    return mailing::CsvEncoding(box->currentData().toInt());
}
