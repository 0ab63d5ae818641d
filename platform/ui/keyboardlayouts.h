#pragma once
// The Russian (ЙЦУКЕН) and the Latin (QWERTY) layouts put their letters on the
// same keys: "Д" lies where "L" does. A key chord meant for a letter of one
// layout is recognised by its key whichever of the two is active.

#include <QChar>

namespace KeyboardLayouts {

// The upper-case letter the other layout gives on the key of "letter" (upper
// or lower case): 'L' for 'Д', 'Д' for 'l', 'Ж' for ';', '?' -> null. A key
// with nothing in the other layout gives a null QChar.
QChar TwinOnSameKey(QChar letter);

}  // namespace KeyboardLayouts
