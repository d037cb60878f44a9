#include "failurereport.h"

#include "uiseam.h"

namespace {
void report(const QString& text) {
    ui::showOkBox(ui::MessageRequest::Source::Failure, ui::DialogKind::Error, ApplicationTitle(),
                  text);
}
}  // namespace

void ReportFailure(const std::exception& e) { report(FailureText(e)); }

void ReportCurrentException() {
    try {
        throw;
    } catch (const std::exception& e) {
        ReportFailure(e);
    } catch (...) {
        report(QStringLiteral("Neznámá chyba."));
    }
}
