"""Threads: eight Python threads calling every function and method on shared objects get
exactly the results of sequential calls and leave the shared objects as they were; and the
lazily built tables come out right when eight threads need them first at the same moment in a
fresh interpreter."""

import json
import os
import subprocess
import sys
import textwrap
import threading

import velk_anonymizer as va

E = va.EntityType
THREADS = 8
# One text per thread, each needing other tables first: patterns, word sets, the allowlist,
# the token pattern.
TEXTS = [
    "Ping @jdoe about BlueHarbor in Dallas, TX",
    "mail sarah@example.com or call +1 (212) 555-0199 from 192.168.1.20",
    "Sarah Miller met Dr. Jordan Lee of Acme Inc. in San Francisco, CA",
    "We use Python, GitHub and React on Monday; see https://docs.example.dev/x",
    "token ghp_0123456789abcdefghijABCDEFGHIJ leaked by @octo_cat",
    "Grüße an Zoë Müller aus Zürich, OK? Σίσυφος, İstanbul, ALICE, alice",
    "[PERSON_3] told [ORG_12] about NimbusCloud in Berlin",
    "```\nAlice in code\n```\nAlice in prose, `Bob` in a span",
]
SHARED_ENTITIES = [va.Entity("Alice", E.Person), va.Entity("acme", E.Org),
                   va.Entity("", E.Secret), va.Entity("München", E.Place)]
SHARED_MAP = va.anonymize_with_custom(" ".join(TEXTS), None, SHARED_ENTITIES).token_map
SHARED_RESULT = va.anonymize(TEXTS[1], SHARED_MAP)
SHARED_SESSION = SHARED_MAP.to_session_json()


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
    """A comparable form of what a call returned."""
    if isinstance(value, va.TokenMap):
        return ("TokenMap", len(value), json.loads(value.to_session_json()))
    if isinstance(value, va.AnonymizeResult):
        return (value.text, outcome(value.token_map), outcome(value.entities), repr(value))
    if isinstance(value, va.Entity):
        return (value.text, int(value.entity_type), repr(value))
    if isinstance(value, (list, tuple)):
        return [outcome(item) for item in value]
    return value


def run(call):
    try:
        return outcome(call())
    except (TypeError, ValueError, UnicodeEncodeError) as error:
        return (type(error).__name__, str(error))


CALLS = [
    *(lambda t=t: va.anonymize_with_custom(t, SHARED_MAP, PythonSequence(SHARED_ENTITIES * 5))
      for t in TEXTS),
    *(lambda t=t: va.deanonymize(va.apply_token_map(t, SHARED_MAP), SHARED_MAP) for t in TEXTS),
    lambda: va.build_token_map(PythonSequence(SHARED_ENTITIES + [va.Entity("Zed", E.Person)]),
                               SHARED_MAP),
    va.get_tech_allowlist,
    lambda: va.TokenMap.from_session_json(SHARED_SESSION),
    lambda: va.TokenMap.from_session_json(SHARED_SESSION[:-1]),
    lambda: (len(SHARED_MAP), repr(SHARED_MAP), SHARED_RESULT.text, SHARED_RESULT.token_map,
             SHARED_RESULT.entities, repr(SHARED_RESULT)),
    lambda: [(k, int(k), hash(k), E.token_prefix(k), k == 3) for k in (E.Person, E.IpAddress)],
    lambda: va.build_token_map([*SHARED_ENTITIES, "Alice"], SHARED_MAP),
    lambda: va.deanonymize("\udc00", SHARED_MAP),
]


def test_threads_sharing_objects_get_the_sequential_results():
    expected = [run(call) for call in CALLS]
    before = outcome((SHARED_MAP, SHARED_ENTITIES, SHARED_RESULT))
    barrier = threading.Barrier(THREADS)
    mismatches = []
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)  # switch threads as often as the interpreter can

    def worker(index):
        barrier.wait()
        for round_number in range(25):  # each thread in its own rotating order
            for k in range(len(CALLS)):
                n = (k + index * 7 + round_number) % len(CALLS)
                if run(CALLS[n]) != expected[n]:
                    mismatches.append((index, n))

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(THREADS)]
    try:
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=600)
    finally:
        sys.setswitchinterval(interval)
    assert not any(thread.is_alive() for thread in threads)
    assert mismatches == []
    assert outcome((SHARED_MAP, SHARED_ENTITIES, SHARED_RESULT)) == before


FIRST_USE = textwrap.dedent("""
    import json, sys, threading
    import velk_anonymizer as va
    texts = json.loads(sys.argv[1])
    describe = lambda r: [r.text, [[e.text, int(e.entity_type)] for e in r.entities],
                          r.token_map.to_session_json()]
    results = [None] * len(texts)
    if sys.argv[2] == "threads":
        sys.setswitchinterval(1e-6)
        barrier = threading.Barrier(len(texts))
        def worker(i):
            barrier.wait()
            results[i] = describe(va.anonymize(texts[i]))
        threads = [threading.Thread(target=worker, args=(i,)) for i in range(len(texts))]
        for thread in threads: thread.start()
        for thread in threads: thread.join()
    else:
        results = [describe(va.anonymize(text)) for text in texts]
    print(json.dumps(results))
""")


def test_first_use_of_the_tables_from_eight_threads_at_once():
    def first_use(mode):
        env = dict(os.environ, PYTHONPATH=os.path.dirname(va.__file__))
        done = subprocess.run([sys.executable, "-c", FIRST_USE, json.dumps(TEXTS), mode],
                              env=env, capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout)

    sequential = first_use("sequential")
    assert all(entities for _, entities, _ in sequential)
    for _ in range(3):
        assert first_use("threads") == sequential
