#pragma once
// The campaign's picture: a JPEG read once per run, its structure checked before anything
// is sent.
#include <QByteArray>
#include <QString>

namespace mailer {

// True when the bytes start like a JPEG file (the start-of-image marker).
bool looksLikeJpeg(const QByteArray& data);
// What is wrong with the structure of a JPEG file that starts like one, in Czech, or
// an empty text when nothing is: the segments after the start-of-image marker, each
// within the file, a frame header (SOF) before the first scan (SOS), the scans'
// entropy-coded data, and the end-of-image marker (EOI) after them. Bytes after EOI
// (trailers some cameras add) are not read.
QString jpegStructureFault(const QByteArray& data);

}  // namespace mailer
