/*
 * Starts detached pthreads and settles who frees what. The function and its argument travel in a
 * heap record, which belongs to the starter until the thread exists and to the thread afterwards.
 * The thread runs the function, swallows its exceptions, deletes the record and at last calls
 * Complete on its handle. A thread that nobody will ask about has its handle abandoned before it
 * starts.
 */
#include "PortableThread.h"

#include <cstdio>
#include <new>


namespace {

// What a new thread of PortableThread receives.
struct StartRecord {
  void (*fn)(void*);
  void* arg;
  PortableThread* handle;
};

// What LaunchThread hands to LaunchThreadHelper.
struct LaunchRecord {
  void (*fn)(void*);
  void* arg;
};

void LaunchThreadHelper(void* record) {
  LaunchRecord* launch = static_cast<LaunchRecord*>(record);
  try {
    // An exception is stopped here so that the record is still deleted.
    launch->fn(launch->arg);
  } catch (...) {
  }
  delete launch;
}

int Report(bool report, const char* format, int error) {
  if (report) std::fprintf(stderr, format, error);
  return error;
}

}  // namespace

// Returns 0 or the error of the first step that failed; later steps are then skipped, but the
// attributes are destroyed either way. The stack size is only ever raised to the minimum, not
// lowered.
int PortableThread::StartDetachedThread(void* (*routine)(void*), void* arg, bool report) {
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error != 0) return Report(report, "Unable to pthread_attr_init (%d)\n", error);

  std::size_t stackSize = 0;
  pthread_t thread;
  if ((error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED)) != 0) {
    Report(report, "Unable to pthread_attr_setdetachstate (%d)\n", error);
  } else if ((error = pthread_attr_getstacksize(&attributes, &stackSize)) != 0) {
    Report(report, "Unable to pthread_attr_getstacksize (%d)\n", error);
  } else if (stackSize < cMinimumStackSize &&
             (error = pthread_attr_setstacksize(&attributes, cMinimumStackSize)) != 0) {
    Report(report, "Unable to pthread_attr_setstacksize (%d)\n", error);
  } else if ((error = pthread_create(&thread, &attributes, routine, arg)) != 0) {
    Report(report, "Unable to pthread_create (%d)\n", error);
  }
  pthread_attr_destroy(&attributes);
  return error;
}

PortableThread* PortableThread::Start(void (*fn)(void*), void* arg, bool abandoned) {
  if (!fn) return nullptr;
  PortableThread* handle = new (std::nothrow) PortableThread;
  StartRecord* record = new (std::nothrow) StartRecord{fn, arg, handle};
  // Either allocation may have failed; deleting a null pointer does nothing, so both can be
  // deleted without asking which.
  if (!handle || !record) {
    delete handle;
    delete record;
    return nullptr;
  }
  // Set before the thread exists, so that the thread can never see the
  // handle half made.
  if (abandoned) handle->Abandon();
  // After a failure no thread has seen the record or the handle, so both are freed here.
  if (StartDetachedThread(&PortableThread::ThreadMain, record, true) != 0) {
    delete record;
    delete handle;
    return nullptr;
  }
  // A pre-abandoned handle may already be gone; the caller must not use it.
  return handle;
}

void* PortableThread::ThreadMain(void* startRecord) {
  StartRecord* record = static_cast<StartRecord*>(startRecord);
  try {
    record->fn(record->arg);
  } catch (...) {
  }
  // Taken out before the record that holds it is deleted.
  PortableThread* handle = record->handle;
  delete record;
  handle->Complete();
  return nullptr;
}

bool PortableThread::RunPortableThread(void (*fn)(void*), void* arg) {
  // Nobody owns this thread's handle: it starts abandoned.
  return Start(fn, arg, true) != nullptr;
}

PortableThread* PortableThread::CreatePortableThread(void (*fn)(void*), void* arg) {
  return Start(fn, arg, false);
}

void LaunchThread(void (*fn)(void*), void* arg) {
  if (!fn) throw ThreadPoolError();
  LaunchRecord* record = new LaunchRecord{fn, arg};
  // The result says only whether the thread was made; if not, the helper never ran and the record
  // is still ours to delete.
  if (!PortableThread::RunPortableThread(&LaunchThreadHelper, record)) {
    delete record;
    throw ThreadPoolError();
  }
}
