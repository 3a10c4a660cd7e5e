"""Recall of the private data in generated developer chat, with and without velk's extra
detection: what is caught per kind, which technical words are lost, whether code stays byte for
byte and the round trip is exact, and what one message costs.

    .venv/bin/python bench/recall.py [--messages N] [--out DIR]

The chat is generated from a fixed seed with Faker (people, companies, phone numbers of many
locales), real city names from Faker's locales that list real ones, country names, keys and
tokens of every kind made from the same random generator, Markdown code, and technical words
that must stay. Every private text is labelled with its kind where it is put into a message.

A private span counts as caught when none of its pieces (its words of three characters or
more; for keys and numbers, its runs of letters and digits of four or more) is left in the
anonymized message more often than the same piece occurs in the message outside private
spans. So "xoxb-400088387371-[SECRET_1]" is not a catch, and neither is "Wojciech [PERSON_1]".

Writes ``recall.json`` into the output folder (default ``bench/out``) and prints Markdown.
"""

from __future__ import annotations

import argparse
import base64
import gc
import json
import os
import platform
import random
import re
import statistics
import string
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

import faker
import velk_anonymizer as va

import velk

SEED = 20261207

ENGLISH = ["en_US", "en_GB"]
OTHER = ["de_DE", "fr_FR", "es_ES", "it_IT", "pt_BR", "pl_PL", "nl_NL", "sv_SE", "tr_TR",
         "cs_CZ", "fi_FI", "da_DK", "ro_RO", "en_IN", "id_ID", "ja_JP", "zh_CN"]
ROMANIZED = {"ja_JP", "zh_CN"}  # their names are written in Latin letters in an English chat
# Locales whose city lists hold real towns (the others invent names such as "Lake Jamesville").
CITY_LOCALES = ["de_DE", "es_ES", "pl_PL", "sv_SE", "pt_PT", "en_US:major"]
MAJOR_CITIES = ["London", "Paris", "Berlin", "Madrid", "Lisbon", "Toronto", "Chicago", "Tokyo",
                "Singapore", "Sydney", "Mumbai", "Bangalore", "São Paulo", "Mexico City",
                "Buenos Aires", "New York", "San Francisco", "Los Angeles", "Seattle", "Dublin",
                "Amsterdam", "Warsaw", "Prague", "Vienna", "Zurich", "Istanbul", "Cairo",
                "Lagos", "Nairobi", "Cape Town", "Seoul", "Hong Kong", "Kuala Lumpur", "Jakarta",
                "Hanoi", "Bogotá", "Lima", "Santiago", "Montreal", "Vancouver", "Austin",
                "Boston", "Denver", "Kraków", "Munich", "Hamburg", "Barcelona", "Milan", "Rome",
                "Stockholm", "Oslo", "Helsinki", "Copenhagen", "Tel Aviv", "Dubai", "Riyadh"]
# Company suffixes of Faker's locales that are not legal forms.
NOT_LEGAL = {"Group", "and Sons", "et Fils", "e figli", "e Filhos", "Groep", "- EI", "- ME",
             "i syn s.c."}
ORG_LOCALES = ["en_US", "en_GB", "de_DE", "fr_FR", "es_ES", "it_IT", "pt_BR", "pl_PL", "nl_NL",
               "sv_SE", "tr_TR", "id_ID", "da_DK", "fi_FI", "cs_CZ"]
PHONE_LOCALES = ["en_US", "en_GB", "de_DE", "fr_FR", "es_ES", "it_IT", "pt_BR", "pl_PL",
                 "nl_NL", "sv_SE", "tr_TR", "cs_CZ", "fi_FI", "en_IN", "id_ID", "da_DK"]

TECH_WORDS = ["Kubernetes", "PostgreSQL", "React", "us-east-1", "eu-west-2", "ap-southeast-1",
              "Terraform", "GraphQL", "Redis", "Kafka", "Django", "Flask", "FastAPI", "Nginx",
              "Docker", "Jenkins", "Grafana", "Prometheus", "Helm", "Node.js", "TypeScript",
              "Webpack", "Jest", "Celery", "RabbitMQ", "Elasticsearch", "Ansible", "Ubuntu",
              "Debian", "Spring Boot", "Rails", "Vue", "Angular", "Svelte", "Tailwind", "Vercel",
              "Heroku", "Cloudflare", "Datadog", "Sentry", "Airflow", "Spark", "Snowflake",
              "BigQuery", "Lambda", "DynamoDB", "Aurora", "Phoenix", "Elixir", "Scala", "Maven",
              "Gradle", "Hibernate", "Pandas", "NumPy", "PyTorch", "Jupyter", "Istio", "Envoy",
              "Consul", "Nomad", "Vagrant", "Mercurial", "Bazel", "CircleCI", "ArgoCD"]
FUNCTIONS = ["get_user_by_id", "parseConfig", "handleRequest", "build_index", "retryWithBackoff",
             "validate_token", "renderTemplate", "fetch_orders", "computeDiff", "load_settings"]
CLASSES = ["UserService", "PaymentController", "OrderRepository", "CacheManager",
           "SessionStore", "InvoiceBuilder", "RateLimiter", "EventBus"]
PATHS = ["src/api/handlers.py", "web/components/Header.tsx", "/etc/nginx/nginx.conf",
         "deploy/helm/values.yaml", "cmd/server/main.go", "lib/auth/jwt.rb",
         "~/.ssh/config", "docs/runbooks/oncall.md"]
NUMBERS = ["build 20240611.3", "PR #48213", "port 5432", "v2.14.1", "2024-06-11 14:03:22",
           "p99 of 1840 ms", "issue 100234", "commit 9f4e2c1a", "0.0.0.0:8080"]

KINDS = ["person", "org", "place", "phone", "secret"]


@dataclass
class Message:
    text: str
    spans: list[tuple[str, str, bool]] = field(default_factory=list)  # (text, kind, non-English)
    tech: list[str] = field(default_factory=list)
    code: list[str] = field(default_factory=list)


class Generator:
    def __init__(self, seed: int) -> None:
        self.rng = random.Random(seed)
        self.fakers: dict[str, faker.Faker] = {}
        for index, locale in enumerate(sorted(set(ENGLISH + OTHER + ORG_LOCALES + PHONE_LOCALES +
                                                   ["pt_PT"]))):
            fake = faker.Faker(locale)
            fake.seed_instance(seed + index)
            self.fakers[locale] = fake

    # --- private texts ---
    def person(self, message: Message, first_only: bool = False, last_only: bool = False) -> str:
        english = self.rng.random() < 0.35
        locale = self.rng.choice(ENGLISH if english else OTHER)
        fake = self.fakers[locale]
        if locale in ROMANIZED:
            first, last = fake.first_romanized_name(), fake.last_romanized_name()
        else:
            first, last = fake.first_name(), fake.last_name()
        name = first if first_only else last if last_only else f"{first} {last}"
        message.spans.append((name, "person", not english))
        return name

    def org(self, message: Message) -> str:
        fake = self.fakers[self.rng.choice(ORG_LOCALES)]
        while (suffix := fake.company_suffix()) in NOT_LEGAL:
            pass
        shape = self.rng.random()
        if shape < 0.5:
            name = f"{fake.last_name()} {suffix}"
        elif shape < 0.75:
            name = f"{fake.last_name()} & {fake.last_name()} {suffix}"
        else:
            trade = self.rng.choice(["Systems", "Logistics", "Software", "Digital", "Labs",
                                     "Consulting"])
            name = f"{fake.last_name()} {trade} {suffix}"
        message.spans.append((name, "org", False))
        return name

    def city(self, message: Message) -> str:
        source = self.rng.choice(CITY_LOCALES)
        name = (self.rng.choice(MAJOR_CITIES) if source == "en_US:major"
                else self.fakers[source].city())
        message.spans.append((name, "place", False))
        return name

    def country(self, message: Message) -> str:
        name = self.fakers["en_US"].country()
        message.spans.append((name, "place", False))
        return name

    def phone(self, message: Message) -> str:
        number = self.fakers[self.rng.choice(PHONE_LOCALES)].phone_number()
        message.spans.append((number, "phone", False))
        return number

    def password(self) -> str:
        return self.fakers["en_US"].password(length=self.rng.randint(10, 16),
                                             special_chars=False)

    def _chars(self, alphabet: str, count: int) -> str:
        return "".join(self.rng.choice(alphabet) for _ in range(count))

    def secret(self, message: Message) -> str:
        upper, lower, digits = string.ascii_uppercase, string.ascii_lowercase, string.digits
        alnum = upper + lower + digits
        b64 = alnum + "+/"
        kind = self.rng.randrange(13)
        if kind == 0:
            value = "AKIA" + self._chars(upper + digits, 16)
        elif kind == 1:
            value = self._chars(b64, 40)
        elif kind == 2:
            value = self.rng.choice(["ghp_", "gho_", "ghu_", "ghs_", "ghr_"]) + self._chars(
                upper + lower if self.rng.random() < 0.3 else alnum, 36)
        elif kind == 3:
            value = "github_pat_" + self._chars(alnum, 22) + "_" + self._chars(alnum, 59)
        elif kind == 4:
            value = (self.rng.choice(["xoxb-", "xoxp-", "xoxa-"]) + self._chars(digits, 12) + "-"
                     + self._chars(digits, 13) + "-" + self._chars(alnum, 24))
        elif kind == 5:
            value = (self.rng.choice(["sk_live_", "sk_test_", "rk_live_"])
                     + self._chars(alnum, self.rng.choice([24, 99])))
        elif kind == 6:
            value = self.rng.choice(["sk-", "sk-proj-"]) + self._chars(alnum + "_-", 48)
            value = value[:-1] + self.rng.choice(digits)
        elif kind == 7:
            value = "AIza" + self._chars(alnum + "_-", 35)
        elif kind == 8:
            def part(document: dict[str, object]) -> str:
                raw = json.dumps(document, separators=(",", ":")).encode()
                return base64.urlsafe_b64encode(raw).decode().rstrip("=")
            value = (part({"alg": "HS256", "typ": "JWT"}) + "."
                     + part({"sub": self._chars(digits, 10),
                             "iat": 1718000000 + self.rng.randrange(10**6)})
                     + "." + self._chars(alnum + "_-", 43))
        elif kind == 9:
            label = self.rng.choice(["RSA ", "EC ", "OPENSSH ", ""])
            lines = [self._chars(b64, 64) for _ in range(self.rng.randint(2, 5))]
            value = (f"-----BEGIN {label}PRIVATE KEY-----\n" + "\n".join(lines)
                     + f"\n-----END {label}PRIVATE KEY-----")
        elif kind == 10:
            value = self.password()
            user = self.fakers["en_US"].user_name()
            message.spans.append((value, "secret", False))
            return f"postgres://{user}:{value}@db.internal:5432/app"
        elif kind == 11:
            value = self.password()
            message.spans.append((value, "secret", False))
            return self.rng.choice(["password=", "DB_PASSWORD=", "secret: ", "api_key = "]) + value
        else:
            value = "SG." + self._chars(alnum, 22) + "." + self._chars(alnum, 43)
        message.spans.append((value, "secret", False))
        return value

    # --- what must stay ---
    def tech(self, message: Message) -> str:
        word = self.rng.choice(TECH_WORDS)
        message.tech.append(word)
        return word

    def code_word(self, message: Message) -> str:
        word = self.rng.choice(FUNCTIONS + CLASSES + PATHS)
        message.tech.append(word)
        return word

    def code_block(self, message: Message) -> str:
        fake = self.fakers[self.rng.choice(OTHER + ENGLISH)]
        func = self.rng.choice(FUNCTIONS)
        body = self.rng.choice([
            f'def {func}(user):\n    # asked {fake.first_name()} {fake.last_name()} about this\n'
            f'    return client.get("/users/{{user}}",\n'
            f'                      token="ghp_{self._chars(string.ascii_letters, 36)}")\n',
            f'const {func} = async (id) => {{\n'
            f'  // {fake.city()} office, see {self.rng.choice(PATHS)}\n'
            f'  return fetch(`/api/${{id}}`,\n'
            f'               {{ headers: {{ "X-Phone": "{fake.phone_number()}" }} }});\n}};\n',
            f'resource "aws_instance" "{func}" {{\n  region = "us-east-1"\n'
            f'  tags = {{ Owner = "{fake.name()}", Team = "{self.rng.choice(TECH_WORDS)}" }}\n}}\n',
        ])
        fence = self.rng.choice(["```", "~~~"])
        block = f"{fence}{self.rng.choice(['python', 'js', 'hcl', ''])}\n{body}{fence}"
        message.code.append(block)
        return block

    def inline_code(self, message: Message) -> str:
        span = "`" + self.rng.choice([
            f"{self.rng.choice(FUNCTIONS)}()", self.rng.choice(PATHS),
            f"{self.rng.choice(CLASSES)}.{self.rng.choice(FUNCTIONS)}",
            f"kubectl -n {self.rng.choice(['prod', 'staging'])} get pods",
        ]) + "`"
        message.code.append(span)
        return span

    # --- sentences ---
    def sentence(self, m: Message) -> str:
        r = self.rng
        pick = r.randrange(40)
        P = lambda: self.person(m)  # noqa: E731
        F = lambda: self.person(m, first_only=True)  # noqa: E731
        T = lambda: self.tech(m)  # noqa: E731
        C = lambda: self.code_word(m)  # noqa: E731
        templates = [
            lambda: f"Ping {P()} about the {T()} upgrade.",
            lambda: f"{P()} said the {T()} cluster in {T()} is flaky again.",
            lambda: f"Can you ask {P()} to review {C()}?",
            lambda: f"cc {P()}",
            lambda: f"Thanks {F()}!",
            lambda: f"I paired with {P()} on {C()} yesterday.",
            lambda: f"Dr. {self.person(m, last_only=True)} will join the call at 3.",
            lambda: f"{P()} reviewed the PR and merged it.",
            lambda: f"Meeting notes from {P()} are in {C()}.",
            lambda: f"Hey {F()}, did you see the {T()} alert?",
            lambda: f"The incident was reported by {P()} and {P()}.",
            lambda: f"{F()} and {F()} are on call this week.",
            lambda: f"We signed the contract with {self.org(m)}.",
            lambda: f"{self.org(m)} wants the {T()} migration done by Friday.",
            lambda: f"Invoice from {self.org(m)} attached, {F()} approved it.",
            lambda: f"Our vendor {self.org(m)} runs {T()} too.",
            lambda: f"I'm working from {self.city(m)} this week.",
            lambda: f"The {self.city(m)} office still runs {T()}.",
            lambda: f"Flying to {self.country(m)} on Monday, back Thursday.",
            lambda: f"Latency from {self.city(m)} to {T()} is 120 ms.",
            lambda: f"{P()} moved to {self.city(m)}, {self.country(m)}.",
            lambda: f"Our customers in {self.country(m)} see timeouts on {C()}.",
            lambda: f"Call me at {self.phone(m)} if {T()} pages you.",
            lambda: f"My number is {self.phone(m)}, text me.",
            lambda: f"Support hotline: {self.phone(m)}",
            lambda: f"Here is the key: {self.secret(m)}",
            lambda: f"Use {self.secret(m)} for the {T()} bot.",
            lambda: f"I rotated it, the old one was {self.secret(m)}",
            lambda: f"set {self.secret(m)} in the {T()} config",
            lambda: f"Bump {T()} to {r.choice(NUMBERS)} and rerun {C()}.",
            lambda: f"{C()} throws on null since {r.choice(NUMBERS)}.",
            lambda: f"Deploy to {T()} after {T()} passes, see {C()}.",
            lambda: f"Why does {T()} restart every hour? {T()} looks fine.",
            lambda: f"Mark the {T()} ticket as done and merge {C()}.",
            lambda: f"Will {T()} handle the load, or should we move to {T()}?",
            lambda: f"{T()} and {T()} both log to {C()}.",
            lambda: f"Run {self.inline_code(m)} and paste the output.",
            lambda: f"Check {self.inline_code(m)} before you touch {T()}.",
            lambda: f"Ask {P()} whether {T()} can talk to {T()} in {T()}.",
            lambda: f"Reading the {T()} docs now, {r.choice(NUMBERS)} broke {C()}.",
        ]
        return templates[pick]()

    def message(self) -> Message:
        m = Message("")
        parts = [self.sentence(m) for _ in range(self.rng.randint(1, 3))]
        if self.rng.random() < 0.2:
            parts.append("\n" + self.code_block(m) + "\n")
        # A sentence that ends in a key or a number has no full stop: the next one starts on
        # a new line, as it would in a chat.
        m.text = "".join(
            part + ("" if index == len(parts) - 1 else " " if part[-1] in ".!?" else "\n")
            for index, part in enumerate(parts)
        )
        return m


# --- scoring ---

_WORDS = re.compile(r"[^\W_]{3,}")
_RUNS = re.compile(r"[A-Za-z0-9]{4,}")


def _count(haystack: str, piece: str) -> int:
    return len(re.findall(r"(?<![^\W_])" + re.escape(piece) + r"(?![^\W_])", haystack))


def caught(message: Message, span: str, kind: str, output: str) -> bool:
    outside = message.text
    for private, _, _ in message.spans:
        outside = outside.replace(private, " ")
    pieces = (_RUNS if kind in ("secret", "phone") else _WORDS).findall(span)
    if kind == "phone":
        pieces = re.findall(r"\d{3,}", span)
    return all(_count(output, piece) <= _count(outside, piece) for piece in pieces)


def tech_kept(message: Message, output: str) -> tuple[int, int]:
    """(occurrences of must-stay words in the message, occurrences lost)."""
    lost = 0
    seen = set(message.tech)
    for word in seen:
        if output.count(word) < message.text.count(word):
            lost += message.tech.count(word)
    return len(message.tech), lost


def code_kept(message: Message, output: str) -> bool:
    position = 0
    for block in message.code:
        found = output.find(block, position)
        if found < 0:
            return False
        position = found + len(block)
    return True


def run(messages: list[Message], extra: bool) -> dict[str, object]:
    token_map = va.TokenMap()
    outputs = []
    round_trip_failures = 0
    round_trip_failures_fresh = 0
    for message in messages:
        result = velk.anonymize(message.text, token_map, extra=extra)
        token_map = result.token_map
        outputs.append(result.text)
        if va.deanonymize(result.text, token_map) != message.text:
            round_trip_failures += 1
        alone = velk.anonymize(message.text, extra=extra)
        if va.deanonymize(alone.text, alone.token_map) != message.text:
            round_trip_failures_fresh += 1
    per_kind = {kind: [0, 0] for kind in KINDS + ["person (non-English)"]}
    missed: dict[str, list[str]] = {kind: [] for kind in KINDS}
    for message, output in zip(messages, outputs):
        for span, kind, non_english in message.spans:
            hit = caught(message, span, kind, output)
            per_kind[kind][0] += 1
            per_kind[kind][1] += hit
            if kind == "person" and non_english:
                per_kind["person (non-English)"][0] += 1
                per_kind["person (non-English)"][1] += hit
            if not hit and len(missed[kind]) < 15:
                missed[kind].append(span)
    tech_total = tech_lost = 0
    lost_words: dict[str, int] = {}
    for message, output in zip(messages, outputs):
        total, lost = tech_kept(message, output)
        tech_total += total
        tech_lost += lost
        for word in set(message.tech):
            if output.count(word) < message.text.count(word):
                lost_words[word] = lost_words.get(word, 0) + 1
    code_messages = [i for i, m in enumerate(messages) if m.code]
    code_failures = sum(not code_kept(messages[i], outputs[i]) for i in code_messages)

    # Latency: each message through velk.anonymize with the conversation's map before it,
    # timed on its own; the tables are built before timing.
    maps = [va.TokenMap()]
    for message in messages[:-1]:
        maps.append(velk.anonymize(message.text, maps[-1], extra=extra).token_map)
    timings = []
    gc.disable()
    try:
        for _ in range(3):
            for message, before in zip(messages, maps):
                start = time.perf_counter_ns()
                velk.anonymize(message.text, before, extra=extra)
                timings.append(time.perf_counter_ns() - start)
    finally:
        gc.enable()
    timings.sort()
    all_spans = sum(v[0] for k, v in per_kind.items() if k in KINDS)
    all_caught = sum(v[1] for k, v in per_kind.items() if k in KINDS)
    return {
        "recall": {kind: {"spans": v[0], "caught": v[1], "share": v[1] / v[0] if v[0] else None}
                   for kind, v in per_kind.items()},
        "recall_all": {"spans": all_spans, "caught": all_caught, "share": all_caught / all_spans},
        "missed_examples": missed,
        "tech_words": {"occurrences": tech_total, "lost": tech_lost,
                       "share_lost": tech_lost / tech_total, "lost_words": lost_words},
        "code": {"messages": len(code_messages), "changed": code_failures},
        "round_trip_failures": round_trip_failures,
        "round_trip_failures_fresh": round_trip_failures_fresh,
        "latency_us": {"median": timings[len(timings) // 2] / 1000,
                       "p90": timings[int(len(timings) * 0.9)] / 1000,
                       "p99": timings[int(len(timings) * 0.99)] / 1000,
                       "calls": len(timings)},
        "map_entries": len(token_map),
    }


def first_call_cost() -> dict[str, float]:
    """In a fresh process: importing velk, then the first call with extra (which builds the
    word tables): times, resident memory after each, and the peak (VmHWM, which starts anew
    with the process image, unlike ru_maxrss, which a child inherits from its parent)."""
    code = (
        "import gc, time\n"
        "def status(key):\n"
        "    line = [l for l in open('/proc/self/status') if l.startswith(key)][0]\n"
        "    return int(line.split()[1]) / 1024\n"
        "t0 = time.perf_counter(); import velk; t1 = time.perf_counter()\n"
        "rss0 = status('VmRSS')\n"
        "velk.anonymize('Ping Anna Kowalska in Berlin at +44 7700 900123, Acme GmbH')\n"
        "t2 = time.perf_counter(); gc.collect()\n"
        "print(t1 - t0, t2 - t1, rss0, status('VmRSS'), status('VmHWM'))\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         check=True).stdout.split()
    return {"import_s": float(out[0]), "first_call_s": float(out[1]),
            "rss_after_import_mib": float(out[2]), "rss_after_first_call_mib": float(out[3]),
            "peak_rss_mib": float(out[4])}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--messages", type=int, default=1000)
    parser.add_argument("--out", type=Path, default=Path(__file__).parent / "out")
    args = parser.parse_args()
    generator = Generator(SEED)
    messages = [generator.message() for _ in range(args.messages)]
    velk.anonymize("warm up: Anna in Berlin, +44 7700 900123")
    results = {
        "seed": SEED,
        "messages": len(messages),
        "bytes_median": statistics.median(len(m.text.encode()) for m in messages),
        "machine": {"python": platform.python_version(), "cpus": os.cpu_count(),
                    "load_before": os.getloadavg()},
        "without_extra": run(messages, extra=False),
        "with_extra": run(messages, extra=True),
        "start_up": first_call_cost(),
    }
    results["machine"]["load_after"] = os.getloadavg()
    args.out.mkdir(parents=True, exist_ok=True)
    (args.out / "recall.json").write_text(json.dumps(results, indent=2, ensure_ascii=False))
    print(report(results))


def report(results: dict) -> str:
    a, b = results["without_extra"], results["with_extra"]
    rows = []
    for kind in KINDS + ["person (non-English)"]:
        ra, rb = a["recall"][kind], b["recall"][kind]
        rows.append((f"recall: {kind} ({ra['spans']} spans)",
                     f"{ra['share']:.1%}", f"{rb['share']:.1%}"))
    rows += [
        (f"recall: all private spans ({a['recall_all']['spans']})",
         f"{a['recall_all']['share']:.1%}", f"{b['recall_all']['share']:.1%}"),
        (f"technical words lost ({a['tech_words']['occurrences']} occurrences)",
         f"{a['tech_words']['share_lost']:.2%}", f"{b['tech_words']['share_lost']:.2%}"),
        (f"messages with code changed ({a['code']['messages']} with code)",
         str(a["code"]["changed"]), str(b["code"]["changed"])),
        ("round trips not exact, fresh map per message",
         str(a["round_trip_failures_fresh"]), str(b["round_trip_failures_fresh"])),
        ("round trips not exact, the conversation's map",
         str(a["round_trip_failures"]), str(b["round_trip_failures"])),
        ("latency per message, median µs",
         f"{a['latency_us']['median']:.1f}", f"{b['latency_us']['median']:.1f}"),
        ("latency per message, p90 / p99 µs",
         f"{a['latency_us']['p90']:.1f} / {a['latency_us']['p99']:.1f}",
         f"{b['latency_us']['p90']:.1f} / {b['latency_us']['p99']:.1f}"),
    ]
    machine = results["machine"]
    lines = [
        f"{results['messages']} messages (median {results['bytes_median']:.0f} bytes), seed "
        f"{results['seed']}; load average {machine['load_before'][0]:.2f} before, "
        f"{machine['load_after'][0]:.2f} after.",
        "",
        "| measure | module only | with extra |",
        "|---|---:|---:|",
        *(f"| {name} | {before} | {after} |" for name, before, after in rows),
    ]
    start = results["start_up"]
    lost = sorted(b["tech_words"]["lost_words"].items(), key=lambda item: -item[1])
    lines += [
        "",
        f"Start-up in a fresh process: `import velk` {start['import_s'] * 1000:.0f} ms; first "
        f"call with extra (builds the tables) {start['first_call_s'] * 1000:.0f} ms; resident "
        f"memory {start['rss_after_import_mib']:.0f} MiB after the import, "
        f"{start['rss_after_first_call_mib']:.0f} MiB after the first call, peak "
        f"{start['peak_rss_mib']:.0f} MiB while the tables are built.",
        "",
        "Technical words lost with extra: "
        + (", ".join(f"{word} ({count})" for word, count in lost) or "none"),
        "",
        "Missed with extra (first examples): " + "; ".join(
            f"{kind}: {', '.join(repr(span) for span in spans[:6])}"
            for kind, spans in b["missed_examples"].items() if spans),
    ]
    return "\n".join(lines)


if __name__ == "__main__":
    main()
