// Runs the core from eight threads at once with no lock around it, the way the interpreter
// lock does not protect it once a caller releases it: every thread's first call needs the
// lazily built tables (compiled patterns, word sets, allowlist, token pattern, case map) at
// the same moment, and later calls share one map and one entity list. Built with
// ThreadSanitizer by scripts/sanitize.sh; the results must equal those of the same calls made
// one after another afterwards, and the sanitizer must see no data race.
#include <barrier>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "velk/entity.h"
#include "velk/pipeline.h"
#include "velk/session_json.h"
#include "velk/substitution.h"
#include "velk/tech_allowlist.h"
#include "velk/token_map.h"

namespace velk {
namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 20;

const std::vector<std::string> kTexts = {
    "Ping @jdoe about BlueHarbor in Dallas, TX",
    "mail sarah@example.com or call +1 (212) 555-0199 from 192.168.1.20",
    "Sarah Miller met Dr. Jordan Lee of Acme Inc. in San Francisco, CA",
    "We use Python, GitHub and React on Monday; see https://docs.example.dev/x",
    "token ghp_0123456789abcdefghijABCDEFGHIJ leaked by @octo_cat",
    "Gr\u00fc\u00dfe an Zo\u00eb M\u00fcller aus Z\u00fcrich, "
    "\u03a3\u03af\u03c3\u03c5\u03c6\u03bf\u03c2",
    "[PERSON_3] told [ORG_12] about NimbusCloud in Berlin",
    "```\nAlice in code\n```\nAlice in prose, `Bob` in a span",
    // Long enough for the passes that take a second thread.
    [] {
      std::string text;
      for (int k = 0; text.size() < 270 * 1024; ++k) {
        text += "Ping @jdoe" + std::to_string(k % 97) + " about BlueHarbor in Dallas; `Alice` in " +
                "code, Alice Moreau and Bob at bob" + std::to_string(k % 89) + "@acme.io\n";
      }
      return text;
    }(),
};

// Everything one thread computes for one text, as one comparable string.
std::string work(const std::string& text, const std::shared_ptr<const TokenMap>& shared_map,
                 const std::vector<Entity>& shared_entities) {
  std::string out;
  const AnonymizeResult own = anonymize(text, nullptr);
  out.append(own.text).append("\n");
  for (const Entity& entity : own.entities) out.append(entity.text).append("|");
  const AnonymizeResult shared = anonymize_with_custom(text, shared_map, shared_entities);
  out.append("\n").append(shared.text).append("\n");
  out.append(deanonymize(shared.text, *shared.token_map)).append("\n");
  out.append(apply_token_map(text, *shared_map)).append("\n");
  // The result's map: what it derives for substitution is built once and shared by the threads.
  out.append(apply_token_map(text, *shared.token_map)).append("\n");
  const TokenMap built = build_token_map(shared_entities, shared_map.get());
  const SessionResult read = from_session_json(to_session_json(built));
  out.append(read.ok() && read.value() == built ? "session ok" : "session differs");
  out.append(is_tech_term("Python") && !is_tech_term("python") ? " allowlist ok" : " allowlist");
  out.append(" ").append(std::to_string(tech_allowlist().size()));
  return out;
}

}  // namespace
}  // namespace velk

int main() {
  using namespace velk;
  // Built by hand, so that no table is touched before the threads start.
  TokenMap map;
  map.forward = TextTable{{"Alice", "[PERSON_1]"}, {"Dallas", "[PLACE_1]"}, {"acme", "[ORG_1]"}};
  map.reverse = TextTable{{"[PERSON_1]", "Alice"}, {"[PLACE_1]", "Dallas"}, {"[ORG_1]", "acme"}};
  const auto shared_map = std::make_shared<const TokenMap>(std::move(map));
  const std::vector<Entity> shared_entities = {
      {"Alice", EntityType::Person}, {"BlueHarbor", EntityType::Project}, {"", EntityType::Org}};

  std::vector<std::vector<std::string>> concurrent(kThreads);
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        const std::string& text = kTexts[(t + round) % kTexts.size()];
        concurrent[t].push_back(work(text, shared_map, shared_entities));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  int mismatches = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int round = 0; round < kRounds; ++round) {
      const std::string& text = kTexts[(t + round) % kTexts.size()];
      const std::string expected = work(text, shared_map, shared_entities);
      if (concurrent[t][round] != expected) {
        ++mismatches;
        std::fprintf(stderr, "thread %d round %d differs:\n%s\n--- expected:\n%s\n", t, round,
                     concurrent[t][round].c_str(), expected.c_str());
      }
    }
  }
  std::printf("%d threads x %d rounds: %d mismatches\n", kThreads, kRounds, mismatches);
  return mismatches == 0 ? 0 : 1;
}
