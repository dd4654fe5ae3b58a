// Built-in texts through the translation file, the formatted strings and the
// conversion to the locale's multibyte form.
#include "TranslatedText.h"

#include <exception>

#include "FormatFile.h"
#include "FormatPlusArguments.h"
#include "FormattedObject.h"
#include "Transcoder.h"

// Null until the first translation. It holds the caller's pointer and not a copy, so texts given
// to TranslatedText must stay alive until the process ends or another text replaces them.
const char* gLastTranslatedText = nullptr;

namespace {

// Records english for the error answer and views it as UTF-8.
UStringRef<UTF8> Remember(const char* english) {
  gLastTranslatedText = english;
  return EncodingCast<UTF8>(english);
}

// Copies the converted text into a std::string, so the result does not depend on the temporary.
std::string Shown(UStringRef<UTF8> text) {
  const AutoUString<MBCSTextEncoding> shown = MakeMBCSString(text);
  return std::string(shown.Start(), shown.End());
}

}  // namespace

void SetUpTranslation(const char* translationFilePath) {
  // The location is set before The() is called; the path is null when the request carried none.
  XLateInitializer::SetFormatFileLocation(translationFilePath);
  XLateInitializer::The();
}

std::string TranslatedText(const char* english) {
  // The text is remembered before formatting begins, so a failure in a later step can name it.
  const UStringRef<UTF8> key = Remember(english);
  return Shown(MakeUString(UFormat(key, key)));
}

std::string TranslatedText(const char* english, unsigned long long number) {
  const UStringRef<UTF8> key = Remember(english);
  const AutoUString<UTF8> argument = ObjectFormatter<unsigned long long>()(number);
  return Shown(MakeUString(UFormat(key, key) << argument));
}

std::string TranslatedText(const char* english, TimeInterval interval) {
  const UStringRef<UTF8> key = Remember(english);
  const AutoUString<UTF8> argument = ObjectFormatter<TimeInterval>()(interval);
  return Shown(MakeUString(UFormat(key, key) << argument));
}

// Meant to be called from a catch block: it rethrows the exception being handled to sort it by
// type. With no exception in flight it returns the general code, since a bare throw would then end
// the process.
TranslationError CurrentTranslationError() {
  if (!std::current_exception()) return kTranslationOtherError;
  try {
    throw;
  } catch (const InvalidTextEncoding&) {
    return kTranslationEncodingError;
  } catch (const FormatOverrideNotFound&) {
    return kTranslationOverrideError;
  } catch (...) {
    return kTranslationOtherError;
  }
}
