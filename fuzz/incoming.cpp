// The recognition of one message of the unsubscribe and bounce mailbox, which takes mail
// from anyone: whatever the bytes, no crash, and what it finds holds together: a request
// names one usable address, a report lists only permanent statuses of usable addresses
// and Message-IDs in angle brackets, an automatic reply says what marks it.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "address.h"
#include "fuzzcheck.h"
#include "incoming.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray raw(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const char* setting :
         {"mailto:odhlasit@hotel.example?subject=odhlasit", "https://hotel.example/o?email={email}"}) {
        const mailer::Incoming in = mailer::examineIncoming(raw, QString::fromLatin1(setting));
        switch (in.kind) {
            case mailer::Incoming::Kind::Unsubscribe:
                FUZZ_CHECK(mailer::isUsableAddress(in.address));
                FUZZ_CHECK(!in.via.isEmpty());
                break;
            case mailer::Incoming::Kind::AutoReply:
                FUZZ_CHECK(!in.autoReplyMark.isEmpty());
                break;
            case mailer::Incoming::Kind::Report:
                for (const mailer::Incoming::Failure& f : in.failures) {
                    FUZZ_CHECK(mailer::isUsableAddress(f.address));
                    FUZZ_CHECK(f.status.startsWith(QLatin1String("5.")));
                }
                for (const QString& id : in.returnedIds)
                    FUZZ_CHECK(id.startsWith('<') && id.endsWith('>') && id.size() >= 3);
                break;
            case mailer::Incoming::Kind::Other:
                FUZZ_CHECK(in.failures.empty() && in.address.isEmpty());
                break;
        }
    }
    return 0;
}
