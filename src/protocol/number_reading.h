#pragma once

#include <QStringView>

#include <optional>

namespace sdx {

// Reads the number at the start of a slot's text, the way the outgoing side has always read it:
//
//   blanks*  [+|-]  digits* [ "." digits* ]  [ (E|e) [+|-] digits+ ]
//
// Leading blanks (spaces and tabs) are skipped. The point is the decimal separator whatever the
// user's locale. Reading stops at the first character that cannot continue the number, an exponent
// counts only when at least one digit follows its letter, and text that does not begin with a
// number reads as 0: "12.5" is 12.5, "-.5" is -0.5, "", "-" and "." are 0, "1e3x" is 1000,
// "2e" is 2. There are no radix prefixes: "0x10" is 0.
//
// A magnitude beyond the range of a double reads as an infinity; one too small for it reads as 0.
double ReadNumber(QStringView text);

// The nearest float to a number, or nothing when its magnitude is beyond the float range (it would
// round to an infinity). Infinities and NaNs are beyond the range as well.
std::optional<float> ToSingle(double value);

} // namespace sdx
