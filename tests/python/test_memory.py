"""Every entry point called 100,000 times (VELK_MEMORY_CALLS sets fewer), every fourth call failing
a conversion: resident memory, allocated blocks and every argument's reference count stay flat.
The same calls from eight threads at once on shared objects give the sequential results."""

import gc
import os
import random
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

import velk_anonymizer as va

E = va.EntityType
KINDS = [getattr(E, name) for name in
         "Person Place Org Project Email Phone Url Handle Secret IpAddress".split()]
CALLS = int(os.environ.get("VELK_MEMORY_CALLS", "100000"))
WARM_UP = max(2_000, CALLS // 20)  # caches, free lists and allocator pools warm before measuring
# Measured growth is a page or two; ten lost bytes per call reach the margin at the full count.
RESIDENT_MARGIN = 1024 * 1024
BLOCKS_MARGIN = 200

pytestmark = pytest.mark.skipif(not os.path.exists("/proc/self/statm"),
                                reason="needs /proc/self/statm")

_rng = random.Random(20240601)
_WORDS = ["Ping", "@jdoe", "BlueHarbor", "Dallas,", "TX", "Sarah", "Miller", "sarah@example.com",
          "(212)", "555-0199", "10.0.0.1", "https://example.io/a?b=c",
          "sk_live_4eC39HqLyjWDarjtT1zdp7dc", "Python", "Grüße", "東京", "Σίσυφος", "\U0001F600",
          "`x`", "[PERSON_1]", "[ORG_77]", "Acme", "Inc.", "Dr."]
TEXTS = ["", "```\nAlice in code\n```\nAlice outside"] + [
    " ".join(_rng.choice(_WORDS) for _ in range(size)) for size in (3, 10, 40, 150, 400)]
ENTITY_LISTS = [[], [va.Entity("Alice", E.Person)],
                [va.Entity("", E.Org), va.Entity("acme", E.Org), va.Entity("ACME", E.Project)],
                [va.Entity(f"Name{i}", KINDS[i % len(KINDS)]) for i in range(60)]]
MAPS = [va.TokenMap()]
for _text in TEXTS[2:]:
    MAPS.append(va.anonymize(_text, MAPS[-1]).token_map)
SESSIONS = [m.to_session_json() for m in MAPS]
RESULTS = [va.anonymize_with_custom(t, MAPS[i % len(MAPS)], ENTITY_LISTS[i % len(ENTITY_LISTS)])
           for i, t in enumerate(TEXTS)]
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


BAD_SEQUENCES = ["Alice", iter(ENTITY_LISTS[1]), None,
                 ENTITY_LISTS[3][:30] + [UNCONVERTIBLE] + ENTITY_LISTS[3][30:],
                 FailingSequence(0), FailingSequence(5)]
BAD_SESSIONS = ["{", SESSIONS[3] + " x", '{"version":2,"tokenMap":{"forward":{},"reverse":{}}}',
                '{"version":1,"tokenMap":{"forward":{"' + "x" * 5000 + '":null},"reverse":{}}}',
                "[" * 10_000, SURROGATE, UNCONVERTIBLE]
# None and the shortest strings are shared with the rest of the interpreter: their counts move.
WATCHED = [obj for obj in [*TEXTS, *ENTITY_LISTS, *sum(ENTITY_LISTS, []), *MAPS, *SESSIONS,
                           *RESULTS, SURROGATE, UNCONVERTIBLE, *BAD_SEQUENCES, *BAD_SESSIONS,
                           *KINDS, E, va.Entity, va.TokenMap, va.AnonymizeResult]
           if obj is not None and not (isinstance(obj, str) and len(obj) < 2)]


def pick(pool, i):
    return pool[i % len(pool)]


def failing(i, *calls):
    return pick(calls, i // 4)()


# Each entry point: one call per call number, failing one of its conversions every fourth call.
ENTRY_POINTS = {
    "anonymize": lambda i: va.anonymize(pick(TEXTS, i), pick(MAPS + [None], i // 7)) if i % 4
    else failing(i, lambda: va.anonymize(UNCONVERTIBLE), lambda: va.anonymize(SURROGATE),
                 lambda: va.anonymize("a", UNCONVERTIBLE), lambda: va.anonymize("a", text="b")),
    "anonymize_with_custom": lambda i: va.anonymize_with_custom(
        pick(TEXTS, i), pick(MAPS + [None], i // 3), pick(ENTITY_LISTS + [range(0)], i // 11))
    if i % 4 else va.anonymize_with_custom(pick(TEXTS, i), None, pick(BAD_SEQUENCES, i // 4)),
    "deanonymize": lambda i: va.deanonymize(pick(RESULTS, i).text, pick(MAPS, i // 3)) if i % 4
    else failing(i, lambda: va.deanonymize(SURROGATE, MAPS[1]), lambda: va.deanonymize("x", None),
                 lambda: va.deanonymize("x")),
    "apply_token_map": lambda i: va.apply_token_map(pick(TEXTS, i), pick(MAPS, i // 3)) if i % 4
    else failing(i, lambda: va.apply_token_map(SURROGATE, MAPS[1]),
                 lambda: va.apply_token_map("x", ENTITY_LISTS[1])),
    "build_token_map": lambda i: va.build_token_map(pick(ENTITY_LISTS, i), pick(MAPS, i // 5))
    if i % 4 else va.build_token_map(pick(BAD_SEQUENCES, i // 4)),
    "get_tech_allowlist": lambda i: va.get_tech_allowlist() if i % 4
    else va.get_tech_allowlist(pick(TEXTS, i)),
    "from_session_json": lambda i: va.TokenMap.from_session_json(
        pick(SESSIONS, i) if i % 4 else pick(BAD_SESSIONS, i // 4)),
    "TokenMap": lambda i: (pick(MAPS, i).to_session_json(), repr(pick(MAPS, i)),
                           len(pick(MAPS, i)), bool(va.TokenMap())) if i % 4
    else failing(i, lambda: va.TokenMap(1), lambda: MAPS[1].to_session_json(1)),
    "Entity": lambda i: (lambda e: (e.text, e.entity_type, repr(e)))(
        va.Entity(pick(TEXTS, i), pick(KINDS, i))) if i % 4
    else failing(i, lambda: va.Entity(SURROGATE, E.Person), lambda: va.Entity("x", 1),
                 lambda: va.Entity("x", UNCONVERTIBLE)),
    "EntityType": lambda i: (E.token_prefix(pick(KINDS, i)), repr(pick(KINDS, i)),
                             hash(pick(KINDS, i)), pick(KINDS, i) == i % 12,
                             pick(KINDS, i) == 2**80, pick(KINDS, i) == pick(TEXTS, i)) if i % 4
    else failing(i, lambda: E.token_prefix(i % 10), lambda: E.Person < E.Org, lambda: E()),
    "AnonymizeResult": lambda i: (lambda r: (r.text, r.token_map, r.entities, r.entity_count,
                                             repr(r)))(pick(RESULTS, i)) if i % 4
    else va.AnonymizeResult(),
}
ERRORS = (TypeError, ValueError, UnicodeEncodeError, Hostile)


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def call_many(call, start, count):
    outcomes = set()
    for i in range(start, start + count):
        try:
            call(i)
            outcomes.add("ok")
        except ERRORS as error:
            outcomes.add(type(error).__name__)
    return outcomes


@pytest.mark.parametrize("name", list(ENTRY_POINTS))
def test_varied_and_failing_calls_keep_memory_and_references_flat(name):
    call = ENTRY_POINTS[name]
    outcomes = call_many(call, 0, WARM_UP)
    assert "ok" in outcomes and len(outcomes) > 1, outcomes  # both paths are reached
    gc.collect()
    refs = [sys.getrefcount(obj) for obj in WATCHED]
    blocks = sys.getallocatedblocks()
    resident = resident_bytes()
    call_many(call, WARM_UP, CALLS)
    gc.collect()
    grown = resident_bytes() - resident
    assert grown < RESIDENT_MARGIN, f"resident memory grew by {grown} bytes over {CALLS} calls"
    blocks_grown = sys.getallocatedblocks() - blocks
    if blocks_grown >= BLOCKS_MARGIN:
        # Threads that earlier tests left in the process (Dask keeps one) may allocate now and
        # then. A leak grows in every stretch of calls; a second stretch tells them apart.
        blocks = sys.getallocatedblocks()
        call_many(call, WARM_UP + CALLS, CALLS)
        gc.collect()
        blocks_grown = sys.getallocatedblocks() - blocks
    assert blocks_grown < BLOCKS_MARGIN, f"{blocks_grown} more blocks after {CALLS} calls"
    after = [sys.getrefcount(obj) for obj in WATCHED]
    changed = [(repr(obj)[:60], before, now)
               for obj, before, now in zip(WATCHED, refs, after) if before != now]
    assert changed == []


def outcome(value):
    """A comparable form of what a call returned or raised."""
    if isinstance(value, va.TokenMap):
        return ("TokenMap", value.to_session_json())
    if isinstance(value, va.AnonymizeResult):
        return (value.text, outcome(value.token_map), outcome(value.entities), repr(value))
    if isinstance(value, va.Entity):
        return (value.text, int(value.entity_type), repr(value))
    if isinstance(value, (list, tuple)):
        return [outcome(item) for item in value]
    return value


def run(call, i):
    try:
        return outcome(call(i))
    except ERRORS as error:
        return (type(error).__name__, str(error))


def test_threads_sharing_objects_get_the_sequential_results():
    calls = [(call, i) for call in ENTRY_POINTS.values() for i in range(24)]
    expected = [run(call, i) for call, i in calls]
    before = outcome([MAPS, ENTITY_LISTS, RESULTS])
    barrier = threading.Barrier(8)
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)  # switch threads as often as the interpreter can

    def worker(index):
        barrier.wait()
        order = [(k + index * 97 + round_number) % len(calls)  # each thread its own rotation
                 for round_number in range(4) for k in range(len(calls))]
        return [(index, n) for n in order if run(*calls[n]) != expected[n]]

    try:
        with ThreadPoolExecutor(8) as pool:
            mismatches = sum(pool.map(worker, range(8), timeout=600), [])
    finally:
        sys.setswitchinterval(interval)
    assert mismatches == []
    assert outcome([MAPS, ENTITY_LISTS, RESULTS]) == before
