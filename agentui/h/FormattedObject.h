// Numbers and time intervals as translatable UTF-8 text.
//
// Every digit ("0" to "9"), the minus sign ("-") and the layout are looked
// up in GlobalFormatOverrideContext(). An integer fills the number template
// "{sign}{j}{i}{h}{g}{f}{e}{d}{c}{b}{a}{9}{8}{7}{6}{5}{4}{3}{2}{1}{0}":
// {k} for k from 0 to 9 is the digit of the k-th power of ten, {a} to {j}
// those of the 10th to 19th powers, {sign} the sign; places without a digit
// are empty, so with no translation 1234 is "1234" and minus five "-5".
// An interval is whole days, hours, minutes and seconds (the rest below a
// second dropped) through one of ten English layouts, each a translation
// key: "{hours10}{hours1}:{miniutes10}{minutes1}:{seconds10}{seconds1}",
// "1 day", "{days} days", and the forms "1 day, ..." and "{days} days, ...",
// each also with a leading "-" for a negative interval. The most negative
// values keep their full magnitude. Failures throw as FormatPlusArguments.h
// says.
#pragma once

#include "FormatOverride.h"
#include "Instant.h"
#include "UStringRef.h"

template <class T>
class ObjectFormatter;

template <>
class ObjectFormatter<unsigned long long> {
 public:
  AutoUString<UTF8> operator()(unsigned long long value) const;
};

template <>
class ObjectFormatter<long long> {
 public:
  AutoUString<UTF8> operator()(long long value) const;
};

template <>
class ObjectFormatter<TimeInterval> {
 public:
  AutoUString<UTF8> operator()(TimeInterval value) const;
};
