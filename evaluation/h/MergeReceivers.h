// The merge receivers: while a new, changed or dropped content file is read,
// each message gets a new advice list entry, and at its end the entry takes
// over the state its notation recorded in the old notation file, matched by
// message id (AdviceList::AdviceTransferEnd).
//
// MergeBackgroundReceiver (the background walk's merge) owns a
// NotationHolder from StartFile to ReleaseAll: only a Commit at the file's
// end makes the new notation file final; released without one, the old file
// comes back. MergeAdvisoryReceiver works with a holder its caller owns.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "AdviceListReceiver.h"
#include "ContentTypeReceiver.h"
#include "FieldCapture.h"
#include "MessageMaker.h"
#include "MultipartSplitter.h"
#include "NotationHolder.h"
#include "StructuredFieldMaker.h"

// Looks into a multipart/related leaf's parts: whether its first
// action-type part (a script or an action) is an action, and whether an
// analysis template comes before any action-type part.
class LeafContentFiller : public MessageReceiver {
public:
  explicit LeafContentFiller(ConstData boundary);

  LineReceiver& Body() { return m_splitter; }
  void Start(std::uint32_t position) override;
  DataReceiver& StartField(std::uint32_t position, ConstData name) override;
  LineReceiver& StartBody(std::uint32_t position) override;
  void ReceiveEnd(std::uint32_t position) override;

  bool m_template = false;
  bool m_action = false;

private:
  std::uint32_t m_actionTypeParts = 0;  // ended so far
  ContentTypeReceiver m_type;
  StructuredFieldMaker m_typeParser;
  MessageMaker m_parts;
  MultipartSplitter m_splitter;
};

class MergeReceiver : public AdviceListReceiver {
public:
  void Start(std::uint32_t offset) override;
  DataReceiver& StartField(std::uint32_t position, ConstData name) override;
  LineReceiver& StartBody(std::uint32_t offset) override;
  void ReceiveEnd(std::uint32_t offset) override;

protected:
  explicit MergeReceiver(AdviceList& list) : AdviceListReceiver(list) {}
  virtual const NotationHolder* Holder() const = 0;

private:
  FieldCapture<32> m_id;
  FieldCapture<32> m_urgent;
  FieldCapture<32> m_componentType;
  bool m_analysis = false;
  bool m_oldAnalysis = false;
  bool m_template = false;
  bool m_action = false;
  std::unique_ptr<LeafContentFiller> m_filler;
};

class MergeAdvisoryReceiver : public MergeReceiver {
public:
  MergeAdvisoryReceiver(NotationHolder& holder, AdviceList& list, MessageFile& file);

  void Commit() override { m_holder.Commit(); }

protected:
  const NotationHolder* Holder() const override { return &m_holder; }

private:
  NotationHolder& m_holder;
};

class MergeBackgroundReceiver : public MergeReceiver {
public:
  explicit MergeBackgroundReceiver(AdviceList& list) : MergeReceiver(list) {}

  // Releases an earlier holder, then holds the file's notations.
  void StartFile(MessageFile& file) override;
  void Commit() override {
    if (m_holder) m_holder->Commit();
  }
  void ReleaseAll() override;

protected:
  const NotationHolder* Holder() const override { return m_holder.get(); }

private:
  std::unique_ptr<NotationHolder> m_holder;
};

// A content file a gather brought, read into the advice list through a
// MergeAdvisoryReceiver over the gather's holder, so that its messages take
// over the states their held notations recorded. A file that cannot be read
// leaves the list (the walk merges it later); what reading throws passes on.
// Nothing without an advice list.
void MergeGatheredFile(MessageFile& file, NotationHolder& holder);
