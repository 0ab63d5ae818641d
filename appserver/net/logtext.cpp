/*
 * Copies text into one log line in a single pass, escaping control characters, line separators and
 * the backslash itself; the bound counts input characters, so the escaped result can be longer.
 */
#include "appserver/net/logtext.h"

namespace tavrel {

QString LogText(const QString& text, qsizetype most) {
  QString out;
  out.reserve(std::min(text.size(), most) + 16);
  qsizetype taken = 0;
  for (; taken < text.size() && taken < most; ++taken) {
    const QChar c = text.at(taken);
    switch (c.unicode()) {
      case u'\n': out += QLatin1String("\\n"); continue;
      case u'\r': out += QLatin1String("\\r"); continue;
      case u'\t': out += QLatin1String("\\t"); continue;
      case u'\\': out += QLatin1String("\\\\"); continue;
      default: break;
    }
    // Other controls, and the separators some viewers take for line ends.
    if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.unicode() == 0x85 || c.unicode() == 0x2028 ||
        c.unicode() == 0x2029)
      out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    else
      out += c;
  }
  // Only a cut leaves "taken" short of the size: 300 characters under a bound of 120 end with
  // "…(300)".
  if (taken < text.size()) out += QStringLiteral("…(%1)").arg(text.size());
  return out;
}

}  // namespace tavrel
