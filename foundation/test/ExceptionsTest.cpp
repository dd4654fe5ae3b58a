/*
 * Checks what the exception classes and their declaring macros answer when caught by base
 * reference, how a message survives copying, and that a signal stays outside the std::exception
 * family.
 */
#include "Exceptions.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

DECLARE_EXCEPTION(SampleFamily, DebuggableException);
DECLARE_EXCEPTION(SampleNotFound, SampleFamily);
DECLARE_MESSAGE_EXCEPTION(SampleWithText, ExceptionPL);
DECLARE_SIGNAL(SampleSignal);

TEST(Exceptions, WhatGivesTheMostDerivedClassName) {
  try {
    throw SampleNotFound();
  } catch (const SampleFamily& e) {
    EXPECT_STREQ(e.what(), "SampleNotFound");
  }
  try {
    throw FormatError();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "FormatError");
  }
}

TEST(Exceptions, MessageExceptionAnswersWithItsTextAlsoAsStdException) {
  try {
    throw SampleWithText("the relay refused");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "the relay refused");
  }
  EXPECT_STREQ(ExceptionPL().what(), "");
  EXPECT_STREQ(ExceptionPL(static_cast<const char*>(nullptr)).what(), "");
}

TEST(Exceptions, CopyOutlivesTheSourceAndSelfAssignmentKeepsTheText) {
  ExceptionPL* source = new ExceptionPL("kept");
  ExceptionPL copy(*source);
  // Deleting the source first makes the copy prove that it owns its text instead of pointing into
  // the source.
  delete source;
  EXPECT_STREQ(copy.GetErrorMessage(), "kept");

  ExceptionPL& alias = copy;
  copy = alias;
  EXPECT_STREQ(copy.what(), "kept");
}

TEST(Exceptions, SignalIsCaughtOnlyAsItself) {
  bool caught = false;
  // The std::exception handler stands first, so a signal derived from that class would land there
  // and fail the test.
  try {
    throw SampleSignal();
  } catch (const std::exception&) {
    FAIL();
  } catch (const SampleSignal&) {
    caught = true;
  }
  EXPECT_TRUE(caught);
}

}  // namespace
