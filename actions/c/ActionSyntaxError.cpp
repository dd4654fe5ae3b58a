/*
 * Turns the exception now being handled into a readable sentence: it is thrown again, and the
 * handler that catches it picks the text.
 */
#include "ActionSyntaxError.h"

Stringy GetActionSyntaxErrorString() {
  try {
    // A bare throw needs an exception in flight, so call this only from inside a catch block;
    // anywhere else the program terminates.
    throw;
  } catch (const ElseifWithoutIf&) {
    return "ElseIf encountered without If.";
  } catch (const ElseWithoutIf&) {
    return "Else encountered without If.";
  } catch (const EndifWithoutIf&) {
    return "Endif encountered without If.";
  } catch (const ElseifAfterElse&) {
    return "Elseif encountered after Else.";
  } catch (const ElseAfterElse&) {
    return "Else encountered after Else.";
  } catch (const MissingEndif&) {
    return "Missing Endif.";
  } catch (const MissingCreateFileDelimiter&) {
    return "Missing 'createfile until' end delimiter.";
  } catch (const SubstitutionError&) {
    return "Relevance substitution error.";
  } catch (const UnknownCommand&) {
    return "Unknown action command.";
  } catch (const PrefetchCommandSyntaxError&) {
    return "Prefetch command syntax error.";
  } catch (const DownloadNameError&) {
    return "Download name is invalid.";
  } catch (const ActionSyntaxError&) {
    // Handlers are tried in order, so one for a type derived from ActionSyntaxError belongs above
    // this one.
    return "Non-specific syntax error.";
  } catch (...) {
    return "Unknown ActionSyntaxError.";
  }
}
