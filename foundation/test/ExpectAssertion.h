// Test helper: checks that a call fails one of the system's assertions,
// which throw an ExceptionPL carrying the assertion's text.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Exceptions.h"

inline void ExpectAssertion(const std::function<void()>& call, const std::string& text) {
  try {
    call();
    ADD_FAILURE() << "no assertion for " << text;
  } catch (const ExceptionPL& e) {
    EXPECT_EQ(text, e.what());
  }
}
