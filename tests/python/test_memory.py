"""Long-running memory checks: every entry point called 100,000 times with arguments that change
from call to call (texts of many sizes and scripts, maps of many sizes, entity sequences of
every accepted kind) and with every way its argument conversion can fail (wrong types in each
position, lone surrogates, bad items at any place in a sequence, sequences that fail while
being iterated, binding errors, each kind of refused session document). Resident memory,
the interpreter's allocated blocks and the reference counts of every argument must stay flat.

A leak of a few bytes per call shows as megabytes over the loop. VELK_MEMORY_CALLS sets a
smaller count (the sanitizer run uses it, as the sanitizers make every call far slower).
"""

import gc
import itertools
import os
import random
import sys

import pytest

import velk_anonymizer as va

E = va.EntityType
KINDS = [E.Person, E.Place, E.Org, E.Project, E.Email, E.Phone, E.Url, E.Handle, E.Secret,
         E.IpAddress]
CALLS = int(os.environ.get("VELK_MEMORY_CALLS", "100000"))
# Calls made before measuring, so that caches, free lists and allocator pools are warm.
WARM_UP = max(2_000, CALLS // 20)
# Growth allowed over the loop (measured growth is a page or two): about ten lost bytes per
# call reach it at the full count, one lost string or map per call goes far beyond.
RESIDENT_MARGIN = 1024 * 1024
BLOCKS_MARGIN = 200
# Debug builds of the interpreter also count every reference it holds.
DEBUG_BUILD = hasattr(sys, "gettotalrefcount")

pytestmark = pytest.mark.skipif(not os.path.exists("/proc/self/statm"),
                                reason="needs /proc/self/statm")


def build_texts():
    rng = random.Random(20240601)
    words = ["Ping", "@jdoe", "about", "BlueHarbor", "in", "Dallas,", "TX", "ask", "Sarah",
             "Miller", "at", "sarah@example.com", "or", "+1", "(212)", "555-0199", "from",
             "10.0.0.1", "https://example.io/a?b=c", "sk_live_4eC39HqLyjWDarjtT1zdp7dc",
             "Python", "GitHub", "Grüße", "東京", "Σίσυφος", "İstanbul", "\U0001F600", "`x`",
             "[PERSON_1]", "[ORG_77]", "Acme", "Inc.", "Dr.", "Müller"]
    texts = ["", " ", "```\nAlice in code\n```\nAlice outside", "a `Bob` b"]
    for size in (3, 10, 40, 150):
        for _ in range(3):
            texts.append(" ".join(rng.choice(words) for _ in range(size)))
    texts.append(" ".join(rng.choice(words) for _ in range(400)))
    return texts


TEXTS = build_texts()
ENTITY_LISTS = [
    [],
    [va.Entity("Alice", E.Person)],
    [va.Entity("", E.Org), va.Entity("acme", E.Org), va.Entity("ACME", E.Project)],
    [va.Entity(f"Name{i}", KINDS[i % len(KINDS)]) for i in range(60)],
    [va.Entity("Grüße " * 50, E.Place), va.Entity("Dallas", E.Place)],
]
MAPS = [va.TokenMap()]
for _text in TEXTS[4::3]:
    MAPS.append(va.anonymize(_text, MAPS[-1]).token_map)
MAPS.append(va.build_token_map(ENTITY_LISTS[3]))
SESSIONS = [m.to_session_json() for m in MAPS]
RESULTS = [va.anonymize_with_custom(t, m, c)
           for t, m, c in zip(TEXTS, itertools.cycle(MAPS), itertools.cycle(ENTITY_LISTS))]
SURROGATE = "Alice \ud800 Bob"
# A class whose long name makes every conversion message several kilobytes long.
UNCONVERTIBLE = type("Unconvertible" + "Q" * 4000, (), {})()


class Hostile(Exception):
    pass


class FailingSequence:
    """Passes the sequence check, then fails while being iterated after `good` items."""

    def __init__(self, good):
        self.items = [va.Entity(f"Item{i}", E.Person) for i in range(good)]

    def __len__(self):
        raise Hostile("len")  # only a hint: the module must clear this one

    def __getitem__(self, index):
        if index < len(self.items):
            return self.items[index]
        raise Hostile("getitem")


class FailingIndex:
    def __index__(self):
        raise Hostile("index")


BAD_SEQUENCES = [
    "Alice",
    {va.Entity("Alice", E.Person)},
    iter(ENTITY_LISTS[1]),
    None,
    [va.Entity("Alice", E.Person), ("Alice", E.Person)],
    ENTITY_LISTS[3][:30] + [UNCONVERTIBLE] + ENTITY_LISTS[3][30:],
    FailingSequence(0),
    FailingSequence(5),
]
BAD_SESSIONS = [
    "",
    "{",
    SESSIONS[3][:-1],
    SESSIONS[3] + " x",
    '{"version":2,"tokenMap":{"forward":{},"reverse":{}}}',
    '{"version":-1,"tokenMap":{"forward":{},"reverse":{}}}',
    '{"version":1,"version":1}',
    '{"version":1,"tokenMap":{"forward":{"a":1},"reverse":{}}}',
    '{"version":1,"tokenMap":[{}]}',
    '{"tokenMap":{"forward":{},"reverse":{}}}',
    '{"version":1,"tokenMap":{"forward":{"' + "x" * 5000 + '":null},"reverse":{}}}',
    "[" * 10_000,
]
# Every object the calls receive; none may gain or lose a reference over the loop. None and
# the shortest strings are shared with the rest of the interpreter, so their counts move.
ARGUMENTS = [*TEXTS, *ENTITY_LISTS, *itertools.chain(*ENTITY_LISTS), *MAPS, *SESSIONS, *RESULTS,
             SURROGATE, UNCONVERTIBLE, type(UNCONVERTIBLE), *BAD_SEQUENCES, *BAD_SESSIONS,
             *KINDS, E, va.Entity, va.TokenMap, va.AnonymizeResult]
WATCHED = [obj for obj in ARGUMENTS
           if obj is not None and not (isinstance(obj, str) and len(obj) < 2)]


def pick(pool, i):
    return pool[i % len(pool)]


# Each entry point: a function of the call number that makes one call, varying its arguments
# and, every few calls, failing one of its conversions in a different way.
ENTRY_POINTS = {
    "anonymize": lambda i: (
        va.anonymize(pick(TEXTS, i), pick(MAPS + [None], i // 7)) if i % 5 else
        pick([lambda: va.anonymize(UNCONVERTIBLE), lambda: va.anonymize(SURROGATE),
              lambda: va.anonymize(pick(TEXTS, i), UNCONVERTIBLE),
              lambda: va.anonymize(), lambda: va.anonymize("a", None, None),
              lambda: va.anonymize("a", text="b"), lambda: va.anonymize(txt="a"),
              lambda: va.anonymize(b"Alice")], i // 5)()),
    "anonymize_with_custom": lambda i: (
        va.anonymize_with_custom(pick(TEXTS, i), pick(MAPS + [None], i // 3),
                                 pick(ENTITY_LISTS + [tuple(ENTITY_LISTS[2]), range(0)], i // 11))
        if i % 4 else
        va.anonymize_with_custom(pick([pick(TEXTS, i), SURROGATE], i // 4), None,
                                 pick(BAD_SEQUENCES, i // 8))),
    "deanonymize": lambda i: (
        va.deanonymize(pick(RESULTS, i).text, pick(MAPS, i // 3)) if i % 5 else
        pick([lambda: va.deanonymize(SURROGATE, MAPS[1]), lambda: va.deanonymize("x", None),
              lambda: va.deanonymize(None, MAPS[1]), lambda: va.deanonymize("x"),
              lambda: va.deanonymize("x", UNCONVERTIBLE)], i // 5)()),
    "apply_token_map": lambda i: (
        va.apply_token_map(pick(TEXTS, i), pick(MAPS, i // 3)) if i % 5 else
        pick([lambda: va.apply_token_map(SURROGATE, MAPS[1]),
              lambda: va.apply_token_map("x", ENTITY_LISTS[1]),
              lambda: va.apply_token_map(token_map=MAPS[1]),
              lambda: va.apply_token_map("x", MAPS[1], MAPS[1])], i // 5)()),
    "build_token_map": lambda i: (
        va.build_token_map(pick(ENTITY_LISTS, i), pick(MAPS + [None], i // 5)) if i % 3 else
        va.build_token_map(pick(BAD_SEQUENCES, i // 3), pick([None, UNCONVERTIBLE], i // 9))),
    "get_tech_allowlist": lambda i: (
        va.get_tech_allowlist() if i % 3 else va.get_tech_allowlist(pick(TEXTS, i))),
    "from_session_json": lambda i: va.TokenMap.from_session_json(
        pick(SESSIONS, i) if i % 3 else
        pick([*BAD_SESSIONS, SURROGATE, UNCONVERTIBLE, b"{}"], i // 3)),
    "TokenMap": lambda i: (
        (pick(MAPS, i).to_session_json(), repr(pick(MAPS, i)), len(pick(MAPS, i)),
         bool(va.TokenMap())) if i % 4 else
        pick([lambda: va.TokenMap(1), lambda: va.TokenMap(x=1),
              lambda: MAPS[1].to_session_json(1)], i // 4)()),
    "Entity": lambda i: (
        (lambda e: (e.text, e.entity_type, repr(e)))(
            va.Entity(pick(TEXTS, i), pick(KINDS, i))) if i % 4 else
        pick([lambda: va.Entity(SURROGATE, E.Person), lambda: va.Entity("x", 1),
              lambda: va.Entity(UNCONVERTIBLE, E.Person), lambda: va.Entity("x"),
              lambda: va.Entity("x", UNCONVERTIBLE),
              lambda: va.Entity(text="x", entity_type=E.Org, extra=1)], i // 4)()),
    "EntityType": lambda i: (
        (E.token_prefix(pick(KINDS, i)), repr(pick(KINDS, i)), hash(pick(KINDS, i)),
         int(pick(KINDS, i)), pick(KINDS, i) == i % 12, pick(KINDS, i) != FailingIndex(),
         pick(KINDS, i) == 2**80, pick(KINDS, i) == pick(TEXTS, i)) if i % 4 else
        pick([lambda: E.token_prefix(i % 10), lambda: E.token_prefix(),
              lambda: E.Person < E.Org, lambda: E()], i // 4)()),
    "AnonymizeResult": lambda i: (
        (lambda r: (r.text, r.token_map, r.entities, r.entity_count, repr(r)))(pick(RESULTS, i))
        if i % 10 else va.AnonymizeResult()),
}


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def call_many(call, start, count):
    for i in range(start, start + count):
        try:
            call(i)
        except (TypeError, ValueError, UnicodeEncodeError, Hostile):
            pass


@pytest.mark.parametrize("name", list(ENTRY_POINTS))
def test_varied_and_failing_calls_keep_memory_and_references_flat(name):
    call = ENTRY_POINTS[name]
    call_many(call, 0, WARM_UP)
    gc.collect()
    refs = [sys.getrefcount(obj) for obj in WATCHED]
    total = sys.gettotalrefcount() if DEBUG_BUILD else None
    blocks = sys.getallocatedblocks()
    resident = resident_bytes()
    call_many(call, WARM_UP, CALLS)
    gc.collect()
    grown = resident_bytes() - resident
    assert grown < RESIDENT_MARGIN, f"resident memory grew by {grown} bytes over {CALLS} calls"
    assert sys.getallocatedblocks() - blocks < BLOCKS_MARGIN
    if DEBUG_BUILD:
        assert abs(sys.gettotalrefcount() - total) < BLOCKS_MARGIN
    after = [sys.getrefcount(obj) for obj in WATCHED]
    changed = [(repr(obj)[:60], before, now)
               for obj, before, now in zip(WATCHED, refs, after) if before != now]
    assert changed == []


def test_every_entry_point_both_succeeds_and_fails_in_the_loop():
    """The loops above must really reach both the success and the failure paths."""
    for name, call in ENTRY_POINTS.items():
        outcomes = set()
        for i in range(200):
            try:
                call(i)
                outcomes.add("ok")
            except (TypeError, ValueError, UnicodeEncodeError, Hostile) as error:
                outcomes.add(type(error).__name__)
        assert "ok" in outcomes and len(outcomes) > 1, (name, outcomes)
