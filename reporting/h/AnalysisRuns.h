// The analysis runs of a report: before the state lines, the old-style
// analyses and the multi-action groups of the action site whose state
// changed have their questions answered again, so that the report carries
// their results ("__<id>.qtp" in the action site's local folder). A group
// runs under its message id with 0x80000000 set.
//
// The runs never let an error out: a relevance error ends a run without a
// word, a file error after it is written to the client log ("Error running
// old style analysis: " or "Error running group analysis: " and the error's
// class name), anything else is dropped. Errors of the pass itself (the
// notations, the group tests) reach the caller. Main thread only.
#pragma once

#include <cstdint>

class LineReceiver;
class MessageLocation;

// The high bit that marks a group's analysis id.
constexpr std::uint32_t cGroupAnalysisBit = 0x80000000u;

// Runs the due analyses of every action-site message, in advice-list order.
void RunAnalysisPass();

// The change test of a group leader: targeted, and changed (or its current
// member changed) since its last analysis.
bool GroupLeaderNeedsAnalysis(const MessageLocation& location, unsigned long index);

void RunOldAnalysis(unsigned long index, MessageLocation& location);
void RunGroupActionAnalysis(unsigned long index, MessageLocation& location);

// Starts out and feeds it the group question of a leader, in pieces and
// without a line end:
//   q17: action 17 as string & "notexpired=" & "True" & ":relevant=" & "False" & ":"
// The first value tells whether the expired flag is clear, the second
// whether the failed flag is set. Returns the number of bytes fed.
std::uint32_t FeedGroupQuestion(LineReceiver& out, std::uint32_t id, bool expired, bool failed);
