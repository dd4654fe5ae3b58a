// The fixed texts of the agent-to-UI exchange: the version and command words
// a request begins with, the flags of each command, and every error answer
// the request reader gives. Each text is matched or written byte for byte.
#pragma once

// The request's first line must begin with this text.
constexpr const char* uiVersion = "UI 1.2";

constexpr const char* progressCommand = "PROGRESS";
constexpr const char* actionUICommand = "ACTIONUI";
constexpr const char* remindCommand = "REMIND";

constexpr const char* badNoVersionError = "Error: No version";
constexpr const char* badIncompatibleVersionError = "Error: Incompatible version";
constexpr const char* badButtonError = "Error: Bad button text";
constexpr const char* badCommandError = "Error: Bad command";
constexpr const char* badAutoTimeError = "Error: Bad auto time error";
constexpr const char* badRemindTimeError = "Error: Bad remind time error";
constexpr const char* badMaxRemindTimeError = "Error: Bad max remind time error";
constexpr const char* badAutoMessageError = "Error: Bad auto message error";
constexpr const char* badTitleError = "Error: Bad title";
constexpr const char* badMessageError = "Error: Bad message";
constexpr const char* badPreviewError = "Error: Bad preview";
constexpr const char* badActionCountError = "Error: Bad action count";
constexpr const char* badActionItemError = "Error: Bad action item";
constexpr const char* badActionIdError = "Error: Bad action id";
constexpr const char* badActionPostponeError = "Error: Bad action postpone";
constexpr const char* badActionMessageError = "Error: Bad action message";
constexpr const char* badActionBodyError = "Error: Bad action body";
constexpr const char* badActionTitleError = "Error: Bad action title";

// "REMIND" with nothing after its command line.
constexpr const char* badRemindFirstLineError = "bad1";

// Text values whose buffer cannot be had, or whose bytes do not all follow.
constexpr const char* titleAllocationError = "Error: failed allocating title buffer";
constexpr const char* titleReadError = "Error: failed reading title";
constexpr const char* messageAllocationError = "Error: failed allocating message buffer";
constexpr const char* messageReadError = "Error: failed reading message";
constexpr const char* autoMessageAllocationError = "Error: failed allocating autoMessage buffer";
constexpr const char* autoMessageReadError = "Error: failed reading autoMessage";
constexpr const char* buttonAllocationError = "Error: failed allocating button buffer";
constexpr const char* buttonReadError = "Error: failed reading button text";
constexpr const char* previewAllocationError = "Error: failed allocating preview buffer";
constexpr const char* previewReadError = "Error: failed reading preview";
constexpr const char* actionMessageAllocationError = "Error: failed allocating action message buffer";
constexpr const char* actionBodyAllocationError = "Error: failed allocating action body buffer";
constexpr const char* actionBodyReadError = "Error: failed reading body";
constexpr const char* actionTitleAllocationError = "Error: failed allocating action title buffer";
constexpr const char* translationPathAllocationError = "Error: failed allocating translation file buffer";
constexpr const char* translationPathReadError = "Error: failed reading translation file path";

// Answers that report what the user did (exit status 0).
constexpr const char* okAnswer = "OK";
constexpr const char* cancelAnswer = "CANCEL";
constexpr const char* runAllAnswer = "RUNALL";
constexpr const char* remindAnswer = "REMIND";
constexpr const char* remindImmediatelyAnswer = "REMIND:0";
constexpr const char* closedAnswer = "CLOSED";
