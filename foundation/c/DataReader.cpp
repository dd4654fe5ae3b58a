/*
 * Reads from a source, but delivers bytes that were pushed back first. They wait in a fixed store
 * inside the object, and both read operators empty it before they turn to the source.
 */
#include "DataReader.h"

#include <cstring>

#include "FileErrors.h"
#include "Exceptions.h"

PushBackDataReader::PushBackDataReader() : m_store(Data(m_area, cCapacity)) {}

PushBackDataReader::PushBackDataReader(DataReader& source) : m_store(Data(m_area, cCapacity)), m_source(&source) {}

DataReader& PushBackDataReader::Source() const {
  if (!m_source) throw FileNotOpenError();
  return *m_source;
}

void PushBackDataReader::PushBack(ConstData bytes) {
  // All or nothing: a piece that does not fit leaves the store unchanged. Accepted pieces go
  // behind those already waiting.
  if (bytes.Length() > m_store.UnusedLength()) throw PushBackBufferOverflow();
  m_store << bytes;
}

bool PushBackDataReader::Unfinished() const {
  if (m_store.UsedLength() > 0) return true;
  return m_source && m_source->Unfinished();
}

PushBackDataReader& PushBackDataReader::operator>>(Buffer& buffer) {
  std::size_t stored = m_store.UsedLength();
  std::size_t room = buffer.UnusedLength();
  if (stored == 0) {
    Source() >> buffer;
  } else if (stored >= room) {
    buffer << m_store.Written().Sub(0, room);
    m_store.ShiftOut(room);
  } else {
    // Fetched before the store is touched: if there is no source, this throws and the stored bytes
    // remain.
    DataReader& source = Source();
    buffer << m_store.Written();
    m_store.ShiftOut(stored);
    source >> buffer;
  }
  return *this;
}

PushBackDataReader& PushBackDataReader::operator>>(Data bytes) {
  std::size_t stored = m_store.UsedLength();
  std::size_t wanted = bytes.Length();
  if (stored == 0) {
    Source() >> bytes;
  } else if (stored >= wanted) {
    bytes << m_store.Written().Sub(0, wanted);
    m_store.ShiftOut(wanted);
  } else {
    DataReader& source = Source();
    // The part of the target still unfilled: with 3 bytes stored and 10 wanted, the source
    // supplies the last 7.
    Data rest = bytes << m_store.Written();
    m_store.ShiftOut(stored);
    source >> rest;
  }
  return *this;
}
