// OpenFilePool and PooledFile: files kept open across uses, with a bound on
// how many stay open.
//
// Open() takes a use and Close() drops it; a file no longer in use stays
// open on the pool's free list (most recently released at the head). Opening
// a closed file when maxOpenCount files are open first closes the least
// recently released one. When every open file is in use, the file opens
// anyway (the pool goes above its bound) and, as uses end, files are closed
// until the bound holds again. Main thread only.
#pragma once

#include <cstdint>

class PooledFile;

struct OpenFilePool {
  std::uint32_t openCount = 0;
  std::uint32_t maxOpenCount = 8;
  PooledFile* freeOpenHead = nullptr;
  PooledFile* freeOpenTail = nullptr;
};

class PooledFile {
public:
  PooledFile(const PooledFile&) = delete;
  PooledFile& operator=(const PooledFile&) = delete;

  void Open();
  void Close();
  // Closes the file whether or not it is in use.
  void RealClose();
  void ReOpen() {
    RealClose();
    Open();
  }
  bool CanReOpen() const { return IsOpen() && m_useCount == 0; }
  bool CanClose() const { return m_useCount == 0; }
  std::uint32_t UseCount() const { return m_useCount; }
  virtual bool IsOpen() const = 0;

protected:
  explicit PooledFile(OpenFilePool& pool) : m_pool(pool) {}
  // Derived destructors call RealClose: the base cannot reach their path.
  virtual ~PooledFile() = default;
  virtual void OpenNow() = 0;
  virtual void CloseNow() = 0;

private:
  void Unlink();
  void PushFront();

  OpenFilePool& m_pool;
  std::uint32_t m_useCount = 0;
  bool m_listed = false;
  PooledFile* m_nextFree = nullptr;
  PooledFile* m_previousFree = nullptr;
};
