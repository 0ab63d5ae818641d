#include "platform/ui/keyboardlayouts.h"

#include <iterator>

namespace KeyboardLayouts {

namespace {

// The keys of the three letter rows and the key left of "1", each as the Latin
// layout and the Russian layout write them.
constexpr char16_t kLatin[] = u"QWERTYUIOP[]ASDFGHJKL;'ZXCVBNM,.`";
constexpr char16_t kRussian[] = u"ЙЦУКЕНГШЩЗХЪФЫВАПРОЛДЖЭЯЧСМИТЬБЮЁ";
static_assert(std::size(kLatin) == std::size(kRussian));

}  // namespace

QChar TwinOnSameKey(QChar letter) {
  const char16_t upper = letter.toUpper().unicode();
  for (size_t i = 0; i + 1 < std::size(kLatin); ++i) {
    if (kLatin[i] == upper) return QChar(kRussian[i]);
    if (kRussian[i] == upper) return QChar(kLatin[i]);
  }
  return {};
}

}  // namespace KeyboardLayouts
