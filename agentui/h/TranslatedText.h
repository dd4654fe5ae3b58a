// Built-in texts in the console user's language, for requests with ":XLATE".
//
// Each English text is the key under which the translation file gives its
// replacement; the result is filled with its argument (bound to the English
// text's one variable) and converted to the locale's multibyte form, ready
// for a widget. Every call first records the English text in
// gLastTranslatedText, for the translation-error answer. A failure throws;
// inside the handler, CurrentTranslationError() names its code.
//
// SetUpTranslation loads the translation file once per process into the
// global override context; a missing or unreadable file leaves every text
// English and is no error. A text the file has no entry for is its own
// English form, formatted the same way. The conversion follows the locale
// set from the environment: a character it cannot show is a failure.
#pragma once

#include <string>

#include "Instant.h"

// The code of a failed translation in the "TranslationError: %d %s" answer.
enum TranslationError : int {
  kTranslationEncodingError = 1,  // a text was not valid in its encoding
  kTranslationOverrideError = 2,  // a lookup in the override set failed
  kTranslationOtherError = 3,     // anything else raised while a text was made
};

// The last English text handed to translation; null before the first.
extern const char* gLastTranslatedText;

// Names the translation file (null: none) and loads it. Call once, before
// the first translated text.
void SetUpTranslation(const char* translationFilePath);

// A text without arguments.
std::string TranslatedText(const char* english);
// A text whose variable is a number.
std::string TranslatedText(const char* english, unsigned long long number);
// A text whose variable is a time interval.
std::string TranslatedText(const char* english, TimeInterval interval);

// Only inside a catch handler: the code of the exception being handled.
TranslationError CurrentTranslationError();
