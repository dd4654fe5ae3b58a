// The roots of the system's exception tree.
//
// Every failure is thrown as an object of a small class named after the
// condition. Classes below DebuggableException answer what() with their own
// class name; classes below ExceptionPL answer with the message they carry.
// Declare a new class with one line:
//
//   DECLARE_EXCEPTION(FileNotFoundError, FileIOError);     // what() == "FileNotFoundError"
//   DECLARE_MESSAGE_EXCEPTION(HttpFailureError, ExceptionPL); // what() == its message
//
// A signal caught right where it is thrown may instead be a plain empty class
// with no base (DECLARE_SIGNAL).
#pragma once

#include <exception>
#include <string>

class DebuggableException : public std::exception {
public:
  ~DebuggableException() override = default;
  const char* what() const noexcept override { return "DebuggableException"; }
};

class ExceptionPL : public DebuggableException {
public:
  ExceptionPL() = default;
  explicit ExceptionPL(const char* text) : m_message(text ? text : "") {}
  explicit ExceptionPL(std::string text) : m_message(std::move(text)) {}

  const char* what() const noexcept override { return GetErrorMessage(); }
  virtual const char* GetErrorMessage() const noexcept { return m_message.c_str(); }

private:
  std::string m_message;
};

// A class below DebuggableException (or one of its family bases) whose what()
// is its own name.
#define DECLARE_EXCEPTION(Name, Base)                                        \
  class Name : public Base {                                                 \
  public:                                                                    \
    using Base::Base;                                                        \
    const char* what() const noexcept override { return #Name; }             \
  }

// A class below ExceptionPL: what() is the message given at the throw.
#define DECLARE_MESSAGE_EXCEPTION(Name, Base)                                \
  class Name : public Base {                                                 \
  public:                                                                    \
    using Base::Base;                                                        \
  }

// A plain signal with no base, caught only as itself.
#define DECLARE_SIGNAL(Name) \
  class Name {}

// The foundation's family base for malformed stored data.
DECLARE_EXCEPTION(FormatError, DebuggableException);
