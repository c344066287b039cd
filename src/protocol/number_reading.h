#pragma once

#include <QChar>
#include <QLocale>
#include <QStringView>

#include <optional>

namespace sdx {

// Reads the number at the start of a slot's text, the way the outgoing side has always read it:
//
//   blanks*  [+|-]  digits* [ separator digits* ]  [ (E|e) [+|-] digits+ ]
//
// Leading blanks (spaces and tabs) are skipped. The point is a decimal separator whatever the
// user's locale; so is decimalSeparator, the locale's own (DecimalSeparator()), which the value
// boxes take as the point. Reading stops at the first character that cannot continue the number,
// a second separator included; an exponent counts only when at least one digit follows its
// letter, and text that does not begin with a number reads as 0: "12.5" is 12.5, "-.5" is -0.5,
// "", "-" and "." are 0, "1e3x" is 1000, "2e" is 2. There are no radix prefixes: "0x10" is 0.
// With the comma as decimalSeparator, "1,5" is 1.5 and "1.5" still 1.5; with the point alone,
// "1,5" is 1.
//
// A magnitude beyond the range of a double reads as an infinity; one too small for it reads as 0.
double ReadNumber(QStringView text, QChar decimalSeparator = u'.');

// The locale's decimal separator as the value boxes take it: a single character that cannot be
// read as part of a number otherwise (not a digit, sign, blank or exponent letter); the point
// where the locale's is none such.
QChar DecimalSeparator(const QLocale &locale = QLocale());

// The nearest float to a number, or nothing when its magnitude is beyond the float range (it would
// round to an infinity). Infinities and NaNs are beyond the range as well.
std::optional<float> ToSingle(double value);

} // namespace sdx
