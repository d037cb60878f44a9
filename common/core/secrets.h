#pragma once
// The passwords of the database, the SMTP relay and the IMAP mailbox, kept out of the
// settings files that other users of the computer may read: in the user's keyring (the
// Secret Service of the desktop session, through QtKeychain) where the session has one,
// otherwise in a file of the user's configuration folder that only the user may read
// (mode 0600, in a folder of mode 0700). Both programs read them from there when their
// settings file names no password. The calls wait for the keyring (a local event loop,
// a few seconds at most) and need a Qt application object.
#include <QString>
#include <optional>

namespace secrets {

// Where a password is kept.
enum class Store { Keyring, File };

// The name a password is kept under: its kind ("databaze", "smtp", "imap"), the user and
// the server it logs in to, e.g. "smtp/hotel@mail.resort.cz:587".
QString name(const QString& kind, const QString& user, const QString& server, int port);
inline const QString database = QStringLiteral("databaze");
inline const QString smtp = QStringLiteral("smtp");
inline const QString imap = QStringLiteral("imap");

// The password kept under the name: from the keyring, else from the file; nothing when
// neither holds one.
std::optional<QString> read(const QString& name);
// Keeps the password under the name (an empty password: removes it); gives where.
// Throws WriteError when neither the keyring nor the file takes it.
Store write(const QString& name, const QString& password);
void remove(const QString& name);

// Whether the session has a keyring that answers (asked once per process).
bool keyringAvailable();
// The file used without a keyring: <config folder>/emailing/hesla.
QString fileStore();
// Tests: the keyring left out (off) or asked again (on); the file is the one of
// XDG_CONFIG_HOME, as for the mailer.
void useKeyringForTesting(bool on);

}  // namespace secrets
