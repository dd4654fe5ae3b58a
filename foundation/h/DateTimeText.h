// Reading dates and times written in the RFC 822 style, as in
//   Sun, 04 Jan 2004 13:05:09 +0100
//
// A full date-time is: an optional day name with a comma after it, the day in
// one or two digits, the month's name, the year in two, three or four digits
// (two digits are 19xx: 04 is 1904; three digits are the year itself), the
// time as hh:mm or hh:mm:ss with two-digit hours, and an optional zone:
// +hhmm or -hhmm (hours and minutes not limited), or one of UT, GMT, EST,
// EDT, CST, CDT, MST, MDT, PST, PDT. A military zone letter (any letter but
// J) is accepted where a zone may stand but gives no zone. Words are at most
// three letters and match in any case; white space is optional between all
// tokens. A time of day alone may also have a one-digit hour.
//
// Texts outside the language throw ParsingFailure. A parsed text whose date
// does not exist throws NoSuchDate, then one whose time does not exist
// NoSuchTimeOfDay, then one whose day name does not match its date
// WrongDayOfWeek, then, where a zone is required, one without a zone
// NoTimeZone; the first failed test decides. All four derive from
// TimeTextError.
//
// The grammars are built once on first use (thread-safe); each call builds
// its own lexer, parser and automaton, so calls on different threads do not
// interfere. Nothing allocates for a text.
#pragma once

#include "Data.h"
#include "Exceptions.h"
#include "Parser.h"
#include "TimeObject.h"

DECLARE_EXCEPTION(TimeTextError, DebuggableException);
DECLARE_EXCEPTION(NoSuchDate, TimeTextError);
DECLARE_EXCEPTION(NoSuchTimeOfDay, TimeTextError);
DECLARE_EXCEPTION(WrongDayOfWeek, TimeTextError);
DECLARE_EXCEPTION(NoTimeZone, TimeTextError);

// A full date-time with a zone.
TimeObject TextToTime(ConstData text);
// A full date-time in the zone: a text without a zone is a clock reading in
// it; a text with a zone is moved into it.
TimeObject TextToTime(ConstData text, TimeZone zone);
// [day name ","] day month year.
DateRecord TextToDate(ConstData text);
// h:mm, hh:mm, h:mm:ss or hh:mm:ss.
TimeOfDay TextToTimeOfDay(ConstData text);
// A time of day with a zone.
ZonedTimeOfDay TextToZonedTimeOfDay(ConstData text);
// A time of day in the zone: without a zone in the text it is taken as a
// time there; with one it is moved there, wrapping around midnight.
ZonedTimeOfDay TextToZonedTimeOfDay(ConstData text, TimeZone zone);
