#pragma once
// The program as the window tests run it: AppDir a fresh temporary folder whose settings
// file points the connection at the private test server, the program's look, and its
// windows, created and destroyed as the program does.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include "forms.h"
#include "helpers.h"
#include "lookandfeel.h"
#include "mainwindow.h"
#include "profile.h"
#include "settings.h"
#include "testdb.h"

class ProgramFixture {
public:
    // AppDir and the settings file's [MySql]; the look when asked (the address list
    // window's tests run with the toolkit's own).
    explicit ProgramFixture(bool lookAndFeel = true) {
        SetAppDirForTesting(appDir());
        if (lookAndFeel) SetupLookAndFeel();
        writeConnectionSettings(SettingsFile());
        testdb::admin();  // exits with a hint when the test server is not configured
    }
    ~ProgramFixture() {
        destroyForms();
        SetAppDirForTesting(QString());
    }
    ProgramFixture(const ProgramFixture&) = delete;
    ProgramFixture& operator=(const ProgramFixture&) = delete;

    bool isValid() const { return dir_.isValid(); }
    // The program folder, without and with its closing separator.
    QString path() const { return dir_.path(); }
    QString appDir() const { return dir_.path() + '/'; }

    // Creates the windows; the main window shown (it reads the settings and connects)
    // when asked.
    void createForms(bool showMainWindow) {
        CreateForms();
        created_ = true;
        if (showMainWindow) Form1->showMainWindow();
    }
    void destroyForms() {
        if (created_) DestroyForms();
        created_ = false;
    }

    // The test server (EMAILING_TEST_DB_HOST, _PORT, _USER, _PASSWORD) as a settings
    // file's [MySql].
    static void writeConnectionSettings(const QString& ini) {
        for (const auto& [key, env] :
             {std::pair{"IP", "EMAILING_TEST_DB_HOST"}, std::pair{"Port", "EMAILING_TEST_DB_PORT"},
              std::pair{"User", "EMAILING_TEST_DB_USER"},
              std::pair{"Password", "EMAILING_TEST_DB_PASSWORD"}}) {
            profile::writeString(ini, QStringLiteral("MySql"), QString::fromLatin1(key),
                                 qEnvironmentVariable(env));
        }
    }

private:
    QTemporaryDir dir_;
    bool created_ = false;
};
