// The whole road of a campaign with the real mailer (written once the mailer lands).
#include <QtTest>

class TestE2eCampaign : public QObject {
    Q_OBJECT
private slots:
    void waiting() { QSKIP("waiting for the mailer and the address list window"); }
};

QTEST_MAIN(TestE2eCampaign)
#include "tst_e2e_campaign.moc"
