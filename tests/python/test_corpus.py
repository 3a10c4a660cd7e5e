"""velk.anonymize_corpus: one set of tokens over a corpus, the same whatever runs it: in this
process, on a process pool, or on a real Dask cluster (started and stopped here), for any batch
size, and after a worker is killed mid-run."""

import os
import random
import signal
import tempfile
import threading
import time
from collections.abc import Sequence
from concurrent.futures import Executor, Future, ProcessPoolExecutor, ThreadPoolExecutor
from concurrent.futures.process import BrokenProcessPool

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import velk
import velk_anonymizer as va
from velk.corpus import LocalProcesses, run
from velk.session import SessionFile

# Documents that exercise the numbering: repeats and case variants across documents, token-
# shaped texts typed by users (known and unknown, Unicode digits, in code), empty documents.
DOCS = [
    "Ping @jdoe about BlueHarbor in Dallas, TX",
    "Did [PERSON_2] and Sarah Miller reply? She is in [PLACE_1].",
    "Mail sarah.miller@acme-corp.com, cc [X_١٢] and [HANDLE_7]",
    "",
    "ask @jdoe and SARAH MILLER; dallas is hot",
    "```\nexport HOST=10.1.2.3 # [PERSON_9]\n```\nthen call 212-555-0199",
    "Ship Nimbus with Bob Jones from Berlin, see https://git.acme-corp.com/x/1",
    "[PERSON_2] and [ORG_1] and [FOO_3]",
    "Sarah Miller, @jdoe, Berlin again. Token sk_live_4eC39HqLyjWDarjtT1zdp7dc",
]
FRAGMENTS = DOCS + ["Alice Chen", "[PERSON_1]", "[PERSON_5]", "[EMAIL_2]", "Tokyo",
                    "@mlopez", "bob@example.com", " ", "\n"]


def sequential(docs, existing=None):
    """The definition: each document anonymized with the map of all earlier ones; then every
    text again with the final map."""
    token_map = existing
    for doc in docs:
        token_map = va.anonymize(doc, existing=token_map).token_map
    final = token_map if token_map is not None else va.TokenMap()
    return [va.anonymize(doc, existing=final).text for doc in docs], final.to_session_json()


def outcome(result):
    return result.texts, result.token_map.to_session_json()


EXISTING = va.anonymize("Ask Alice Chen about [PERSON_4] in Tokyo").token_map


@pytest.mark.parametrize("existing", [None, EXISTING], ids=["new", "existing"])
@pytest.mark.parametrize("batch_size", [1, 2, 4, 256])
def test_corpus_numbers_tokens_as_one_document_after_another(batch_size, existing):
    result = velk.anonymize_corpus(DOCS, existing, extra=False, batch_size=batch_size)
    assert outcome(result) == sequential(DOCS, existing)


@settings(max_examples=60, deadline=None)
@given(st.lists(st.lists(st.sampled_from(FRAGMENTS), max_size=4).map(" ".join), max_size=12),
       st.integers(1, 5))
def test_any_corpus_and_batch_size_give_the_sequential_result(docs, batch_size):
    result = velk.anonymize_corpus(docs, extra=False, batch_size=batch_size)
    assert outcome(result) == sequential(docs)


class Jumbled(Executor):
    """Threads of this process that start each task after a random pause, so that batches run
    and finish in no particular order, sharing what a worker process remembers."""

    def __init__(self, seed):
        self.threads = ThreadPoolExecutor(4)
        self.random = random.Random(seed)

    def submit(self, fn, /, *args, **kwargs):
        pause = self.random.random() / 500

        def task():
            time.sleep(pause)
            return fn(*args, **kwargs)
        return self.threads.submit(task)

    def shutdown(self, wait=True, *, cancel_futures=False):
        self.threads.shutdown(wait, cancel_futures=cancel_futures)


@settings(max_examples=30, deadline=None)
@given(st.lists(st.lists(st.sampled_from(FRAGMENTS), max_size=4).map(" ".join), max_size=30),
       st.integers(1, 3), st.integers(0, 2**32))
def test_batches_in_any_order_give_the_sequential_result(docs, batch_size, seed):
    with Jumbled(seed) as jumbled:
        result = velk.anonymize_corpus(docs, executor=jumbled, extra=False,
                                       batch_size=batch_size)
    assert outcome(result) == sequential(docs)


class Failing(Jumbled):
    """Fails the tasks numbered `failing` (from 1, in the order they are given) with an error of
    its own, as a Dask executor does when a worker dies handing back a result."""

    def __init__(self, failing):
        super().__init__(seed=1)
        self.failing = failing
        self.count = 0

    def submit(self, fn, /, *args, **kwargs):
        self.count += 1
        if self.failing(self.count):
            future = Future()
            future.set_exception(RuntimeError("lost by the executor"))
            return future
        return super().submit(fn, *args, **kwargs)


@pytest.mark.parametrize("failing, raises", [
    (lambda n: n in (3, 45), False),  # a detection task, then a substitution task: run again
    (lambda n: n >= 3, True),  # a task that fails again: its error is the run's
], ids=["once", "always"])
def test_a_task_the_executor_fails_runs_once_more(failing, raises):
    docs = BIG[:200]
    with Failing(failing) as executor:
        if raises:
            with pytest.raises(RuntimeError, match="lost by the executor"):
                velk.anonymize_corpus(docs, executor=executor, extra=False, batch_size=5)
        else:
            result = velk.anonymize_corpus(docs, executor=executor, extra=False, batch_size=5)
            assert outcome(result) == outcome(velk.anonymize_corpus(docs, extra=False))


@pytest.mark.parametrize("docs, batch_size, error, message", [
    (["fine", 3], 1, velk.CorpusError, "document 1 is a int, not a str"),
    (["a", "b", "c", None], 2, velk.CorpusError, "document 3 is a NoneType, not a str"),
    (["fine"], 0, ValueError, "batch_size must be at least 1, not 0"),
])
def test_bad_input_is_named(docs, batch_size, error, message):
    with pytest.raises(error) as raised:
        velk.anonymize_corpus(docs, extra=False, batch_size=batch_size)
    assert str(raised.value) == message


@pytest.mark.parametrize("batch_size", [1, 3, 256])
def test_extra_entities_count_as_custom_entities(batch_size):
    from velk.extra import extra_entities

    token_map = va.TokenMap()
    for doc in DOCS:
        token_map = va.anonymize_with_custom(doc, existing=token_map,
                                             custom_entities=extra_entities(doc)).token_map
    texts = [va.anonymize_with_custom(doc, existing=token_map,
                                      custom_entities=extra_entities(doc)).text for doc in DOCS]
    result = velk.anonymize_corpus(DOCS, batch_size=batch_size)
    assert outcome(result) == (texts, token_map.to_session_json())


# A larger corpus for the parallel runs: every document shares entities with others.
PEOPLE = ["Sarah Miller", "Bob Jones", "@jdoe", "Alice Chen", "mail bob@example.com"]
BIG = [f"{PEOPLE[i % 5]} met {PEOPLE[(i * 7) % 5]} about Project{i % 37}X in Berlin; "
       f"call 212-555-{i % 10000:04d}" + (f" [PERSON_{i}]" if i % 97 == 0 else "")
       for i in range(1500)]


# Typed tokens in many documents: more reservations than the workers are asked to replay, so
# the map is made here and sent whole.
TYPED = [f"{PEOPLE[i % 5]} and [PERSON_{i % 13}] about Project{i % 11}X" if i % 3 == 0 else
         f"{PEOPLE[(i * 3) % 5]} in Berlin, call 212-555-{i:04d}" for i in range(300)]


@pytest.fixture(scope="module")
def reference():
    return outcome(velk.anonymize_corpus(BIG, extra=False))


@pytest.fixture(scope="module")
def typed_reference():
    return outcome(velk.anonymize_corpus(TYPED, EXISTING, extra=False))


def test_the_parallel_corpus_is_the_sequential_one(reference, typed_reference):
    assert reference == sequential(BIG)
    assert typed_reference == sequential(TYPED, EXISTING)


class ParentNamed:
    """Plain documents (index of the first, documents); each output text comes with the
    process id of the parent of the process that substituted it."""

    def documents(self, batch):
        return batch[1], None

    def size(self, batch):
        return len(batch[1])

    def output(self, context, texts):
        return [(text, os.getppid()) for text in texts]


# Before any fixture that leaves threads running here (a process pool, a Dask client): these
# runs fork their workers only where this process runs no other thread.
@pytest.mark.parametrize("docs, existing", [(BIG, None), (TYPED, EXISTING)],
                         ids=["new", "typed-existing"])
@pytest.mark.parametrize("thread", [False, True], ids=["forked", "another-thread-running"])
def test_worker_processes_the_engine_starts_give_the_same_texts_and_document(
        docs, existing, thread):
    def corpus(executor):
        out = []
        with tempfile.TemporaryDirectory() as folder:
            session = SessionFile(os.path.join(folder, "session.json"))
            document = session.staged()
            run(ParentNamed(), lambda: ((start, docs[start:start + 25])
                                        for start in range(0, len(docs), 25)),
                out.extend, existing=existing, executor=executor, extra=False,
                document=document)
            document.commit()
            written = session.path.read_text(encoding="utf-8")
        return [text for text, _ in out], written, {parent for _, parent in out}

    texts, document, _ = corpus(None)
    stop = threading.Event()
    other = threading.Thread(target=stop.wait)
    if thread:
        other.start()
    try:
        assert threading.active_count() == 1 + thread, threading.enumerate()
        forked_texts, forked_document, parents = corpus(LocalProcesses(2))
    finally:
        stop.set()
        if thread:
            other.join()
    assert (forked_texts, forked_document) == (texts, document)
    assert (texts, document) == sequential(docs, existing)
    # Forked from this process only where no other thread runs; from a fork server else.
    assert (parents == {os.getpid()}) == (not thread), parents


@pytest.fixture  # its threads end with each test, before the next forks a pool
def pool():
    with ProcessPoolExecutor(2) as executor:
        yield executor


@pytest.mark.parametrize("batch_size", [1, 7, 256])
def test_a_process_pool_gives_the_same_result(pool, reference, typed_reference, batch_size):
    assert outcome(velk.anonymize_corpus(BIG, executor=pool, extra=False,
                                         batch_size=batch_size)) == reference
    assert outcome(velk.anonymize_corpus(TYPED, EXISTING, executor=pool, extra=False,
                                         batch_size=batch_size)) == typed_reference


class KillingSequence(Sequence):
    """The corpus, killing a worker process when the engine reads document ``at`` in the
    passes chosen (detection, substitution), while other batches are in flight."""

    def __init__(self, docs, at, kill, passes=(True, True)):
        self.docs, self.at, self.kill, self.passes = docs, at, kill, list(passes)
        self.kills = 0

    def __len__(self):
        return len(self.docs)

    def __getitem__(self, index):
        if isinstance(index, slice) and index.start <= self.at < index.stop:
            if self.passes.pop(0):
                self.kill()
                self.kills += 1
        return self.docs[index]


@pytest.mark.parametrize("killed_in", ["detection", "substitution"])
def test_a_process_pool_whose_worker_is_killed_is_replaced_and_the_result_stays_the_same(
        reference, killed_in):
    with ProcessPoolExecutor(2) as own:
        def kill():
            os.kill(own.submit(os.getpid).result(), signal.SIGKILL)

        docs = KillingSequence(BIG, at=len(BIG) // 2, kill=kill,
                               passes=[killed_in == "detection", killed_in == "substitution"])
        result = velk.anonymize_corpus(docs, executor=own, extra=False, batch_size=10)
        assert docs.kills == 1
        with pytest.raises(BrokenProcessPool):  # the pool the caller gave stays broken
            own.submit(os.getpid)
    assert outcome(result) == reference


class Texts:
    """Plain documents, as anonymize_corpus has them; a worker that meets "poison" dies, one
    that meets "pause" waits a second first."""

    def documents(self, batch):
        if "poison" in batch[1]:
            os.kill(os.getpid(), signal.SIGKILL)
        if "pause" in batch[1]:
            time.sleep(1)
        return batch[1], None

    def size(self, batch):
        return len(batch[1])

    def output(self, context, texts):
        return texts


def test_a_batch_that_kills_every_worker_ends_the_run_after_one_new_pool():
    docs = ["poison"] + BIG[:40]
    notices, delivered = [], []
    with ProcessPoolExecutor(2) as own, pytest.raises(BrokenProcessPool):
        run(Texts(), lambda: ((start, docs[start:start + 4]) for start in range(0, len(docs), 4)),
            delivered.append, existing=None, executor=own, extra=False, notice=notices.append)
    assert (notices, delivered) == (
        ["a worker process ended unexpectedly; its batches run again on new workers"], [])


def test_the_session_document_asked_of_a_pool_that_breaks_is_asked_of_the_new_one():
    # Both workers pause on the first two batches, so that the task that writes the session
    # document is still waiting when a worker is killed.
    docs = ["pause"] + BIG[:9] + ["pause"] + BIG[9:200]

    def killed_in_substitution(pool):
        return KillingSequence(docs, at=25, kill=lambda: os.kill(next(iter(pool._processes)),
                                                                 signal.SIGKILL),
                               passes=[False, True])

    def corpus(executor, sequence):
        texts = []
        with tempfile.TemporaryDirectory() as folder:
            session = SessionFile(os.path.join(folder, "session.json"))
            document = session.staged()
            run(Texts(), lambda: ((start, list(sequence[start:start + 10]))
                                  for start in range(0, len(sequence), 10)),
                texts.extend, existing=EXISTING, executor=executor, extra=False,
                document=document)
            document.commit()
            return texts, session.path.read_text(encoding="utf-8")

    with ProcessPoolExecutor(2) as own:
        sequence = killed_in_substitution(own)
        result = corpus(own, sequence)
    assert sequence.kills == 1
    assert result == corpus(None, docs)
    assert result[1] == sequential(docs, EXISTING)[1]


# Last in this file: the cluster's scheduler runs on threads of this process until the file
# ends, and a process forked while one of them allocates can inherit a lock held for good.
@pytest.fixture(scope="module")
def cluster():
    distributed = pytest.importorskip("distributed")  # velk_anonymizer[dask]
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as local, \
            distributed.Client(local) as client:
        yield local, client


@pytest.mark.parametrize("batch_size", [3, 64])
def test_a_dask_cluster_gives_the_same_result(cluster, reference, batch_size):
    _, client = cluster
    result = velk.anonymize_corpus(BIG, executor=client.get_executor(), extra=False,
                                   batch_size=batch_size)
    assert outcome(result) == reference


def test_a_killed_dask_worker_is_replaced_and_the_result_stays_the_same(cluster, reference):
    local, client = cluster
    killed = []

    def kill():
        pids = client.run(os.getpid)
        victim = sorted(pids.values())[0]
        os.kill(victim, signal.SIGKILL)
        killed.append(victim)

    docs = KillingSequence(BIG, at=len(BIG) // 2, kill=kill)
    result = velk.anonymize_corpus(docs, executor=client.get_executor(), extra=False,
                                   batch_size=10)
    assert docs.kills == 2 and len(set(killed)) == 2  # a new worker was killed the second time
    assert outcome(result) == reference
    client.wait_for_workers(2, timeout=60)
