#pragma once
// Texts a client sent (or that carry what it sent), made safe for one log
// line: control characters and line breaks written as escapes, so that no
// client can begin a line of its own, and a long text cut, so that none can
// flood the log.

#include <QString>

namespace tavrel {

// At most "most" characters of "text", escaped; a cut text ends with "…" and
// the length it had.
QString LogText(const QString& text, qsizetype most = 120);

}  // namespace tavrel
