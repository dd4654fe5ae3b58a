// MirrorDownloadActionParser: the download pre-pass, which reads a whole
// action script before it runs and collects every "download", "download as"
// and "prefetch" line into the action's DownloadList, in script order (entry
// n belongs to the n-th download line), so that the files can be fetched
// ahead of the action.
//
// An entry is required when its line lies in no block or in a branch that
// runs now. The expected size and SHA-1 of a "download" are read from the
// words of a following "continue if" (quotes dropped, the expression is not
// evaluated): "sha1" or "size", an operator ("=", "is", "equals"), then the
// value, taken only as 40 hexadecimal digits or as decimal digits; anything
// else leaves the value unknown. ClientMirrorDownloadActionParser evaluates
// "if" / "elseif" conditions through relevance substitution and adds the
// "parameter" lines of running branches to the action's parameter table, as
// the script itself will, so that branches choose the same way. Download
// names are at most 32 letters, digits, "." and "-", not starting with ".".
// Syntax errors pass out with their line numbers; any other error becomes a
// plain ActionSyntaxError. The list may be partly filled after an error.
#pragma once

#include "ActionParameterTable.h"
#include "ActionShellParser.h"
#include "Data.h"
#include "DownloadList.h"
#include "Stringy.h"
#include "WinVersion.h"

class MirrorDownloadActionParser : public ActionShellParser {
public:
  MirrorDownloadActionParser() = default;
  ~MirrorDownloadActionParser() override = default;

  // Fills the list; true when it holds at least one entry. minimumVersion
  // receives the highest minimum client version of the script's commands.
  bool BuildMirrorDownloadList(const Stringy& script, DownloadList& list, WinVersion& minimumVersion);
  // DownloadNameError with the current line unless the name is acceptable
  // (the empty name is).
  void InsureGoodName(ConstData name) const;

  virtual void ProcessParameterCommand() {}

private:
  struct Pending {
    Stringy url;
    Stringy hashText;
    Stringy sizeText;
    Stringy name;
    bool required = false;
    bool sha1Awaited = false;
    bool sizeAwaited = false;
  };

  void Build(const Stringy& script, DownloadList& list, WinVersion& minimumVersion);
  void AddPending(Pending& pending, DownloadList& list) const;
  void StartDownload(Pending& pending, DownloadList& list);
  static void ReadContinueIf(const Stringy& arguments, Pending& pending);
  bool BranchRunning() const;
};

class ClientMirrorDownloadActionParser : public MirrorDownloadActionParser {
public:
  explicit ClientMirrorDownloadActionParser(ActionParameterTable* parameters) : m_parameters(parameters) {}
  ~ClientMirrorDownloadActionParser() override = default;

  // The substituted condition, trimmed, equals "true" ignoring case;
  // SubstitutionError when the substitution fails.
  bool EvaluateCondition(const Stringy& condition) override;
  // Adds the substituted argument text to the parameter table (undecoded);
  // a failed substitution or a refused parameter adds nothing.
  void ProcessParameterCommand() override;

private:
  ActionParameterTable* m_parameters;
};
