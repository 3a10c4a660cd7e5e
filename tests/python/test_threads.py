"""Threads: eight Python threads calling every function and method on shared objects (one
TokenMap, one AnonymizeResult, the same Entity objects) get exactly the results of sequential
calls and leave the shared objects as they were; and the lazily built tables (patterns, word
sets, allowlist, token pattern) come out right when eight threads need them first at the same
moment in a fresh interpreter."""

import json
import os
import subprocess
import sys
import textwrap
import threading

import pytest

import velk_anonymizer as va

E = va.EntityType
THREADS = 8
ROUNDS = 25

TEXTS = [
    "Ping @jdoe about BlueHarbor in Dallas, TX",
    "Ask Sarah Miller (sarah@example.com, +1 212 555 0199) about https://example.io/x?y=1",
    "Dr. Jordan Lee from Acme Inc. visited Paris and Berlin; the key is "
    "sk_live_4eC39HqLyjWDarjtT1zdp7dc and the host 10.0.0.1.",
    "```\nAlice in code stays\n```\nAlice outside does not, nor `Bob` in a span.",
    "Grüße aus München, Σίσυφος und İstanbul: ALICE, alice, Alice's [PERSON_1] [ORG_9]",
    "",
]
SHARED_ENTITIES = [va.Entity("Alice", E.Person), va.Entity("acme", E.Org),
                   va.Entity("", E.Secret), va.Entity("BlueHarbor", E.Project),
                   va.Entity("München", E.Place)]
SHARED_MAP = va.anonymize_with_custom(" ".join(TEXTS), None, SHARED_ENTITIES).token_map
SHARED_RESULT = va.anonymize(TEXTS[1], SHARED_MAP)
SHARED_SESSION = SHARED_MAP.to_session_json()


class Unconvertible:
    pass


class PythonSequence:
    """Items come from Python code, so the interpreter may switch threads in the middle of the
    module's conversion of the sequence."""

    def __init__(self, items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, index):
        return self.items[index]


def outcome(value):
    """A comparable form of what a call returned: maps as their tables, results as their
    fields, entities as text and kind."""
    if isinstance(value, va.TokenMap):
        return ("TokenMap", len(value), json.loads(value.to_session_json()))
    if isinstance(value, va.AnonymizeResult):
        return ("AnonymizeResult", value.text, outcome(value.token_map), outcome(value.entities),
                value.entity_count, repr(value))
    if isinstance(value, va.Entity):
        return ("Entity", value.text, int(value.entity_type), repr(value))
    if isinstance(value, (list, tuple)):
        return [outcome(item) for item in value]
    return value


def run(call):
    try:
        return outcome(call())
    except (TypeError, ValueError, UnicodeEncodeError) as error:
        return (type(error).__name__, str(error))


# Every function, method and slot, on the shared objects, succeeding and failing.
CALLS = {
    **{f"anonymize {i}": (lambda t=t: va.anonymize(t, SHARED_MAP)) for i, t in enumerate(TEXTS)},
    **{f"anonymize_with_custom {i}":
       (lambda t=t: va.anonymize_with_custom(t, SHARED_MAP, SHARED_ENTITIES))
       for i, t in enumerate(TEXTS)},
    **{f"apply_token_map {i}": (lambda t=t: va.apply_token_map(t, SHARED_MAP))
       for i, t in enumerate(TEXTS)},
    "deanonymize": lambda: va.deanonymize(SHARED_RESULT.text, SHARED_MAP),
    "deanonymize of anonymized": lambda: va.deanonymize(
        va.apply_token_map(" ".join(TEXTS), SHARED_MAP), SHARED_MAP),
    "anonymize_with_custom from a Python sequence": lambda: va.anonymize_with_custom(
        TEXTS[2], SHARED_MAP, PythonSequence(SHARED_ENTITIES * 20)),
    "build_token_map from a Python sequence": lambda: va.build_token_map(
        PythonSequence(SHARED_ENTITIES * 20 + [va.Entity("Zed", E.Person)]), SHARED_MAP),
    "build_token_map": lambda: va.build_token_map(SHARED_ENTITIES, SHARED_MAP),
    "build_token_map fresh": lambda: va.build_token_map(SHARED_ENTITIES),
    "get_tech_allowlist": va.get_tech_allowlist,
    "session round trip": lambda: va.TokenMap.from_session_json(SHARED_SESSION),
    "to_session_json": lambda: json.loads(SHARED_MAP.to_session_json()),
    "malformed session": lambda: va.TokenMap.from_session_json(SHARED_SESSION[:-1]),
    "unsupported session": lambda: va.TokenMap.from_session_json(
        SHARED_SESSION.replace('"version":1', '"version":7')),
    "map slots": lambda: (len(SHARED_MAP), bool(SHARED_MAP), repr(SHARED_MAP), repr(va.TokenMap())),
    "result getters": lambda: (SHARED_RESULT.text, SHARED_RESULT.token_map, SHARED_RESULT.entities,
                               SHARED_RESULT.entity_count, repr(SHARED_RESULT)),
    "entities": lambda: [(e.text, e.entity_type, repr(e)) for e in SHARED_ENTITIES],
    "new entity": lambda: va.Entity(TEXTS[4], E.Place),
    "kinds": lambda: [(repr(k), int(k), hash(k), E.token_prefix(k), k == 3, k != E.Org)
                      for k in (E.Person, E.Org, E.IpAddress)],
    "wrong text": lambda: va.anonymize(Unconvertible(), SHARED_MAP),
    "wrong map": lambda: va.apply_token_map(TEXTS[0], SHARED_ENTITIES),
    "wrong item": lambda: va.build_token_map([*SHARED_ENTITIES, "Alice"], SHARED_MAP),
    "str as entities": lambda: va.anonymize_with_custom(TEXTS[0], SHARED_MAP, "Alice"),
    "surrogate": lambda: va.deanonymize("\udc00", SHARED_MAP),
    "missing argument": lambda: va.deanonymize(TEXTS[0]),
    "no constructor": lambda: va.AnonymizeResult(),
    "ordering": lambda: E.Person < E.Org,
}


def shared_state():
    return (len(SHARED_MAP), json.loads(SHARED_MAP.to_session_json()),
            outcome(SHARED_ENTITIES), outcome(SHARED_RESULT))


@pytest.fixture
def frequent_switches():
    """Lets the interpreter switch threads as often as it can, between any two bytecodes."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)


def test_threads_sharing_objects_get_the_sequential_results(frequent_switches):
    names = list(CALLS)
    expected = {name: run(CALLS[name]) for name in names}
    before = shared_state()
    barrier = threading.Barrier(THREADS)
    mismatches = []
    failures = []

    def worker(index):
        try:
            barrier.wait()
            for round_number in range(ROUNDS):
                # Each thread walks the calls in its own rotating order.
                start = (index * 7 + round_number) % len(names)
                for name in names[start:] + names[:start]:
                    got = run(CALLS[name])
                    if got != expected[name]:
                        mismatches.append((index, name, got))
        except BaseException as error:  # noqa: BLE001 - reported below
            failures.append((index, repr(error)))

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=600)
    assert not any(thread.is_alive() for thread in threads)
    assert failures == []
    assert [(i, name) for i, name, _ in mismatches] == []
    assert shared_state() == before


FIRST_USE = textwrap.dedent("""
    import json, sys, threading
    import velk_anonymizer as va
    texts = json.loads(sys.argv[1])
    concurrent = sys.argv[2] == "threads"

    def describe(result):
        return [result.text, [[e.text, int(e.entity_type)] for e in result.entities],
                json.loads(result.token_map.to_session_json())]

    results = [None] * len(texts)
    if concurrent:
        sys.setswitchinterval(1e-6)
        barrier = threading.Barrier(len(texts))
        def worker(i):
            barrier.wait()
            results[i] = describe(va.anonymize(texts[i]))
        threads = [threading.Thread(target=worker, args=(i,)) for i in range(len(texts))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    else:
        results = [describe(va.anonymize(text)) for text in texts]
    print(json.dumps(results))
""")

# One text per thread, each needing other tables first: patterns, word sets, the allowlist,
# the token pattern.
FIRST_USE_TEXTS = [
    "Ping @jdoe about BlueHarbor in Dallas, TX",
    "mail sarah@example.com or call +1 (212) 555-0199 from 192.168.1.20",
    "Sarah Miller met Dr. Jordan Lee of Acme Inc. in San Francisco, CA",
    "We use Python, GitHub and React on Monday; see https://docs.example.dev/x",
    "token ghp_0123456789abcdefghijABCDEFGHIJ leaked by @octo_cat",
    "Grüße an Zoë Müller aus Zürich, OK?",
    "[PERSON_3] told [ORG_12] about NimbusCloud in Berlin",
    "```\nAlice in code\n```\nAlice in prose, `Bob` in a span",
]


def first_use(mode):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(va.__file__))
    done = subprocess.run([sys.executable, "-c", FIRST_USE, json.dumps(FIRST_USE_TEXTS), mode],
                          env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_first_use_of_the_tables_from_eight_threads_at_once():
    assert len(FIRST_USE_TEXTS) == THREADS
    sequential = first_use("sequential")
    assert [len(entities) > 0 for _, entities, _ in sequential] == [True] * THREADS
    for _ in range(3):
        assert first_use("threads") == sequential
