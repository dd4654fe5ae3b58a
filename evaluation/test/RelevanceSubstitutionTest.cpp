/*
 * Checks brace substitution and the splitting of command lines without loading an engine.
 * AnswerTwo is installed through SetEvaluator and gives a fixed answer, so the substitution
 * results depend on the brace handling alone. The evaluator is shared state, so the test that sets
 * it also sets it back to null.
 */
#include "RelevanceSubstitution.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Every expression answers "2", except "bad", which fails.
bool AnswerTwo(const char* text, unsigned long length, Stringy& out) {
  // Failing before out is touched leaves the text already substituted, so "pre {bad} post" ends as
  // "pre ".
  if (std::string(text, length) == "bad") return false;
  out += "2";
  return true;
}

TEST(RelevanceSubstitutionTest, BracesAndExpressions) {
  RelevanceSubstitution::SetEvaluator(AnswerTwo);
  const struct {
    const char* in;
    bool ok;
    const char* out;
  } cases[] = {
      {"a {x} b", true, "a 2 b"},
      {"{{x}}", true, "{x}}"},
      {"{x}}}y}", true, "2y}"},  // the expression is x} ("}}" inside it is one "}")
      {"end {", true, "end {"},
      {"{open", false, ""},
      {"pre {bad} post", false, "pre "},
      {"", true, ""},
  };
  for (const auto& c : cases) {
    Stringy out;
    EXPECT_EQ(RelevanceSubstitution::SubstituteStrings(c.in, std::strlen(c.in), out), c.ok) << c.in;
    EXPECT_STREQ(out.Text(), c.out) << c.in;
  }
  RelevanceSubstitution::SetEvaluator(nullptr);
  Stringy out;
  // With no evaluator set, an expression fails instead of being copied through.
  EXPECT_FALSE(RelevanceSubstitution::SubstituteStrings("{x}", 3, out));
}

std::vector<std::string> Words(const char* line) {
  std::vector<std::string> words;
  char** argv = RelevanceSubstitution::ConvertToArgv(line);
  // The marker keeps a null result distinct from a vector without words.
  if (!argv) return {"<null>"};
  for (char** p = argv; *p; ++p) words.emplace_back(*p);
  RelevanceSubstitution::FreeArgv(argv);
  return words;
}

TEST(RelevanceSubstitutionTest, ArgumentVectors) {
  using W = std::vector<std::string>;
  EXPECT_EQ(Words("run \"a b\" c"), (W{"run", "a b", "c"}));
  EXPECT_EQ(Words("ab\"c d\"e"), (W{"abc de"}));
  EXPECT_EQ(Words("\"x\\\"y\" z\\w"), (W{"x\"y", "z\\w"}));
  EXPECT_EQ(Words("\t a \t"), (W{"a"}));
  // A semicolon is an ordinary word here, with no shell meaning.
  EXPECT_EQ(Words("; touch f"), (W{";", "touch", "f"}));
  EXPECT_EQ(Words(""), (W{"<null>"}));
  EXPECT_EQ(Words(" \t "), (W{"<null>"}));
  EXPECT_EQ(Words("a \"open"), (W{"<null>"}));
  EXPECT_EQ(Words(nullptr), (W{"<null>"}));
}

}  // namespace
