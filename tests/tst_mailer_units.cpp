// The mailer's pure routines: the recipient address check, the folded header texts,
// the JPEG structure check, the escaping of logged values and the Czech greeting by name.
#include <QtTest>

#include "headerreader.h"
#include "incoming.h"
#include "mailbox.h"
#include "message.h"
#include "quotedprintable.h"
#include "suppression.h"
#include "vocative.h"

namespace {

// A small but complete baseline JPEG: SOI, APP0, the given segments before the frame,
// SOF0, SOS, entropy-coded data and EOI.
QByteArray jpeg(const QByteArray& beforeFrame = {}, const QByteArray& data = "\x12\x34\x56",
                const QByteArray& afterEnd = {}) {
    // Segments passed as beforeFrame land between APP0 and the frame header, data lands between
    // the scan header and EOI, and afterEnd lands past EOI. When afterEnd is empty, EOI is the
    // last two bytes, which is why rows below call chopped(2) to cut the file just before its end
    // marker.
    return QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000") + beforeFrame +
           QByteArray::fromHex("ffc0000b080001000101011100") +
           QByteArray::fromHex("ffda000801010000003f00") + data + QByteArray::fromHex("ffd9") +
           afterEnd;
}

// Shorthand so the table rows can write byte sequences as hex text.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

}  // namespace

// QtTest runs each private slot as one test function. A slot with a _data twin runs once per row
// that twin adds, and reads the row's columns with QFETCH under the column names.
class TestMailerUnits : public QObject {
    Q_OBJECT

private slots:
    void addresses_data();
    void addresses();
    void headersFoldWithin78_data();
    void headersFoldWithin78();
    void longAddressesFoldBefore_data();
    void longAddressesFoldBefore();
    void encodedWordsAtMost75_data();
    void encodedWordsAtMost75();
    void quotedPrintable_data();
    void quotedPrintable();
    void jpegStructure_data();
    void jpegStructure();
    void logValuesStayOnOneLine_data();
    void logValuesStayOnOneLine();
    void mailboxMessages_data();
    void mailboxMessages();
    void encodedSubjectsAreRead();
    void greetings_data();
    void greetings();
};

void TestMailerUnits::addresses_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("usable");
    // 64 is the longest local part the table accepts and 63 the longest domain label, so both sit
    // exactly at the limit.
    const QString local64(64, 'a');
    const QString label63(63, 'd');
    // 64 + 1 + 63 + 1 + 63 + 1 + 61 = 254
    const QString longest = local64 + "@" + label63 + "." + label63 + "." + QString(61, 'e');
    QTest::newRow("plain") << "anna.novakova@example.com" << true;
    QTest::newRow("atext symbols") << "a!#$%&'*+-/=?^_`{|}~z@example.com" << true;
    QTest::newRow("one-label domain") << "root@localhost" << true;
    QTest::newRow("quoted local part") << "\"jan novak\"@example.com" << true;
    // The C++ escapes leave a quoted local part holding an @ and a backslash-escaped quote, so
    // only the last @, outside the quotes, may separate local part and domain.
    QTest::newRow("quoted with @ and escaped quote") << "\"a@b\\\"c\"@example.com" << true;
    QTest::newRow("IPv4 literal") << "anna@[192.0.2.1]" << true;
    QTest::newRow("IPv6 literal") << "anna@[IPv6:2001:db8::1]" << true;
    // Eight groups pass without a gap, while seven groups with a gap are rejected further down.
    QTest::newRow("IPv6 literal, full") << "anna@[IPv6:1:2:3:4:5:6:7:8]" << true;
    QTest::newRow("IPv6 literal with IPv4") << "anna@[IPv6:::ffff:192.0.2.1]" << true;
    QTest::newRow("local part of 64") << local64 + "@example.com" << true;
    // The longest string that still passes; each label stays at or under 63 and the total is 254.
    QTest::newRow("254 in all") << longest << true;

    // A colon is not allowed in an unquoted local part, so a header-like prefix fails.
    QTest::newRow("header name before it") << "bcc:evil@attacker.test" << false;
    QTest::newRow("two @") << "two@at@example.test" << false;
    QTest::newRow("local part of 65") << local64 + "b@example.com" << false;
    // One more letter makes the last label 62, still a valid label, so only the total length of
    // 255 fails here.
    QTest::newRow("255 in all") << longest + "e" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("no @") << "anna.example.com" << false;
    QTest::newRow("no local part") << "@example.com" << false;
    QTest::newRow("no domain") << "anna@" << false;
    QTest::newRow("blank") << "anna novak@example.com" << false;
    // A line break would let the rest of the value read as a further protocol line, so any CR or
    // LF rejects the address.
    QTest::newRow("line break") << "anna@example.com\r\nRCPT TO:<x@y.cz>" << false;
    QTest::newRow("angle brackets") << "<anna@example.com>" << false;
    QTest::newRow("comma list") << "anna@example.com,bob@example.com" << false;
    QTest::newRow("leading dot") << ".anna@example.com" << false;
    QTest::newRow("two dots") << "anna..b@example.com" << false;
    QTest::newRow("trailing dot in domain") << "anna@example.com." << false;
    QTest::newRow("empty label") << "anna@example..com" << false;
    QTest::newRow("hyphen at label end") << "anna@example-.com" << false;
    QTest::newRow("underscore in domain") << "anna@ex_ample.com" << false;
    // Only the label length fails: 64 letters, one over the limit used above.
    QTest::newRow("label of 64") << "anna@" + QString(64, 'd') + ".com" << false;
    QTest::newRow("Czech letter") << QString::fromUtf8("jiří@example.com") << false;
    QTest::newRow("empty quoted") << "\"\"@example.com" << false;
    QTest::newRow("quote not closed") << "\"anna@example.com" << false;
    // Control characters are rejected even inside quotes, where blanks are allowed.
    QTest::newRow("control in quotes") << "\"a\tb\"@example.com" << false;
    QTest::newRow("IPv4 out of range") << "anna@[192.0.2.256]" << false;
    QTest::newRow("IPv4 with three parts") << "anna@[192.0.2]" << false;
    QTest::newRow("IPv6 without tag") << "anna@[2001:db8::1]" << false;
    QTest::newRow("IPv6 with two gaps") << "anna@[IPv6:1::2::3]" << false;
    QTest::newRow("IPv6 too many groups") << "anna@[IPv6:1:2:3:4:5:6:7:8:9]" << false;
    // Seven explicit groups plus a gap are rejected, though the gap could stand for one group.
    QTest::newRow("IPv6 gap with 7 groups") << "anna@[IPv6:1:2:3:4:5:6:7::]" << false;
    QTest::newRow("other tag") << "anna@[x400:abc]" << false;
}

void TestMailerUnits::addresses() {
    QFETCH(QString, address);
    QFETCH(bool, usable);
    QCOMPARE(mailer::isUsableAddress(address), usable);
}

void TestMailerUnits::headersFoldWithin78_data() {
    // For "From" the text is the display name and the address is fixed; for "Subject" the text is
    // the whole value.
    QTest::addColumn<QString>("header");  // "From" (the name) or "Subject"
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("encoded");
    QTest::addColumn<int>("lines");  // 0: not checked
    QString words;
    // Numbered words are added until the text reaches at least 1500 characters; trimmed() then
    // drops the final blank so the expected text ends in a word.
    for (int i = 0; words.size() < 1500; ++i) words += QString("slovo%1 ").arg(i);
    words = words.trimmed();
    // With no blank in 1500 letters there is nowhere to fold, so the row expects encoded words,
    // which can be split anywhere.
    QTest::newRow("name of 1500 letters") << "From" << QString(1500, 'x') << true << 0;
    QTest::newRow("name of 1500 in words") << "From" << words << false << 0;
    QTest::newRow("short name, address on its line") << "From"
                                                     << "Hotel" << false << 1;
    // 6 + 60 + 1 + 20 is 87 columns, over the limit, so the address must go to a second line.
    QTest::newRow("name of 60, address after a fold") << "From" << QString(60, 'n') << false << 2;
    QTest::newRow("name with quotes and backslashes") << "From"
                                                      << "Hotel \"U Lípy\" \\ recepce" << true << 0;
    // An ASCII name with quotes and backslashes is expected as a quoted string rather than
    // encoded, and the decode below must undo the escaping.
    QTest::newRow("ASCII name with quotes") << "From"
                                            << "Hotel \"U Lipy\" \\ recepce" << false << 1;
    QTest::newRow("Czech name") << "From" << QString(200, QChar(0x0161)) << true << 0;
    QTest::newRow("subject in words") << "Subject" << words << false << 0;
    // Runs of blanks, including leading and trailing ones, must survive the round trip, and
    // folding at them must not leave a line of blanks only.
    QTest::newRow("subject of blanks and words")
        << "Subject"
        << "  a" + QString(70, ' ') + "b   c  " << false << 0;
    // A 100-letter word cannot fit any line, so the subject is expected as encoded words.
    QTest::newRow("subject, one long word") << "Subject"
                                            << "A " + QString(100, 'z') << true << 0;
    // The line break must not start a new header line: the value stays on one line and decodes
    // with CR and LF turned into blanks.
    QTest::newRow("subject with line breaks") << "Subject"
                                              << "Hello\r\nBcc: evil@attacker.test" << false << 1;
    QTest::newRow("subject of 2047 Czech letters")
        << "Subject" << QString(2047, QChar(0x0159)) << true << 0;
}

void TestMailerUnits::headersFoldWithin78() {
    QFETCH(QString, header);
    QFETCH(QString, text);
    QFETCH(bool, encoded);
    QFETCH(int, lines);
    const QByteArray address = "info@hotel.example";
    // The header name and ": " count as used columns, 6 for From and 9 for Subject, so the first
    // line of the value has that much less room.
    const QByteArray name = header.toLatin1() + ": ";
    const QByteArray value =
        header == "From"
            ? QByteArray::fromStdString(mailer::formatMailbox(text, address, int(name.size())))
            : QByteArray::fromStdString(mailer::encodeHeaderText(text, int(name.size())));
    // The empty optional means the header could not be split into lines, reported with the raw
    // value.
    const auto folded = headerreader::foldedLines(name + value);
    QVERIFY2(folded, value.constData());
    for (const QByteArray& line : *folded) {
        // Every physical line, the header name included, must fit mailer::kHeaderLine.
        QVERIFY2(line.size() <= mailer::kHeaderLine, line.constData());
        QVERIFY2(!line.trimmed().isEmpty(), "a line of blanks only");
    }
    if (lines > 0) QCOMPARE(folded->size(), lines);
    // Only B-encoded UTF-8 words count as encoded here; each row states whether it expects them.
    QCOMPARE(value.contains("=?UTF-8?B?"), encoded);
    QString expected = text;
    // "Hello\r\nBcc" becomes "Hello  Bcc", two blanks, since CR and LF are each replaced by one
    // blank.
    expected.replace('\r', ' ').replace('\n', ' ');
    if (header == "From") {
        // The value is unfolded and parsed back, so the name and the address must both come
        // through the folding unchanged.
        const auto mailbox = headerreader::decodeMailbox(headerreader::unfold(value));
        QVERIFY2(mailbox, value.constData());
        QCOMPARE(mailbox->name, expected);
        QCOMPARE(mailbox->address, address);
    } else {
        QCOMPARE(headerreader::decodeText(headerreader::unfold(value)), expected);
    }
}

void TestMailerUnits::longAddressesFoldBefore_data() {
    QTest::addColumn<QString>("name");
    // The number of characters of the generated address, which always passes isUsableAddress.
    QTest::addColumn<int>("length");  // of the address
    QTest::addColumn<int>("lines");
    // With no name the test expects the bare address after "From: ": 6 + 72 is 78 columns and
    // fits, while 73 gives 79 and a fold.
    QTest::newRow("no name, fits after From: ") << "" << 72 << 1;
    QTest::newRow("no name, one too long") << "" << 73 << 2;
    // A 254-character address can never fit, so its line is allowed past the limit by the check
    // below.
    QTest::newRow("no name, longest address") << "" << 254 << 2;
    // 6 + 5 + 1 + a bracketed 62 is 74 columns, one line; with 70 characters it is 84 and the
    // address moves down.
    QTest::newRow("name, address fits after it") << "Hotel" << 60 << 1;
    QTest::newRow("name, address on its own line") << "Hotel" << 70 << 2;
}

void TestMailerUnits::longAddressesFoldBefore() {
    QFETCH(QString, name);
    QFETCH(int, length);
    QFETCH(int, lines);
    // A local part and a domain of labels of 60 characters, `length` in all.
    QString address = QString(std::min(64, length - 5), 'a') + "@";
    while (address.size() < length) address += address.size() % 61 == 60 ? '.' : 'd';
    // A dot can fall on the last position, which would leave an invalid trailing dot, so it is
    // turned into a letter.
    if (address.endsWith('.')) address.back() = 'd';
    QVERIFY2(mailer::isUsableAddress(address), qPrintable(address));
    // 6 is the width of "From: ", passed as the used columns.
    const QByteArray value = QByteArray::fromStdString(mailer::formatMailbox(name, address, 6));
    const auto folded = headerreader::foldedLines("From: " + value);
    QVERIFY2(folded, value.constData());
    QCOMPARE(folded->size(), lines);
    // Only a line holding nothing but an address too long for any line is longer.
    for (const QByteArray& line : *folded)
        QVERIFY2(line.size() <= mailer::kHeaderLine || line.trimmed() == address.toLatin1(),
                 line.constData());
    const auto mailbox = headerreader::decodeMailbox(headerreader::unfold(value));
    QVERIFY(mailbox);
    // The address is compared as Latin-1 bytes because decodeMailbox returns the address in byte
    // form.
    QCOMPARE(mailbox->address, address.toLatin1());
    QCOMPARE(mailbox->name, name);
}

void TestMailerUnits::encodedWordsAtMost75_data() {
    // Columns already taken on the first line, from 0 up to 70, which leaves little room for even
    // one encoded word.
    QTest::addColumn<int>("used");  // the length of the line before the text
    QTest::newRow("nothing before") << 0;
    QTest::newRow("From: ") << 6;
    QTest::newRow("Subject: ") << 9;
    QTest::newRow("a long header name") << 40;
    QTest::newRow("a header name of 70") << 70;
}

void TestMailerUnits::encodedWordsAtMost75() {
    QFETCH(int, used);
    // Two-byte and four-byte characters: no word splits one.
    for (const QString& text :
         {QString(200, QChar(0x0159)), QString::fromUtf8("\xF0\x9F\x8C\x9E").repeated(60)}) {
        const QByteArray value = QByteArray::fromStdString(mailer::encodeHeaderText(text, used));
        // Splitting at LF leaves each CR on the end of the previous piece, which trimmed() removes
        // before the length check.
        const QList<QByteArray> words = value.split('\n');
        for (const QByteArray& word : words) {
            QVERIFY2(word.trimmed().size() <= 75, word.constData());
            // Every continuation piece must begin with the folding blank and an encoded word; only
            // the first piece is exempt.
            QVERIFY2(word.startsWith(" =?") || word == words.first(), word.constData());
        }
        // The round trip fails if a word boundary breaks any character.
        QCOMPARE(headerreader::decodeText(headerreader::unfold(value)), text);
    }
}

void TestMailerUnits::quotedPrintable_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("encoded");
    // 75 letters plus one more character fill a line of exactly 76.
    const QByteArray x75(75, 'x');
    QTest::newRow("plain") << QByteArray("Dobry den, .tecka") << QByteArray("Dobry den, .tecka");
    QTest::newRow("equals sign") << QByteArray("a=b") << QByteArray("a=3Db");
    // Each UTF-8 byte beyond ASCII becomes an =XX triple.
    QTest::newRow("beyond ASCII") << QByteArray("Šumava") << QByteArray("=C5=A0umava");
    QTest::newRow("line breaks stay")
        << QByteArray("a\r\n\r\nb\r\n") << QByteArray("a\r\n\r\nb\r\n");
    QTest::newRow("blank before a line break")
        << QByteArray("a \r\nb\t\r\n") << QByteArray("a=20\r\nb=09\r\n");
    // A blank that ends the text is encoded, like one before a line break, while the inner blank
    // stays literal.
    QTest::newRow("blank at the end") << QByteArray("a b ") << QByteArray("a b=20");
    // Only CR LF pairs are line breaks; a lone LF or CR is encoded as bytes.
    QTest::newRow("lone LF and CR") << QByteArray("a\nb\rc") << QByteArray("a=0Ab=0Dc");
    QTest::newRow("76 before a line break")
        << x75 + "y\r\nz" << x75 + "y\r\nz";  // the last column for the last character
    // 77 characters need a soft break: the 75 letters and "=" make 76, and the last two letters go
    // to the next line.
    QTest::newRow("77 on a line") << x75 + "yz" << x75 + "=\r\nyz";
    QTest::newRow("76 at the end") << x75 + "y" << x75 + "y";
    // 74 letters and "=C3" would make 77, so the whole triple moves to the next line instead of
    // being split.
    QTest::newRow("an encoded byte is not cut")
        << QByteArray(74, 'x') + "\xc3\xa9" << QByteArray(74, 'x') + "=\r\n=C3=A9";
    // The blank stays literal because the soft break's "=" follows it, so it is not at the end of
    // the line.
    QTest::newRow("a blank before the soft break")
        << QByteArray(74, 'x') + " yz" << QByteArray(74, 'x') + " =\r\nyz";
}

void TestMailerUnits::quotedPrintable() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, encoded);
    // The prefix checks that the function appends. The expected breaks ignore these 5 bytes, so
    // columns are counted from where the encoding starts.
    QByteArray out = "head:";
    mailer::appendQuotedPrintable(out, text.toStdString());
    QCOMPARE(out, "head:" + encoded);
    // The table's encoded text must also decode back to the original exactly.
    QCOMPARE(decodeQuotedPrintable(encoded), text);
    // A piece from splitting at LF still holds its CR, hence 77.
    for (const QByteArray& line : encoded.split('\n'))
        QVERIFY2(line.size() <= 77, line.constData());  // 76 and the CR
}

void TestMailerUnits::jpegStructure_data() {
    QTest::addColumn<QByteArray>("data");
    // A substring of the expected fault text, so the checker's message can carry more detail
    // around it.
    QTest::addColumn<QString>("fault");  // part of the fault; empty: none
    // The fault text expected for every input that ends before its end marker.
    const QString truncated = "chybí značka EOI";
    const QByteArray exif = hex("ffe1000c") + "Exif" + hex("0000ffd8ffd9");
    QTest::newRow("complete") << jpeg() << "";
    // Padding bytes, a segment whose payload holds marker-like bytes, stuffed bytes and restart
    // markers in the data must all be accepted; the segment must be skipped by its length, not by
    // searching for markers.
    QTest::newRow("fill bytes, EXIF with markers inside, restart markers")
        << jpeg(hex("ffff") + exif, hex("11ff0022ffd033ffd144")) << "";
    // Bytes after the end marker are accepted.
    QTest::newRow("trailer after the end") << jpeg({}, "\x12", "camera trailer") << "";
    // The end marker is cut off and a further segment, a second scan and a new end marker follow,
    // so several scans must pass.
    QTest::newRow("second scan after a table")
        << QByteArray(jpeg().chopped(2) + hex("ffc4000310") + hex("ffda000801010000003f00") +
                      "\x01\x02" + hex("ffd9"))
        << "";
    QTest::newRow("4 bytes") << hex("ffd8ffe0") << truncated;
    QTest::newRow("cut in the middle") << jpeg().left(30) << truncated;
    QTest::newRow("cut in the data") << jpeg().chopped(2) << truncated;
    // A lone 0xFF at the very end of the data cannot be read as stuffing or as a marker, so this
    // counts as cut.
    QTest::newRow("cut after a 0xFF of the data")
        << QByteArray(jpeg().chopped(2) + hex("ff")) << truncated;
    // The length field claims more bytes than remain, which is treated as a cut file rather than
    // as a separate fault.
    QTest::newRow("segment longer than the file")
        << QByteArray(hex("ffd8ffe0ffff") + "abc") << truncated;
    // A segment length counts its own two bytes, so a value below 2 is invalid.
    QTest::newRow("segment length below 2") << hex("ffd8ffe00001ffd9") << "délka segmentu";
    // After an empty segment the next byte is not a marker.
    QTest::newRow("garbage after the header")
        << QByteArray(hex("ffd8ffe000024142")) << "značka dalšího";
    // A scan appears with no frame header before it.
    QTest::newRow("no frame header")
        << QByteArray(hex("ffd8ffda000801010000003f00") + "\x12" + hex("ffd9")) << "SOS) před";
    // A frame followed directly by the end marker has no image data.
    QTest::newRow("end without data") << hex("ffd8ffc0000b080001000101011100ffd9") << "nemá žádná";
    QTest::newRow("frame of width 0")
        << QByteArray(hex("ffd8ffc0000b080001000001011100ffda000801010000003f00") + "\x12" +
                      hex("ffd9"))
        << "záhlaví snímku";
    QTest::newRow("frame length not matching its components")
        << QByteArray(hex("ffd8ffc0000b080001000102011100ffda000801010000003f00") + "\x12" +
                      hex("ffd9"))
        << "záhlaví snímku";
    QTest::newRow("scan header of 5 components")
        << QByteArray(hex("ffd8ffc0000b080001000101011100ffda000805010000003f00") + hex("ffd9"))
        << "záhlaví obrazových dat";
    // A second start-of-image marker where a segment should start is reported as an invalid
    // marker.
    QTest::newRow("second start of image")
        << QByteArray(hex("ffd8ffd8") + jpeg().mid(2)) << "neplatná značka";
}

void TestMailerUnits::jpegStructure() {
    QFETCH(QByteArray, data);
    QFETCH(QString, fault);
    // Every row, broken or not, passes the quick signature check, so the structure check alone
    // must find the faults.
    QVERIFY(mailer::looksLikeJpeg(data));
    // An empty string means no fault was found.
    const QString found = mailer::jpegStructureFault(data);
    if (fault.isEmpty())
        QVERIFY2(found.isEmpty(), qPrintable(found));
    else
        QVERIFY2(found.contains(fault), qPrintable(found));
}

void TestMailerUnits::logValuesStayOnOneLine_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logged");
    // Quotes and letters beyond ASCII are kept as they are; only characters that could break or
    // disturb a log line are escaped.
    QTest::newRow("plain") << QString::fromUtf8("NEPLATNÁ ADRESA \"jiří@example.com\"")
                           << QString::fromUtf8("NEPLATNÁ ADRESA \"jiří@example.com\"");
    QTest::newRow("CR LF") << "a@b.cz\r\n2026-01-01 00:00:00 KONEC"
                           << "a@b.cz\\r\\n2026-01-01 00:00:00 KONEC";
    // Tab gets its own escape; other control bytes become \x with two lowercase hex digits, and
    // the bytes after ESC stay as they are.
    QTest::newRow("tab, NUL, ESC, DEL") << QString("a\tb") + QChar(0) + "\x1b[2J\x7f"
                                        << "a\\tb\\x00\\x1b[2J\\x7f";
    // The C1 control U+0085 is escaped like the C0 ones, since some readers treat it as a line
    // break.
    QTest::newRow("C1 next line") << QString("a") + QChar(0x85) + "b"
                                  << "a\\x85b";
    QTest::newRow("line and paragraph separators")
        << QString("a") + QChar(0x2028) + "b" + QChar(0x2029) << "a\\u2028b\\u2029";
}

void TestMailerUnits::logValuesStayOnOneLine() {
    QFETCH(QString, text);
    QFETCH(QString, logged);
    QCOMPARE(mailer::escapeControls(text), logged);
}

namespace {

// A delivery status report (RFC 3464) for one recipient.
QByteArray bounce(const QByteArray& recipientFields) {
    // The plain-text part mentions the unsubscribe address after "To:" to check that body text is
    // not read as a header. The report's recipient fields follow a blank line after the
    // per-message fields, and the returned headers supply the Message-ID expected in ids.
    return "From: MAILER-DAEMON@mx.example\r\n"
           "To: info@hotel.example\r\n"
           "Subject: Undelivered Mail Returned to Sender\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/report; report-type=delivery-status;\r\n"
           "\tboundary=\"B1\"\r\n"
           "\r\n"
           "--B1\r\n"
           "Content-Type: text/plain\r\n"
           "\r\n"
           "The message could not be delivered. To: odhlasit@hotel.example\r\n"
           "--B1\r\n"
           "Content-Type: message/delivery-status\r\n"
           "\r\n"
           "Reporting-MTA: dns; mx.example\r\n"
           "Arrival-Date: Sat, 12 Dec 2026 10:00:00 +0100\r\n"
           "\r\n" +
           recipientFields +
           "\r\n"
           "--B1\r\n"
           "Content-Type: text/rfc822-headers\r\n"
           "\r\n"
           "From: info@hotel.example\r\n"
           "Message-ID: <20261212.1.ab@hotel.example>\r\n"
           "--B1--\r\n";
}

// A message to the unsubscribe address with the given header lines before its own.
QByteArray toUnsubscribe(const QByteArray& extra) {
    // The extra lines are placed before From, so every header is searched, not only the first.
    return extra +
           "From: eva@example.com\r\nTo: odhlasit@hotel.example\r\nSubject: Re: Akce\r\n\r\n"
           "Jsem mimo kancelář.\r\n";
}

}  // namespace

void TestMailerUnits::mailboxMessages_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("unsubscribe");  // the Odhlaseni setting
    QTest::addColumn<QString>("kind");         // what the message is
    QTest::addColumn<QStringList>("found");    // request: "address", report: "address status"
    QTest::addColumn<QStringList>("ids");      // report: the returned message's ids
    // The capital letter and the query part of the mailto setting must not stop the match.
    const QString mailto = "mailto:Odhlasit@hotel.example?subject=odhlasit";
    // The To address differs in case from the setting and still counts. The sender's address is
    // expected with its own case kept, and the encoded display name is dropped.
    QTest::newRow("unsubscribe request to the mailto address")
        << QByteArray(
               "From: =?UTF-8?B?SmnFmcOt?= <Jiri@Example.com>\r\n"
               "To: \"Odhlášení\" <odhlasit@HOTEL.example>\r\nSubject: odhlasit\r\n\r\nx\r\n")
        << mailto << "unsubscribe" << QStringList{"Jiri@Example.com"} << QStringList{};
    // A Delivered-To header matching the setting is enough even when To names no recipient; only
    // the second of the two matches.
    QTest::newRow("delivered to the mailto address (Bcc)")
        << QByteArray(
               "Delivered-To: info@hotel.example\r\nDelivered-To: odhlasit@hotel.example\r\n"
               "From: eva@example.com\r\nTo: undisclosed-recipients:;\r\n\r\n")
        << mailto << "unsubscribe" << QStringList{"eva@example.com"} << QStringList{};
    // The word in the body does not make a request; only the recipient does.
    QTest::newRow("an ordinary message")
        << QByteArray(
               "From: eva@example.com\r\nTo: info@hotel.example\r\nSubject: "
               "Dotaz\r\n\r\nodhlasit\r\n")
        << mailto << "other" << QStringList{} << QStringList{};
    // Without a mailto setting nothing sent to that address counts as a request.
    QTest::newRow("no mailto address set")
        << QByteArray("From: eva@example.com\r\nTo: odhlasit@hotel.example\r\n\r\n")
        << "https://hotel.example/odhlasit"
        << "other" << QStringList{} << QStringList{};
    // Machines answering on their own are no requests, whatever they are sent to.
    for (const char* extra :
         {"Auto-Submitted: auto-replied\r\n", "Return-Path: <>\r\n", "Precedence: bulk\r\n",
          "Precedence: auto_reply\r\n", "X-Autoreply: yes\r\n"})
        QTest::addRow("automatic reply: %s", QByteArray(extra).trimmed().constData())
            << toUnsubscribe(extra) << mailto << "auto-reply" << QStringList{} << QStringList{};
    // The value "no" marks a message sent by a person, so it stays a request.
    QTest::newRow("Auto-Submitted: no is a person")
        << toUnsubscribe("Auto-Submitted: no\r\n") << mailto << "unsubscribe"
        << QStringList{"eva@example.com"} << QStringList{};
    QTest::newRow("from MAILER-DAEMON to the mailto address")
        << QByteArray(
               "From: MAILER-DAEMON@mx.example\r\nTo: odhlasit@hotel.example\r\n"
               "Subject: Warning\r\n\r\nx\r\n")
        << mailto << "auto-reply" << QStringList{} << QStringList{};
    // Original-Recipient wins over Final-Recipient, the "rfc822;" prefix is removed even without a
    // blank after it, and the address keeps its case.
    QTest::newRow("5.1.1 bounce: the original recipient")
        << bounce(
               "Original-Recipient: rfc822;Bohus@example.com\r\n"
               "Final-Recipient: rfc822; bohus.novak@mx.example\r\n"
               "Action: failed\r\nStatus: 5.1.1\r\n"
               "Diagnostic-Code: smtp; 550 5.1.1 <bohus@example.com>: User unknown\r\n")
        << mailto << "report" << QStringList{"Bohus@example.com 5.1.1"}
        << QStringList{"<20261212.1.ab@hotel.example>"};
    // Angle brackets around the final recipient are removed.
    QTest::newRow("5.2.1 bounce: the final recipient")
        << bounce(
               "Final-Recipient: rfc822; <dana@example.com>\r\nAction: failed\r\n"
               "Status: 5.2.1\r\n")
        << mailto << "report" << QStringList{"dana@example.com 5.2.1"}
        << QStringList{"<20261212.1.ab@hotel.example>"};
    // A delayed 4.x status is still a report and still yields the returned id, but no failure.
    QTest::newRow("4.2.2 delay: nothing")
        << bounce(
               "Final-Recipient: rfc822; cyril@example.com\r\nAction: delayed\r\n"
               "Status: 4.2.2\r\n")
        << mailto << "report" << QStringList{} << QStringList{"<20261212.1.ab@hotel.example>"};
    // Only the recipient with a 5.x failed status is listed.
    QTest::newRow("two recipients, one permanent")
        << bounce(
               "Final-Recipient: rfc822; a@example.com\r\nAction: failed\r\nStatus: 5.1.1\r\n"
               "\r\n"
               "Final-Recipient: rfc822; b@example.com\r\nAction: delayed\r\nStatus: 4.4.1\r\n")
        << mailto << "report" << QStringList{"a@example.com 5.1.1"}
        << QStringList{"<20261212.1.ab@hotel.example>"};
    // The returned message whole (message/rfc822), base64; the report's own
    // In-Reply-To as a last resort.
    QTest::newRow("returned message whole, base64")
        << QByteArray(
               "From: postmaster@mx.example\r\nTo: info@hotel.example\r\n"
               "In-Reply-To: <jiny@hotel.example>\r\nMIME-Version: 1.0\r\n"
               "Content-Type: multipart/report; report-type=delivery-status; boundary=R\r\n\r\n"
               "--R\r\nContent-Type: message/delivery-status\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\n" +
               QByteArray("Reporting-MTA: dns; mx\r\n\r\nFinal-Recipient: rfc822; "
                          "eva@example.com\r\nAction: failed\r\nStatus: 5.1.1\r\n")
                   .toBase64() +
               "\r\n--R\r\nContent-Type: message/rfc822\r\n\r\n"
               "From: info@hotel.example\r\nMessage-ID: <puvodni@hotel.example>\r\n\r\nText\r\n"
               "--R--\r\n")
        << mailto << "report" << QStringList{"eva@example.com 5.1.1"}
        << QStringList{"<puvodni@hotel.example>", "<jiny@hotel.example>"};
    // The body is quoted-printable and the setting is a URL with an {email} placeholder. The
    // expected address comes from the query after "=3D" and "%40" are decoded.
    QTest::newRow("One-Click request forwarded as mail")
        << QByteArray(
               "From: web@hotel.example\r\nTo: info@hotel.example\r\n"
               "Subject: One-Click\r\nContent-Type: text/plain; charset=UTF-8\r\n"
               "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
               "POST /odhlasit?email=3Dfilip%40example.com\r\n"
               "List-Unsubscribe=3DOne-Click\r\n")
        << "https://hotel.example/odhlasit?email={email}"
        << "unsubscribe" << QStringList{"filip@example.com"} << QStringList{};
}

void TestMailerUnits::mailboxMessages() {
    QFETCH(QByteArray, message);
    QFETCH(QString, unsubscribe);
    QFETCH(QString, kind);
    QFETCH(QStringList, found);
    QFETCH(QStringList, ids);
    const mailer::Incoming in = mailer::examineIncoming(message, unsubscribe);
    // An unmapped kind gives an empty string from value(), which fails the compare.
    static const QMap<mailer::Incoming::Kind, QString> kinds{
        {mailer::Incoming::Kind::Other, "other"},
        {mailer::Incoming::Kind::Unsubscribe, "unsubscribe"},
        {mailer::Incoming::Kind::AutoReply, "auto-reply"},
        {mailer::Incoming::Kind::Report, "report"}};
    QCOMPARE(kinds.value(in.kind), kind);
    QStringList got;
    // The requester's address is read only for Unsubscribe, since other kinds have none to
    // compare.
    if (in.kind == mailer::Incoming::Kind::Unsubscribe) got << in.address;
    // Each failure becomes "address status", matching the format of the found column.
    for (const mailer::Incoming::Failure& f : in.failures) got << f.address + " " + f.status;
    QCOMPARE(got, found);
    // QStringList comparison checks the order as well, so the returned Message-ID must come before
    // In-Reply-To.
    QCOMPARE(in.returnedIds, ids);
}

void TestMailerUnits::encodedSubjectsAreRead() {
    // The subject of an unsubscribe mail as people wrote it (RFC 2047).
    const mailer::Incoming in = mailer::examineIncoming(
        "From: eva@example.com\r\nTo: odhlasit@hotel.example\r\n"
        "Subject: =?utf-8?q?Odhl=C3=A1sit?= =?utf-8?b?IHByb3PDrW0=?=\r\n\r\nx\r\n",
        "mailto:odhlasit@hotel.example");
    QCOMPARE(in.subject, QString("Odhlásit prosím"));
}

void TestMailerUnits::greetings_data() {
    using D = mailer::GreetingDoubt;
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("greeting");  // empty: not sure
    QTest::addColumn<D>("doubt");
    // Sure, but the gender read from the ending of a first name the table does not know.
    QTest::addColumn<bool>("guessed");
    // The helpers fix the columns for each row kind. Sure rows expect no doubt and no guess,
    // guessed rows flag the gender read from the ending, and unsure rows expect an empty greeting.
    const auto sure = [](const char* row, const char* name, const char* greeting) {
        QTest::newRow(row) << QString::fromUtf8(name) << QString::fromUtf8(greeting) << D::None
                           << false;
    };
    const auto guessed = [](const char* row, const char* name, const char* greeting) {
        QTest::newRow(row) << QString::fromUtf8(name) << QString::fromUtf8(greeting) << D::None
                           << true;
    };
    const auto unsure = [](const char* row, const char* name, D doubt) {
        QTest::newRow(row) << QString::fromUtf8(name) << QString() << doubt << false;
    };
    // Women: the surname as it is.
    sure("-ová", "Alena Nováková", "Vážená paní Nováková");
    sure("-á", "Alena Konečná", "Vážená paní Konečná");
    // A surname in -í fits both genders, so the first name decides; the same surname gives a man's
    // greeting further down.
    sure("-í, first name tells", "Jana Krejčí", "Vážená paní Krejčí");
    sure("-ová, unknown first name", "Bronislava Dvořáková", "Vážená paní Dvořáková");
    // The -ová ending settles the gender that the first name alone leaves open; with a surname in
    // -í the same first name is unsure.
    sure("-ová, ambiguous first name", "Nikola Horáková", "Vážená paní Horáková");
    // A first name unknown to the table but ending in -a is read as a woman's, so the surname is
    // left as it is and the row is flagged as guessed.
    guessed("first name in -a, man's surname", "Kamila Novák", "Vážená paní Novák");
    guessed("first name in -ie", "Rozálie Beneš", "Vážená paní Beneš");
    sure("double surname", "Eva Nováková-Svobodová", "Vážená paní Nováková-Svobodová");
    sure("-ová of a foreign stem", "Anna Wagnerová", "Vážená paní Wagnerová");
    // Men: the surname in the vocative, pattern by pattern.
    sure("-k", "Jan Novák", "Vážený pane Nováku");
    sure("-ák after ř", "Petr Dvořák", "Vážený pane Dvořáku");
    sure("-a", "Pavel Svoboda", "Vážený pane Svobodo");
    sure("-ka", "Josef Procházka", "Vážený pane Procházko");
    sure("hard -b", "Martin Holub", "Vážený pane Holube");
    sure("hard -t", "Tomáš Kubát", "Vážený pane Kubáte");
    sure("hard -l", "Jiří Král", "Vážený pane Krále");
    sure("hard -n", "Karel Zeman", "Vážený pane Zemane");
    // The e before the final k drops out in the vocative, unlike the fixed e of Kadlec below,
    // which only adds -i.
    sure("-ek, movable e", "Jakub Marek", "Vážený pane Marku");
    sure("-ek after j", "Lukáš Hájek", "Vážený pane Hájku");
    sure("-ěk", "Milan Vaněk", "Vážený pane Vaňku");
    sure("-ek after syllabic l", "Roman Vlček", "Vážený pane Vlčku");
    // The movable e drops out and c becomes č before the ending -e.
    sure("-ec, movable e", "David Němec", "Vážený pane Němče");
    sure("-ec, movable e 2", "Aleš Konec", "Vážený pane Konče");
    sure("-ec, fixed e", "Ivan Kadlec", "Vážený pane Kadleci");
    sure("-ec, no vowel in the stem", "Libor Švec", "Vážený pane Šveci");
    sure("-el, movable e", "Ondřej Havel", "Vážený pane Havle");
    sure("-el, movable e 2", "Vít Pavel", "Vážený pane Pavle");
    sure("-el, fixed e", "Jan Mendel", "Vážený pane Mendele");
    sure("-iel", "Jan Daniel", "Vážený pane Danieli");
    sure("-r after a consonant", "Jan Petr", "Vážený pane Petře");
    sure("-r after a vowel", "Jan Bauer", "Vážený pane Bauere");
    sure("-ář", "Jan Kovář", "Vážený pane Kováři");
    sure("-ař", "Jan Tesař", "Vážený pane Tesaři");
    sure("-š", "Jan Beneš", "Vážený pane Beneši");
    sure("-ž", "Jan Kříž", "Vážený pane Kříži");
    sure("-c after a vowel", "Jan Zajíc", "Vážený pane Zajíci");
    sure("-j", "Jan Kučaj", "Vážený pane Kučaji");
    sure("-z", "Jan Mráz", "Vážený pane Mrázi");
    sure("-ň", "Jan Kuň", "Vážený pane Kuni");
    sure("-ch", "Jan Vlach", "Vážený pane Vlachu");
    sure("-h", "Jan Roh", "Vážený pane Rohu");
    // Adjectival surnames and those in -í or -ů keep their form in the vocative.
    sure("adjectival -ý", "Jan Černý", "Vážený pane Černý");
    sure("adjectival -ý, unknown first name", "Radoš Veselý", "Vážený pane Veselý");
    sure("-í", "Jan Krejčí", "Vážený pane Krejčí");
    sure("-ů", "Jan Janů", "Vážený pane Janů");
    // A known man's name ending in -a still gives a man's greeting.
    sure("men's name in -a", "Honza Novák", "Vážený pane Nováku");
    sure("men's name in -a 2", "Jirka Svoboda", "Vážený pane Svobodo");
    guessed("men's name ending", "Drahoslav Holub", "Vážený pane Holube");
    sure("Slovak first name", "Ľubomír Kováč", "Vážený pane Kováči");
    sure("middle name", "Jan Pavel Novák", "Vážený pane Nováku");
    // Letter case, diacritics left out, titles, blanks, the surname first.
    sure("capitals", "JAN NOVÁK", "Vážený pane Nováku");
    sure("small letters", "jana konečná", "Vážená paní Konečná");
    sure("mixed case", "jAN nOVÁK", "Vážený pane Nováku");
    // Without diacritics in the input the ending is added without them, so the greeting follows
    // the spelling given.
    sure("no diacritics", "Jiri Novak", "Vážený pane Novaku");
    sure("title before", "Ing. Jan Novák", "Vážený pane Nováku");
    // Titles are recognised even when no blank separates them from the name.
    sure("titles before, no blank", "Prof.Ing. Jana Nováková", "Vážená paní Nováková");
    sure("title after", "Jan Novák, Ph.D.", "Vážený pane Nováku");
    sure("titles both sides", "MUDr. Petr Dvořák, CSc., MBA", "Vážený pane Dvořáku");
    sure("title without dots", "Mgr Eva Černá", "Vážená paní Černá");
    sure("initial", "Jan F. Novák", "Vážený pane Nováku");
    sure("blanks", "  Jan\t Novák  ", "Vážený pane Nováku");
    // The known first name fixes the order when the surname comes first.
    sure("surname first", "Novák Jan", "Vážený pane Nováku");
    sure("surname first, woman", "Nováková Jana", "Vážená paní Nováková");
    sure("surname first with a comma", "Novák, Jan", "Vážený pane Nováku");
    // Where the program cannot tell, the mailing's greeting.
    unsure("empty", "", D::NoName);
    unsure("blank", "   ", D::NoName);
    unsure("titles only", "Ing. Bc.", D::NoName);
    // A single word is never enough, whether it looks like a surname or a first name.
    unsure("one word, surname", "Novák", D::OneWord);
    unsure("one word, woman's surname", "Nováková", D::OneWord);
    unsure("one word, first name", "Jana", D::OneWord);
    unsure("title and surname", "Ing. Novák", D::OneWord);
    unsure("ambiguous first name", "Nikola Krejčí", D::AmbiguousFirstName);
    unsure("ambiguous first name 2", "Saša Novák", D::AmbiguousFirstName);
    unsure("ambiguous first name 3", "Míla Beneš", D::AmbiguousFirstName);
    unsure("unknown first name", "John Novák", D::UnknownFirstName);
    // Here the first word is not taken as the first name, so the order stays unclear.
    unsure("order not clear", "Svoboda Jan", D::UnknownFirstName);
    unsure("foreign first name and surname", "John Smith", D::UnknownFirstName);
    unsure("foreign surname, -th", "Peter Smith", D::Foreign);
    unsure("foreign surname, -i", "Marie Rossi", D::Foreign);
    unsure("foreign surname, -y", "Jan Kennedy", D::Foreign);
    unsure("foreign surname, w", "Martin Wagner", D::Foreign);
    unsure("foreign letters", "Jan Müller", D::Foreign);
    unsure("apostrophe", "Jan O'Brien", D::Foreign);
    unsure("-s", "Jan Kraus", D::Foreign);
    // A man's double surname is not declined; it gets the same doubt as a foreign surname.
    unsure("man's double surname", "Jan Novák-Svoboda", D::Foreign);
    // The first name and the surname ending give different genders.
    unsure("man's first name, woman's surname", "Jan Nováková", D::GenderConflict);
    unsure("woman's first name, -ý", "Jana Černý", D::GenderConflict);
    unsure("couple", "Jan a Jana Novákovi", D::SeveralPeople);
    unsure("ampersand", "Jan & Jana Novák", D::SeveralPeople);
    unsure("family", "Rodina Novákova", D::SeveralPeople);
    unsure("company", "Hotel Novák s.r.o.", D::NotAPerson);
    unsure("address", "jan.novak@example.com", D::NotAPerson);
    unsure("digits", "Pokoj 12", D::NotAPerson);
}

void TestMailerUnits::greetings() {
    QFETCH(QString, name);
    QFETCH(QString, greeting);
    QFETCH(mailer::GreetingDoubt, doubt);
    QFETCH(bool, guessed);
    const mailer::Greeting g = mailer::greetingFor(name);
    QCOMPARE(g.text, greeting);
    // The enum is compared as int so a mismatch is printed as numbers.
    QCOMPARE(int(g.doubt), int(doubt));
    // sure() is expected to hold exactly when there is no doubt.
    QCOMPARE(g.sure(), doubt == mailer::GreetingDoubt::None);
    // Every doubt can be told to the user.
    QCOMPARE(mailer::doubtText(g.doubt).isEmpty(), g.sure());
    // The unsure and the guessed ones are listed for a check, with a reason.
    if (g.sure()) QCOMPARE(g.guessed, guessed);
    // A greeting needs a check when it is unsure or guessed, and only then does it carry a reason.
    QCOMPARE(g.needsCheck(), !g.sure() || guessed);
    QCOMPARE(g.reason().isEmpty(), !g.needsCheck());
}

// Generates main() with a QCoreApplication, so the tests run without a GUI.
QTEST_GUILESS_MAIN(TestMailerUnits)
#include "tst_mailer_units.moc"
