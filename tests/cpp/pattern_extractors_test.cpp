// The pattern pass and the CamelCase pass: which spans become entities, the Unicode reading of
// \d, \s and \b, equality of the linear searches with plain iteration, and adversarial inputs.
#include "velk/pattern_extractors.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "velk/regex.h"
#include "velk/unicode.h"

namespace velk {
namespace pattern_internals {
void PrintTo(const MatchSpan& span, std::ostream* os) {
  *os << "[" << span.start << ", " << span.end << ")";
}
}  // namespace pattern_internals

namespace {

using pattern_internals::collect_matches;
using pattern_internals::engine_pattern;
using pattern_internals::MatchSpan;
using pattern_internals::pattern_text;
using pattern_internals::PatternId;
using pattern_internals::SearchOutcome;
using T = EntityType;
using Entities = std::vector<Entity>;

constexpr std::array<PatternId, 8> kAllPatterns = {
    PatternId::kUrl,   PatternId::kEmail, PatternId::kDomain, PatternId::kHandle,
    PatternId::kPhone, PatternId::kIp,    PatternId::kSecret, PatternId::kCamelCase};
constexpr const char* kNames[] = {"URL",   "EMAIL", "DOMAIN", "HANDLE",
                                  "PHONE", "IP",    "SECRET", "CAMEL_CASE"};

std::optional<MatchSpan> first_match(std::string_view pattern, std::string_view subject) {
  const Regex regex = Regex::compile(engine_pattern(pattern));
  EXPECT_TRUE(regex.ok()) << pattern;
  MatchResult result(regex);
  if (!regex.ok() || regex.search(subject, 0, result) != SearchStatus::kMatch) return {};
  return MatchSpan{result.start(), result.end()};
}

// Single characters are swept below; these are the rewrites in context.
TEST(EnginePattern, ReadsWhiteSpaceDigitsAndBoundariesOurWay) {
  using Search = std::pair<std::string_view, std::string_view>;  // pattern, subject
  const auto search = [](const Search& s) { return first_match(s.first, s.second); };
  test::expect_rows<Search, std::optional<MatchSpan>>(search, {
      {"\\s inside a class", {"[\\-.\\s]", "\u180E\u2028"}, MatchSpan{3, 6}},
      {"[\\b] stays a backspace", {"[\\b]", "a\bb"}, MatchSpan{1, 2}},
      {"a leading ] keeps the class open", {"[]\\s]+", "x] \u180E"}, MatchSpan{1, 3}},
      {"an escaped backslash before s", {"\\\\s", "s\\s"}, MatchSpan{1, 3}},
      {"ranges name ASCII only", {"[a-z]+", "\u00E9t\u00E9"}, MatchSpan{2, 3}},
  });
}

// Over all of Unicode, which single characters the engine form of `pattern` matches, against
// `expected`. Characters assigned after the engine's Unicode data (PCRE2 10.42 has 14.0) are
// left out: there the engine's properties and ICU's may differ.
void sweep_code_points(std::string_view pattern, const std::function<bool(char32_t)>& expected) {
  const Regex regex = Regex::compile(engine_pattern(pattern));
  ASSERT_TRUE(regex.ok());
  MatchResult result(regex);
  for (char32_t c = 0; c <= 0x10FFFF && !testing::Test::HasFailure(); ++c) {
    UVersionInfo age;
    u_charAge(static_cast<UChar32>(c), age);
    if ((c >= 0xD800 && c <= 0xDFFF) || age[0] >= 15) continue;
    std::string subject;
    append_utf8(subject, c);
    EXPECT_EQ(regex.search(subject, 0, result) == SearchStatus::kMatch, expected(c))
        << pattern << " on U+" << std::hex << static_cast<unsigned>(c);
  }
}

TEST(EnginePattern, ClassesAreExactlyOurWhiteSpaceDigitsAndWordCharacters) {
  sweep_code_points("\\s", [](char32_t c) { return is_white_space(c); });
  sweep_code_points("[^\\s]", [](char32_t c) { return !is_white_space(c); });
  sweep_code_points("\\d", [](char32_t c) { return is_decimal_digit(c); });
  // A lone character has a \b before it exactly when it is a word character.
  sweep_code_points("\\b", [](char32_t c) { return is_word_char(c); });
}

TEST(ExtractPatternEntities, ReportsExactlyTheExpectedEntities) {
  const auto extract = [](std::string_view text) {
    std::vector<std::string> lowers;
    Entities entities = extract_pattern_entities(text, nullptr, &lowers);
    // The lower-cased texts the pass hands back stand in the entities' order.
    EXPECT_EQ(lowers.size(), entities.size()) << text;
    for (std::size_t i = 0; i < std::min(lowers.size(), entities.size()); ++i) {
      EXPECT_EQ(lowers[i], to_lower(entities[i].text)) << text;
    }
    return entities;
  };
  test::expect_rows<std::string_view, Entities>(extract, {
      {"phone: a plus sign after a space stays outside", "Call +1 (555) 123-4567 today",
       {{"1 (555) 123-4567", T::Phone}}},
      {"phone inside an accepted URL is still reported", "see https://example.com/call/5551234567",
       {{"https://example.com/call/5551234567", T::Url}, {"5551234567", T::Phone}}},
      {"URL: an upper-case scheme leaves only the bare domain", "HTTPS://example.com/path",
       {{"example.com", T::Url}}},
      {"URL: first capitalisation wins", "https://Acme.io/X then https://acme.io/x",
       {{"https://Acme.io/X", T::Url}, {"acme.io", T::Url}}},
      {"e-mail: a repeat whose local part ends in _ leaves its @ part as a handle",
       "jane_@example.com and jane_@example.com",
       {{"jane_@example.com", T::Email}, {"@example", T::Handle}}},
      {"e-mail: a non-ASCII letter before @ is no local part", "jos\u00E9@example.com",
       {{"@example", T::Handle}}},
      {"domain at the start of the text", "acme.io is up", {{"acme.io", T::Url}}},
      {"domain: the last two labels of a longer host", "www.example.com", {}},
      {"domain: a repeated URL with a two-label host", "https://acme.io/x and https://acme.io/x",
       {{"https://acme.io/x", T::Url}, {"acme.io", T::Url}}},
      {"domain: a repeated URL with a longer host",
       "https://api.acme.io/x and https://api.acme.io/x", {{"https://api.acme.io/x", T::Url}}},
      {"handle after a letter, a digit or a dot", "x@jdoe 1@jdoe .@jdoe", {}},
      {"handle at the start of the text", "@jdoe", {{"@jdoe", T::Handle}}},
      {"IPv4 glued to a letter", "v1.2.3.4", {}},
      {"secret: 32 letters without a digit", "abcdefghijklmnopqrstuvwxyzABCDEF", {}},
      {"secret: the last of several prefixes", "ab-cd-ef-Abc123Def456Ghi789Jkl0",
       {{"ef-Abc123Def456Ghi789Jkl0", T::Secret}}},
      // The substitution replaces only texts with no letter, digit or underscore before them
      // and a word boundary at their end, so a secret is the whole run around its match.
      {"secret: several underscore prefixes", "key sk_live_4eC39HqLyjWDarjtT1zdp7dc.",
       {{"sk_live_4eC39HqLyjWDarjtT1zdp7dc", T::Secret}}},
      {"secret: back to a covered text only", "a@b.io_sk_4eC39HqLyjWDarjtT1zdp7dc",
       {{"a@b.io", T::Email}, {"_sk_4eC39HqLyjWDarjtT1zdp7dc", T::Secret}}},
      {"secret: a second match in the run is part of it",
       "sk_4eC39HqLyjWDarjtT1zdp7dc_ab_5fD40IrMzkXEbskuU2aeq8ed",
       {{"sk_4eC39HqLyjWDarjtT1zdp7dc_ab_5fD40IrMzkXEbskuU2aeq8ed", T::Secret}}},
      {"secret: no trailing plus or slash", "k sk_4eC39HqLyjWDarjtT1zdp7dc+/ x",
       {{"sk_4eC39HqLyjWDarjtT1zdp7dc", T::Secret}}},
      {"groups in pattern order, each in text order",
       "key a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6, host 10.0.0.1, call 555-123-4567, ping @jdoe, "
       "site acme.io, mail jane@example.com or see https://example.com/x",
       {{"https://example.com/x", T::Url}, {"jane@example.com", T::Email}, {"acme.io", T::Url},
        {"@jdoe", T::Handle}, {"555-123-4567", T::Phone}, {"10.0.0.1", T::IpAddress},
        {"a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6", T::Secret}}},
      {"a URL runs through U+180E", "http://x.io/a\u180Eb c", {{"http://x.io/a\u180Eb", T::Url}}},
      {"U+2003 separates phone groups", "555\u2003123\u20034567",
       {{"555\u2003123\u20034567", T::Phone}}},
  });
}

TEST(ExtractPatternEntities, SecretMatchesMustHoldALetterAndADigitAndNotBeAnEntry) {
  // Dropped: allowlist entries (with a digit and letters), and a run of signs after its prefix;
  // runs lacking a digit or a letter are in the table above.
  for (const auto& [match, kept] : std::initializer_list<std::pair<std::string_view, bool>>{
           {"CanvasRenderingContext2E", true}, {"canvasrenderingcontext2d", true},
           {"key_ABCDEFGHIJKLMNOPQRS1", true}, {"CanvasRenderingContext2D", false},
           {"Uint8Array", false}, {"M1", false}, {"k-+/+/+/+/+/+/+/+/+/+/+/", false}}) {
    EXPECT_EQ(pattern_internals::passes_secret_checks(match), kept) << match;
  }
}

TEST(ExtractCamelCaseProjects, ReportsProjectWordsOnce) {
  using Call = std::pair<std::string_view, StringSet>;  // text, lower-cased texts to exclude
  const auto extract = [](const Call& c) { return extract_camel_case_projects(c.first, c.second); };
  test::expect_rows<Call, Entities>(extract, {
      {"a project word", {"Ping @jdoe about BlueHarbor", {}}, {{"BlueHarbor", T::Project}}},
      {"allowlisted words", {"JavaScript GitHub PostgreSQL", {}}, {}},
      {"the allowlist is case-sensitive", {"JavaSCRIPT", {}}, {{"JavaSCRIPT", T::Project}}},
      {"capitalisation variants once, first wins", {"BlueHarbor and BlueHARBOR", {}},
       {{"BlueHarbor", T::Project}}},
      {"excluded lower-cased texts", {"BlueHarbor and RedRiver", {"blueharbor"}},
       {{"RedRiver", T::Project}}},
  });
}

// The matches of engine_pattern(pattern_text(id)) found by searching from every resume point,
// the way a plain iteration does; quadratic on some inputs, so only for short texts.
std::vector<MatchSpan> plain_matches(PatternId id, std::string_view text) {
  static const std::array<Regex, 8> regexes = [] {
    std::array<Regex, 8> compiled;
    for (PatternId p : kAllPatterns) {
      compiled[static_cast<std::size_t>(p)] = Regex::compile(engine_pattern(pattern_text(p)));
    }
    return compiled;
  }();
  const Regex& regex = regexes[static_cast<std::size_t>(id)];
  MatchResult result(regex);
  return collect_matches(text, [&](std::size_t from) {
    SearchOutcome outcome{regex.search(text, from, result), {}, {}};
    outcome.match = outcome.entity = {result.start(), result.end()};
    return outcome;
  });
}

void expect_same_matches(std::string_view text) {
  for (PatternId id : kAllPatterns) {
    EXPECT_EQ(pattern_internals::find_pattern_matches(id, text), plain_matches(id, text))
        << kNames[static_cast<std::size_t>(id)] << " on \"" << text << "\"";
  }
}

TEST(FindPatternMatches, EqualsPlainIterationOnRandomTexts) {
  using Pieces = std::vector<std::string_view>;
  const struct {
    Pieces pieces;
    int max_length;
  } alphabets[] = {
      // Runs of label and local-part characters, "@" and ".", the listed endings, word and
      // non-word neighbours: every branch of the e-mail and domain searches.
      {{"a", "b", "Z", "7", "1", "-", ".", ".", "@", "_", "%", "+", "/", " ", "com", "co", "io",
        "dev", ".com", ".io", "xy", "255", "(", ")", "http", "://", "\u00E9", "\u00B2", "\u0903",
        "\u180E", ",", "Ab", "Cde", "12_", "\u0663"}, 40},
      // Few pieces, so that addresses and domains follow each other closely: a search then
      // resumes inside a run of local-part or label characters.
      {{"a", "7", "-", ".", "_", "@", "io", ".co", "@x.io"}, 40},
      // Digits of three kinds and every separator of the phone pattern.
      {{"1", "5", "0", "25", "555", "4567", "-", ".", " ", "(", ")", "+", "+1", "\u2003", "\u180E",
        "\u0663", "\u0665", "a", "_", "\U0001E4F0", "\u00E9", "x.io", "192.", "1.", "10.", "0.",
        "\n"}, 60},
      // The secret classes, capitals and small letters: secrets and CamelCase words.
      {{"a", "Z", "Ab", "Cde", "q", "1", "9", "_", "-", "+", "/", " ", ".", "@", "sk", "abc",
        "ABCDE", "k9z8", "\u00E9", "\u00B2", "a1b2c3d4"}, 60},
  };
  std::mt19937 random(20240611);
  for (const auto& [pieces, max_length] : alphabets) {
    for (int round = 0; round < 4000 && !HasFailure(); ++round) {
      std::string text;
      for (int i = random() % (max_length + 1); i > 0; --i)
        text.append(pieces[random() % pieces.size()]);
      expect_same_matches(text);  // on failure, one text tells the story
    }
  }
}

TEST(CollectMatches, AnEngineFailureCostsOnlyThePositionWhereItHappened) {
  // Matches every ASCII digit; fails once, at offset 2, as an exhausted engine would.
  const std::string text = "x1x2\u00E9x3x4";
  std::vector<std::size_t> searched_from;
  bool failed = false;
  const auto matches = collect_matches(text, [&](std::size_t from) {
    searched_from.push_back(from);
    if (from == 2 && !failed) {
      failed = true;
      return SearchOutcome{SearchStatus::kError, {}, {}};
    }
    const std::size_t at = text.find_first_of("0123456789", from);
    if (at == std::string::npos) return SearchOutcome{SearchStatus::kNoMatch, {}, {}};
    return SearchOutcome{SearchStatus::kMatch, {at, at + 1}, {at, at + 1}};
  });
  EXPECT_EQ(matches, (std::vector<MatchSpan>{{1, 2}, {3, 4}, {7, 8}, {9, 10}}));
  EXPECT_EQ(searched_from, (std::vector<std::size_t>{0, 2, 3, 4, 8, 10}));
  // Failing everywhere, the scan steps over whole characters (2, 3 and 4 bytes) to the end.
  const std::string wide = "\u00E9\u20AC\U0001F600";
  searched_from.clear();
  EXPECT_TRUE(collect_matches(wide, [&](std::size_t from) {
                searched_from.push_back(from);
                return SearchOutcome{SearchStatus::kError, {}, {}};
              }).empty());
  EXPECT_EQ(searched_from, (std::vector<std::size_t>{0, 2, 5, 9}));
}

// Adversarial inputs, where a search that is not linear would run for hours: head + piece
// repeated to a megabyte + tail; an expected entity text "*" is the whole text.
struct Adversarial {
  std::string_view name, head, piece, tail;
  Entities expected;
};

const Adversarial kAdversarial[] = {
    {"one long word of letters", "", "a", " jane@example.com", {{"jane@example.com", T::Email}}},
    {"a megabyte of digits", "", "7", " 5551234567", {{"5551234567", T::Phone}}},
    {"a run of @", "", "@", " @jdoe", {{"@jdoe", T::Handle}}},
    {"a run of dots", "", ".", " acme.io", {{"acme.io", T::Url}}},
    {"a run of hyphens", "", "-", " acme.io", {{"acme.io", T::Url}}},
    {"a run of underscores", "", "_", " acme.io", {{"acme.io", T::Url}}},
    {"a hyphenated label with a listed ending", "", "a-", "a.com", {{"*", T::Url}}},
    {"a hyphenated label without an ending", "", "a-", "a.x acme.io", {{"acme.io", T::Url}}},
    {"a local part before a bare @", "", "a", "@-.x jane@example.com",
     {{"jane@example.com", T::Email}}},
    {"a dotted local part without @", "", "a.", " jane@example.com",
     {{"jane@example.com", T::Email}}},
    {"a domain part that never ends in letters", "x@", "-.", " jane@example.com",
     {{"jane@example.com", T::Email}}},
    {"many short addresses without endings", "", "a@", " jane@example.com",
     {{"jane@example.com", T::Email}}},
    {"dotted quads without end", "", "1.", "1", {{"1.1.1.1", T::IpAddress}}},
    {"one long URL", "http://", "a", "", {{"*", T::Url}}},
    {"one long secret", "", "a1", "", {{"*", T::Secret}}},
    {"a secret prefix before signs", "k-", "+/", "", {}},
    {"a CamelCase start glued to a digit", "AbcD", "e", "1", {{"*", T::Secret}}},
    {"many CamelCase words", "", "AbcDef-", "", {{"AbcDef", T::Project}}},
};

// Kinds, sizes and beginnings rather than megabyte texts.
std::string summary(const Entities& entities) {
  std::string out;
  for (const Entity& e : entities) {
    out += std::string(display_name(e.entity_type)) + " of " + std::to_string(e.text.size()) +
           " bytes: " + debug_string(e.text.substr(0, 40)) + "\n";
  }
  return out;
}

TEST(AdversarialInput, MegabyteInputsYieldExactlyTheExpectedEntities) {
  for (const Adversarial& c : kAdversarial) {
    SCOPED_TRACE(c.name);
    const std::string text =
        std::string(c.head) + test::repeat(c.piece, 1 << 20) + std::string(c.tail);
    Entities actual = extract_pattern_entities(text), expected = c.expected;
    for (Entity& project : extract_camel_case_projects(text, {})) actual.push_back(project);
    for (Entity& e : expected) {
      if (e.text == "*") e.text = text;
    }
    EXPECT_TRUE(actual == expected) << summary(actual) << "expected\n" << summary(expected);
  }
}

}  // namespace
}  // namespace velk
