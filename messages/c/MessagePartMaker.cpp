#include "MessagePartMaker.h"

#include <string>

#include "MessageNestingTooDeep.h"

namespace {

// Never descends, so its factory is never asked to split; both keep no state.
class NoSplitterFactory : public MessageSplitterFactory {
public:
  LineReceiver& CreateSplitter(MessageReceiver&, ContentTypeReceiver&) override { return LineReceiver::ignore(); }
  void Release(LineReceiver&) override {}
};

class LeafReceiver : public MessagePartReceiver {
public:
  bool RecurseStartBody(std::uint32_t, MIMEType&) override { return false; }
  MessageSplitterFactory& SplitterFactory(MIMEType&) override { return m_factory; }

private:
  NoSplitterFactory m_factory;
};

}  // namespace

MessagePartReceiver& MessagePartMaker::Receiver() const {
  static LeafReceiver leaves;
  return m_receiver ? *m_receiver : leaves;
}

MessagePartMaker::MessagePartMaker() { m_fieldMaker(m_contentType); }

MessagePartMaker::MessagePartMaker(MessagePartReceiver& receiver) : m_receiver(&receiver) {
  m_fieldMaker(m_contentType);
}

MessagePartMaker::~MessagePartMaker() { ReleaseParents(); }

void MessagePartMaker::ReleaseParents() {
  while (m_parents.Length() > 0) {
    const MessageParentInfo parent = m_parents[m_parents.Length() - 1];
    m_parents.Release(1);
    parent.m_factory->Release(*parent.m_splitter);
  }
}

void MessagePartMaker::Reset() {
  m_contentType.Reset(MIMEType::cTextPlain);
  ReleaseParents();
  m_types.Release(m_types.Length());
  m_descending = false;
  m_partType = MIMEType::cMessageRfc822;
}

void MessagePartMaker::Start(std::uint32_t position) {
  m_types.Allocate(m_partType);
  m_partType = Receiver().DefaultPartType(m_partType);
  m_contentType.Reset(m_partType);
  Receiver().Start(position);
}

DataReceiver& MessagePartMaker::StartField(std::uint32_t position, ConstData name) {
  if (name == ConstData("content-type")) {
    DataReceiver& own = Receiver().StartField(position, name);
    m_tee.SetOutputs(m_fieldMaker, own);
    return m_tee;
  }
  return Receiver().StartField(position, name);
}

void MessagePartMaker::EndField(std::uint32_t position) { Receiver().EndField(position); }

LineReceiver& MessagePartMaker::StartBody(std::uint32_t position) {
  m_partType = MIMEType(m_contentType.m_type);
  if (!Receiver().RecurseStartBody(position, m_partType)) {
    m_descending = false;
    return Receiver().StartBody(position);
  }
  // The splitters guard their own nesting too; this bound also holds for
  // factories whose splitters do not.
  if (m_parents.Length() >= cMaximumMessageNesting) {
    throw MessageNestingTooDeep("message containers nested more than " + std::to_string(cMaximumMessageNesting) +
                                " levels deep");
  }
  MessageSplitterFactory& factory = Receiver().SplitterFactory(m_partType);
  LineReceiver& splitter = factory.CreateSplitter(*this, m_contentType);
  try {
    m_parents.Allocate(MessageParentInfo{&factory, &splitter});
  } catch (...) {
    factory.Release(splitter);
    throw;
  }
  m_descending = true;
  return splitter;
}

void MessagePartMaker::ReceiveEnd(std::uint32_t position) {
  if (m_descending) {
    Receiver().RecurseEnd(position, m_partType);
    if (m_parents.Length() > 0) {
      const MessageParentInfo parent = m_parents[m_parents.Length() - 1];
      m_parents.Release(1);
      parent.m_factory->Release(*parent.m_splitter);
    }
  } else {
    Receiver().ReceiveEnd(position);
    // The level that resumes is necessarily a container.
    m_descending = true;
  }
  if (m_types.Length() > 0) {
    m_partType = m_types[m_types.Length() - 1];
    m_types.Release(1);
  } else {
    m_partType = MIMEType::cMessageRfc822;
  }
}
