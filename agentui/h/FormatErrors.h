// The failures of formatting a text: empty classes, caught by name. Each
// aborts the whole text; nothing partial is returned.
#pragma once

#include "Exceptions.h"

// A "{" with no "}" after it.
DECLARE_SIGNAL(BadFormatStringError);
// An empty variable name, or a name of the English text with a byte after
// its first that is not an ASCII letter, digit or "_".
DECLARE_SIGNAL(ImproperFormatVariableName);
// A reserved-looking name that is not reserved, or a name the English text
// does not bind.
DECLARE_SIGNAL(UndefinedFormatVariable);
// The English text names more variables than there are arguments.
DECLARE_SIGNAL(TooManyFormatArguments);
// Arguments are left over after the English text's last variable.
DECLARE_SIGNAL(TooFewFormatArguments);
// A number with more digits than its template has places.
DECLARE_SIGNAL(NumberCannotBeFormatted);
