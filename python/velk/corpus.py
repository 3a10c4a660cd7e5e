"""Anonymizing a corpus: :func:`anonymize_corpus` and :class:`CorpusResult`.

A corpus gets one set of tokens, as if its documents had been anonymized one after another
with the map passed on, yet the expensive work runs on as many processes or machines as an
executor offers. Three steps:

1. Detection, in parallel, a batch of documents per task: each document's entities (those of
   ``anonymize`` with no map) and the token-shaped texts it holds.
2. Numbering, in document order: the document's token-shaped texts that the map does not know
   are reserved (as ``anonymize`` reserves them), then its entities go through
   ``build_token_map``. Maps are layered, so this costs what it adds, not the map's size.
3. Substitution, in parallel: every document is anonymized with the final map, which each
   worker receives once.

The result does not depend on the executor, the number of workers or the batch size.

On two cores, this process shares the CPU with the workers, so every second it spends is a
second they lose: it only moves bytes and puts the entities in order. Records are parsed and
written again on the workers; detection comes back compact (texts, one byte per kind).

Between the passes the final map has to reach every worker. Worker processes that ``run``
starts itself (:class:`LocalProcesses`) are forked from this process, where fork is safe: the
ones that detect are let go once detection is done, this process makes the map once and builds
its search index, and the ones that substitute are forked then, inheriting both; they share one
copy in memory rather than making one each. A child forked alongside writes the session
document. Elsewhere (an executor given by the caller, a Dask cluster), what numbering has to do
travels to the workers as a list of steps, and each makes the map itself, sooner than it could
receive the map's session document, which one of them writes for the session file.
"""

from __future__ import annotations

import importlib
import itertools
import json
import multiprocessing
import os
import pickle
import re
import sys
import threading
import uuid
from collections import deque
from collections.abc import Callable, Iterable, Iterator, Sequence
from concurrent.futures import BrokenExecutor, Executor, Future, ProcessPoolExecutor
from dataclasses import dataclass
from multiprocessing.context import BaseContext
from typing import Any, Protocol, TypeVar

import velk_anonymizer as va

__all__ = ["CorpusError", "CorpusResult", "anonymize_corpus"]

Batch = TypeVar("Batch")
Out = TypeVar("Out")
R = TypeVar("R")
BatchIn = TypeVar("BatchIn", contravariant=True)
OutCo = TypeVar("OutCo", covariant=True)

# What detection reports for one batch: the texts of its documents' entities in document
# order, leaving out texts already reported earlier in the batch; their kinds, one byte each
# (the kind's number); and for each document that holds token-shaped texts, how many of those
# entity texts come before the document's own, and its token-shaped texts.
Found = tuple[list[str], bytes, list[tuple[int, list[str]]]]

# A superset of the module's token syntax ([CAPITALS_DIGITS], any Unicode decimal digits):
# whatever lies between the underscore and the bracket is left to the module to judge, so
# that a digit this interpreter's Unicode tables do not know yet is not missed. A candidate
# holds no bracket after its first, so every token of a text is a whole candidate.
_CANDIDATE = re.compile(r"\[[A-Z]+_[^\[\]\s]+\]")
_TOKEN = re.compile(r"\[[A-Z]+_\d+\]")

_KINDS: dict[int, va.EntityType] = {
    int(value): value for value in vars(va.EntityType).values()
    if isinstance(value, va.EntityType)
}

class CorpusError(ValueError):
    """A document that cannot be anonymized; the message names it (its index or line)."""


@dataclass(frozen=True)
class CorpusResult:
    """The anonymized documents, in input order, and the map that holds all their tokens."""

    texts: list[str]
    token_map: va.TokenMap


def anonymize_corpus(
    docs: Sequence[str],
    existing: va.TokenMap | None = None,
    *,
    executor: Executor | None = None,
    extra: bool = True,
    batch_size: int = 256,
) -> CorpusResult:
    """Anonymizes every document of ``docs`` with one map, extending ``existing``.

    Tokens are numbered as if ``build_token_map`` were applied to each document's entities in
    document order, starting from ``existing``; each text is ``anonymize`` of its document with
    the final map. With ``extra``, the entities of ``velk.extra_entities`` count too (passed as
    custom entities). ``executor`` (any ``concurrent.futures.Executor``: a process pool, or a
    Dask cluster's ``Client.get_executor()``) runs the batches of ``batch_size`` documents;
    without one, everything runs in this process. Any executor and any batch size give the same
    result. A process pool whose worker dies is replaced, for the rest of the call, by a new
    pool like it (the one given stays broken); a Dask cluster replaces the worker itself.
    """
    if batch_size < 1:
        raise ValueError(f"batch_size must be at least 1, not {batch_size}")

    def batches() -> Iterator[tuple[int, list[str]]]:
        for start in range(0, len(docs), batch_size):
            yield start, list(docs[start:start + batch_size])

    codec = _Texts()
    texts: list[str] = []

    def collect(out: list[str]) -> None:
        texts.extend(out)

    final = run(codec, batches, collect, existing=existing, executor=executor,
                extra=extra)
    return CorpusResult(texts, final.token_map)


# -------------------------------------------------------------------------------------------
# The engine, shared with the command line


class DocumentFile(Protocol):
    """Where ``run`` writes the final map's session document: a new, empty file. A child
    process that holds the map writes the document whole to ``fileno()`` and syncs it; this
    process calls ``write`` instead."""

    def fileno(self) -> int: ...

    def write(self, document: bytes) -> None:
        """Writes ``document`` (UTF-8) as the file's whole content."""


class Codec(Protocol[BatchIn, OutCo]):
    """How a batch is turned into documents and the anonymized documents into output. It
    travels to the workers with every task, so it must pickle."""

    def documents(self, batch: BatchIn) -> tuple[list[str], Any]:
        """The batch's documents, and what ``output`` needs besides their new texts."""

    def size(self, batch: BatchIn) -> int: ...

    def output(self, context: Any, texts: list[str]) -> OutCo: ...


class _Texts:
    """Batches of plain documents: (index of the first, documents)."""

    def documents(self, batch: tuple[int, list[str]]) -> tuple[list[str], None]:
        start, docs = batch
        for offset, doc in enumerate(docs):
            if not isinstance(doc, str):
                raise CorpusError(f"document {start + offset} is a {type(doc).__name__}, "
                                  "not a str")
        return docs, None

    def size(self, batch: tuple[int, list[str]]) -> int:
        return len(batch[1])

    def output(self, context: None, texts: list[str]) -> list[str]:
        return texts


class JsonLines:
    """Batches of JSON Lines: (number of the first line, the lines as bytes). Each line is a
    JSON object whose string field ``field`` is the document; the output is the lines with that
    field anonymized, UTF-8, one per line. ``name`` names the input in errors."""

    def __init__(self, field: str, name: str) -> None:
        self.field = field
        self.name = name

    def documents(self, batch: tuple[int, list[bytes]]) -> tuple[list[str], list[Any]]:
        first, lines = batch
        records: list[Any] = []
        texts: list[str] = []
        for number, line in enumerate(lines, first):
            try:
                record = json.loads(line.rstrip(b"\r\n"))
            except UnicodeDecodeError as error:
                raise self._error(number, f"is not UTF-8 text ({error.reason} at byte offset "
                                          f"{error.start} of the line)") from None
            except json.JSONDecodeError as error:
                raise self._error(number, f"is not JSON: {error.msg} (column {error.colno})") \
                    from None
            if not isinstance(record, dict):
                raise self._error(number, f"is not a JSON object but {_json_kind(record)}")
            text = record.get(self.field)
            if not isinstance(text, str):
                reason = "has no" if self.field not in record else \
                    f"has {_json_kind(text)} in its"
                raise self._error(number, f"{reason} string field {self.field!r}")
            records.append(record)
            texts.append(text)
        return texts, records

    def size(self, batch: tuple[int, list[bytes]]) -> int:
        return len(batch[1])

    def output(self, context: list[Any], texts: list[str]) -> bytes:
        out = []
        for record, text in zip(context, texts):
            record[self.field] = text
            out.append(json.dumps(record, ensure_ascii=False))
        out.append("")
        return "\n".join(out).encode("utf-8")

    def _error(self, number: int, reason: str) -> CorpusError:
        return CorpusError(f"'{self.name}' line {number} {reason}")


class JsonLinesFile:
    """Batches of a JSON Lines file that the workers read themselves, for workers that see the
    same file: (number of the first line, byte offset, length in bytes, number of lines), the
    records as in ``JsonLines``. ``path`` names the file to open. The lines then do not travel
    through this process at all; ``spans`` finds the batches."""

    def __init__(self, path: str, field: str, name: str) -> None:
        self.path = path
        self.name = name
        self.records = JsonLines(field, name)

    def documents(self, batch: tuple[int, int, int, int]) -> tuple[list[str], list[Any]]:
        first, offset, length, count = batch
        fd = os.open(self.path, os.O_RDONLY | os.O_CLOEXEC)
        try:
            data = os.pread(fd, length, offset)
            while len(data) < length:  # a short read; at the end of a file cut meanwhile, stop
                more = os.pread(fd, length - len(data), offset + len(data))
                if not more:
                    break
                data += more
        finally:
            os.close(fd)
        # Lines end at "\n" only, as when the file is read line by line: a "\r" between
        # tokens is JSON's white space.
        lines = data.split(b"\n")
        if lines and not lines[-1]:
            lines.pop()
        if len(lines) != count:
            raise CorpusError(f"'{self.name}' changed while it was read")
        return self.records.documents((first, lines))

    def size(self, batch: tuple[int, int, int, int]) -> int:
        return batch[3]

    def output(self, context: list[Any], texts: list[str]) -> bytes:
        return self.records.output(context, texts)

    def spans(self, batch_size: int, block: int) -> Iterator[tuple[int, int, int, int]]:
        """The file's batches: ``batch_size`` lines at most, and, but for a longer line, about
        ``block`` bytes at most. Only the line ends are looked for, without a Python object per
        line."""
        with open(self.path, "rb") as file:
            first, offset, rest = 1, 0, b""
            while True:
                read = file.read(block)
                data = rest + read if rest else read
                if not read:
                    if data:  # a last line without its line end
                        yield first, offset, len(data), 1
                    return
                end = data.rfind(b"\n") + 1
                left = data.count(b"\n", 0, end)
                position = 0
                while left:
                    cut, lines = end, left
                    if left > batch_size:
                        lines, cut = batch_size, position
                        for _ in range(batch_size):
                            cut = data.index(b"\n", cut) + 1
                    yield first, offset + position, cut - position, lines
                    first, position, left = first + lines, cut, left - lines
                offset += end
                rest = data[end:]


def _json_kind(value: object) -> str:
    kinds = {dict: "an object", list: "an array", str: "a string", bool: "a boolean",
             int: "a number", float: "a number", type(None): "null"}
    return kinds.get(type(value), type(value).__name__)


@dataclass(frozen=True)
class LocalProcesses:
    """``workers`` worker processes on this machine, which ``run`` starts and stops itself:
    forked from this process where the system has fork and this process runs no other thread
    (a forked child keeps only the thread that forked it, and a lock another thread held stays
    held there), else from a fork server (or spawned). Forked workers start at once, with every
    module this process has imported, and the ones that substitute inherit the final map."""

    workers: int


def run(
    codec: Codec[Batch, Out],
    batches: Callable[[], Iterable[Batch]],
    deliver: Callable[[Out], None],
    *,
    existing: va.TokenMap | None,
    executor: Executor | LocalProcesses | None,
    extra: bool,
    progress: Callable[[str, int], None] | None = None,
    notice: Callable[[str], None] | None = None,
    document: DocumentFile | None = None,
) -> FinalMap:
    """Anonymizes the corpus that ``batches()`` yields (called twice: once to detect, once to
    substitute), passing each batch's output to ``deliver`` in order; returns the final map.
    ``executor`` runs the batches: an executor, worker processes started here, or none (this
    process). ``progress(step, documents)`` is told of every finished batch,
    ``notice(sentence)`` of a process pool started again. The final map's session document goes
    to ``document``, written by another process where one holds the map (and, with an
    executor, this process need not make the map at all)."""
    detector = _extra_detector() if extra else None  # fails here, before any work
    tasks = _Tasks(executor, notice)
    if detector is not None and tasks.forks():
        detector(_EXTRA_PRIMER)  # its tables, built here once for every forked worker
    run_key = uuid.uuid4().hex
    try:
        numbering = _Numbering()
        calls = ((batch, _call(_detect_batch, codec, batch, extra, run_key, number))
                 for number, batch in enumerate(batches()))
        for batch, found in tasks.ordered(calls):
            numbering.add(*found)
            if progress is not None:
                progress("detect", codec.size(batch))
        final = numbering.finish(existing)
        del numbering  # what it remembered: workers forked from here need not inherit it

        for batch, out in tasks.ordered_with_map(final, codec, batches(), extra, document):
            deliver(out)
            if progress is not None:
                progress("substitute", codec.size(batch))
    finally:
        tasks.close()
        _worker_reported.pop(run_key, None)  # where batches ran in this process
        _worker_map.clear()  # where this process held the map for the workers it forked
    return final


def _extra_detector() -> Callable[[str], list[va.Entity]]:
    # Imported by name, when asked for: the extra detectors cost time to load and are not
    # needed without them.
    try:
        module = importlib.import_module("velk.extra")
    except ImportError as error:
        raise CorpusError(f"extra detection is not available ({error})") from None
    detector: Callable[[str], list[va.Entity]] = module.extra_entities
    return detector


# Running the extra detectors on this builds the tables they build on first use (names,
# places, companies, the shapes of keys, phone number rules).
_EXTRA_PRIMER = ("Call Alice Smith at +1 415 555 0100 or +49 30 1234567 in Paris, Texas, "
                 "about Acme GmbH; key sk_live_4eC39HqLyjWDarjtT1zdp7dc")

# The texts a worker process has reported in one run (named by its key), each with the number
# of the earliest batch it reported it in.
_worker_reported: dict[str, dict[str, int]] = {}


def _detect_batch(codec: Codec[Batch, Any], batch: Batch, extra: bool, run_key: str,
                  number: int) -> Found:
    """Detection for the batch numbered ``number`` of a run, on a worker."""
    detector = _extra_detector() if extra else None
    reported = _worker_reported.get(run_key)
    if reported is None:
        _worker_reported.clear()
        reported = _worker_reported[run_key] = {}
    seen: set[str] = set()
    texts: list[str] = []
    kinds = bytearray()
    reservations: list[tuple[int, list[str]]] = []
    for doc in codec.documents(batch)[0]:
        if detector is None:
            entities = va.anonymize(doc).entities
        else:
            entities = va.anonymize_with_custom(doc, custom_entities=detector(doc)).entities
        if "_" in doc:
            candidates = _CANDIDATE.findall(doc)
            if candidates:
                reservations.append((len(texts), list(dict.fromkeys(candidates))))
        # Numbering needs each text where it first occurs: build_token_map leaves a text it
        # has numbered as it is (whatever its kind). So a repeat within the batch need not
        # travel back, nor a text this worker reported in an earlier batch. That holds in any
        # order of batches on any workers, and however often a batch runs: no worker leaves a
        # text out of the first batch that holds it.
        for entity in entities:
            text = entity.text
            if text in seen:
                continue
            seen.add(text)
            if reported.get(text, number) < number:
                continue
            reported[text] = number
            texts.append(text)
            kinds.append(int(entity.entity_type))
    return texts, bytes(kinds), reservations


def _substitute(codec: Codec[Batch, Out], batch: Batch, token_map: va.TokenMap,
                extra: bool) -> Out:
    detector = _extra_detector() if extra else None
    docs, context = codec.documents(batch)
    texts = []
    for doc in docs:
        if detector is None:
            texts.append(va.anonymize(doc, existing=token_map).text)
        else:
            texts.append(va.anonymize_with_custom(doc, existing=token_map,
                                                  custom_entities=detector(doc)).text)
    return codec.output(context, texts)


# -------------------------------------------------------------------------------------------
# Numbering


# One step of numbering: entities to number (their texts and kinds, as in ``Found``), then
# token-shaped texts to reserve.
Step = tuple[list[str], bytes, list[str]]

# Past this many reservations, this process makes the map and sends it, rather than every
# worker making it again: each reservation costs a build_token_map call of its own.
_MOST_STEPS_SENT = 64


@dataclass(frozen=True)
class _Recipe:
    """How the final map is made: the map that numbering starts from, then the steps in
    document order. It is what travels to the workers, smaller than the map's session document
    and quicker to receive: a worker makes the map itself while this process carries on."""

    base: va.TokenMap | None
    steps: list[Step]

    def make(self) -> va.TokenMap:
        token_map = self.base if self.base is not None else va.TokenMap()
        for texts, kinds, candidates in self.steps:
            if texts:
                entities = list(map(va.Entity, texts, map(_KINDS.__getitem__, kinds)))
                token_map = va.build_token_map(entities, existing=token_map)
            if candidates:
                token_map = _reserve(token_map, candidates)
        return token_map


class FinalMap:
    """The map that holds all the corpus's tokens, made only when asked for."""

    def __init__(self, recipe: _Recipe, token_map: va.TokenMap | None = None) -> None:
        self.recipe = recipe
        self._token_map = token_map

    @property
    def token_map(self) -> va.TokenMap:
        if self._token_map is None:
            self._token_map = self.recipe.make()
        return self._token_map

    def document(self) -> bytes:
        """The map's session document, UTF-8."""
        return self.token_map.to_session_json().encode("utf-8")


class _DocumentWriter:
    """A map's session document, written and synced by a child process forked for it, while
    this process goes on."""

    def __init__(self, context: BaseContext, token_map: va.TokenMap, fd: int) -> None:
        self.process = context.Process(  # type: ignore[attr-defined]
            target=_write_document, args=(token_map, fd), daemon=True)
        self.process.start()

    def wait(self) -> bool:
        """Whether the child wrote the document (if not, whoever writes it meets the error)."""
        self.process.join()
        return bool(self.process.exitcode == 0)

    def close(self) -> None:
        if self.process.is_alive():
            self.process.kill()
            self.process.join()


def _write_document(token_map: va.TokenMap, fd: int) -> None:
    """In the forked child: writes the document to ``fd`` and syncs it; exits with 1,
    quietly, on failure."""
    try:
        view, at = memoryview(token_map.to_session_json().encode("utf-8")), 0
        while at < len(view):
            at += os.pwrite(fd, view[at:], at)
        os.fsync(fd)
    except BaseException:
        os._exit(1)


class _Numbering:
    """The steps of numbering, as the documents' entities arrive in document order.

    Entities are numbered in as few ``build_token_map`` calls as the reservations allow: one
    call over many entities costs much less than many calls over few, since each call also pays
    for the size of the map it extends. A text that an earlier batch reported is left out
    (``build_token_map`` would leave it as it is), so what waits is bounded by the final map's
    size, and so is the cost of each step.
    """

    def __init__(self) -> None:
        self.numbered: set[str] = set()
        self.steps: list[Step] = []
        self.texts: list[str] = []
        self.kinds = bytearray()

    def add(self, texts: list[str], kinds: bytes,
            reservations: list[tuple[int, list[str]]]) -> None:
        start = 0
        for before, candidates in reservations:
            self._wait(texts[start:before], kinds[start:before])
            # Earlier documents first: a reservation moves later numbers.
            self.steps.append((self.texts, bytes(self.kinds), candidates))
            self.texts, self.kinds = [], bytearray()
            start = before
        self._wait(texts[start:] if start else texts, kinds[start:] if start else kinds)

    def finish(self, existing: va.TokenMap | None) -> FinalMap:
        self.steps.append((self.texts, bytes(self.kinds), []))
        recipe = _Recipe(existing, self.steps)
        if len(recipe.steps) <= _MOST_STEPS_SENT:
            return FinalMap(recipe)
        token_map = recipe.make()
        return FinalMap(_Recipe(token_map, []), token_map)

    def _wait(self, texts: list[str], kinds: bytes) -> None:
        # Whole batches at a time, without a Python statement per entity: this runs beside the
        # workers and takes its CPU time from them.
        numbered = self.numbered
        fresh = [text not in numbered for text in texts]
        numbered.update(texts)
        self.texts.extend(itertools.compress(texts, fresh))
        self.kinds.extend(itertools.compress(kinds, fresh))


def _reserve(token_map: va.TokenMap, candidates: list[str]) -> va.TokenMap:
    """Reserves the candidates that are tokens the map does not hold, as ``anonymize`` does with
    the token-shaped texts of its input: anonymizing just those texts does exactly that, unless
    a detector finds something in them (a long run of digits)."""
    reserved = va.anonymize("\n".join(candidates), existing=token_map)
    if not reserved.entities:
        return reserved.token_map
    # Rare: add the reverse entries to the session document instead.
    document = json.loads(token_map.to_session_json())
    reverse: dict[str, str] = document["tokenMap"]["reverse"]
    for candidate in candidates:
        if _TOKEN.fullmatch(candidate) and candidate not in reverse:
            reverse[candidate] = candidate
    return va.TokenMap.from_session_json(json.dumps(document, ensure_ascii=False))


# -------------------------------------------------------------------------------------------
# Tasks and the final map on workers


@dataclass(frozen=True)
class _MapRef:
    """The final map as it travels to workers: a key of its own, and the pickled recipe only
    when the worker may not have the map yet."""

    key: str
    recipe: bytes | None


class _SharedMap:
    def __init__(self, final: FinalMap) -> None:
        # A random key names the map: two runs that happen to reach the same map lose nothing
        # by each sending it.
        self.final = final
        self.key_only = _MapRef(uuid.uuid4().hex, None)
        self._full: _MapRef | None = None

    @property
    def full(self) -> _MapRef:
        """The key with the pickled recipe: pickled once, not once per worker, and only when
        a worker needs it."""
        if self._full is None:
            recipe = pickle.dumps(self.final.recipe, protocol=pickle.HIGHEST_PROTOCOL)
            self._full = _MapRef(self.key_only.key, recipe)
        return self._full


# The map a worker process last received, kept so that later batches need only its key. One
# map at a time: a worker serves one corpus run after another.
_worker_map: dict[str, va.TokenMap] = {}


def _held_map(ref: _MapRef) -> va.TokenMap | None:
    """The map on a worker: the one it holds, or the one it makes from the recipe."""
    token_map = _worker_map.get(ref.key)
    if token_map is None and ref.recipe is not None:
        recipe: _Recipe = pickle.loads(ref.recipe)
        token_map = recipe.make()
        _worker_map.clear()
        _worker_map[ref.key] = token_map
    return token_map


def _substitute_batch(codec: Codec[Batch, Out], batch: Batch, ref: _MapRef,
                      extra: bool) -> tuple[bool, Out | None]:
    """Substitution for one batch, on a worker: (False, None) when the worker does not hold the
    map yet and the task carried only its key."""
    token_map = _held_map(ref)
    if token_map is None:
        return False, None
    return True, _substitute(codec, batch, token_map, extra)


# Anonymizing this with a map builds what the map keeps for later calls (the search index of
# its entries, and what numbering looks new entities up in), so that workers forked afterwards
# inherit it: an e-mail address, which the fixed patterns always find.
_PRIMER = "x@example.com"


def _session_document(ref: _MapRef) -> bytes:
    """The map's session document, UTF-8, written on a worker (the task carries the recipe)."""
    token_map = _held_map(ref)
    assert token_map is not None
    return token_map.to_session_json().encode("utf-8")


def _call(fn: Callable[..., R], *args: Any) -> Callable[[Executor], Future[R]]:
    return lambda executor: executor.submit(fn, *args)


# A task in flight: its batch, how to submit it again, its future, and the pool it went to.
_Pending = tuple[Batch, Callable[[Executor], Future[R]], Future[R], int]


class _Tasks:
    """Runs tasks on the executor (or in this process) with a bounded number in flight,
    giving results back in submission order.

    Given :class:`LocalProcesses`, it starts the process pools itself (and shuts them down in
    ``close``): forked ones where it can, the second of them forked once this process holds the
    final map.

    A process pool that breaks (a worker killed, by the kernel's OOM killer say) is replaced by
    a new one like it, and the batches it held run again there; unless it breaks again before
    any batch has come back from the new one, which a batch that kills its worker every time
    would do. Dask replaces lost workers on its own.
    """

    def __init__(self, executor: Executor | LocalProcesses | None,
                 notice: Callable[[str], None] | None = None) -> None:
        self.notice = notice
        self.started: list[ProcessPoolExecutor] = []  # pools started here, shut down here
        self.writer: _DocumentWriter | None = None  # a child writing the session document
        self.pool = 0  # how many times the pool was replaced: tasks know where they went
        self.came_back = True  # since the pool was last replaced
        self.sent_with_map = 0  # tasks that carried the map, since the pool was last replaced
        self.inherit = False  # whether the pool's workers are forked holding the map
        # Tasks run once more after a caller's executor failed them (see _next).
        self.retried: set[Callable[[Executor], Future[Any]]] = set()
        self.executor: Executor | None
        if isinstance(executor, LocalProcesses):
            self.workers = executor.workers
            self.executor = self._start(_fork_context() or _fresh_context())
        else:
            self.executor = executor
            self.workers = _workers(executor)
        # Enough batches in flight to keep every worker busy while results come back in
        # order, few enough that memory stays bounded by them.
        self.window = 4 * self.workers + 4

    def close(self) -> None:
        for pool in self.started:
            pool.shutdown(wait=True, cancel_futures=True)
        self.started.clear()
        if self.writer is not None:
            self.writer.close()

    def forks(self) -> bool:
        """Whether the pool's workers are forked from this process (once they start)."""
        return bool(self.started) and self.executor is self.started[-1] \
            and _is_fork(self.started[-1]._mp_context)

    def _start(self, context: BaseContext) -> ProcessPoolExecutor:
        # A forked pool starts its processes with its first task, before its own threads.
        pool = ProcessPoolExecutor(self.workers, mp_context=context)
        self.started.append(pool)
        return pool

    def _fork_holding(self, final: FinalMap, shared: _SharedMap,
                      document: DocumentFile | None) -> bool:
        """Where this process forked the pool's workers: lets them go, makes the map here,
        and starts the substituting workers forked holding it (and a child writing its session
        document). False where the workers cannot inherit the map."""
        if not self.forks():
            return False
        self.close()  # the detecting workers, with their threads: nothing else runs now
        forked = _fork_context()
        if forked is None:  # a thread of someone else's came up meanwhile
            self.executor = self._start(_fresh_context())
            return False
        token_map = final.token_map
        if document is not None:
            # Forked before the search index is built: the child writes while this process
            # builds it.
            self.writer = _DocumentWriter(forked, token_map, document.fileno())
        va.anonymize(_PRIMER, existing=token_map)
        _worker_map.clear()
        _worker_map[shared.key_only.key] = token_map
        self.executor = self._start(forked)
        self.inherit = True
        return True

    def ordered(
        self, calls: Iterable[tuple[Batch, Callable[[Executor], Future[R]]]]
    ) -> Iterator[tuple[Batch, R]]:
        """(batch, result) for every (batch, call), in order: ``call(executor)`` submits the
        batch's task (again, if a pool is replaced)."""
        if self.executor is None:
            for batch, call in calls:
                yield batch, call(_InPlace()).result()
            return
        queue: deque[_Pending[Batch, R]] = deque()
        try:
            for batch, call in calls:
                queue.append(self._submit(batch, call))
                if len(queue) >= self.window:
                    yield self._next(queue)
            while queue:
                yield self._next(queue)
        finally:
            for _, _, future, _ in queue:
                future.cancel()

    def ordered_with_map(self, final: FinalMap, codec: Codec[Batch, Out],
                         batches: Iterable[Batch], extra: bool,
                         document: DocumentFile | None) -> Iterator[tuple[Batch, Out]]:
        """(batch, output) for every batch, in order, substituted with the final map; the
        map's session document written to ``document`` by the end."""
        if self.executor is None:
            for batch in batches:
                yield batch, _substitute(codec, batch, final.token_map, extra)
            if document is not None:
                document.write(final.document())
            return
        shared = _SharedMap(final)
        forked = self._fork_holding(final, shared, document)
        task_writes = document is not None and not forked

        def call(batch: Batch) -> Callable[[Executor], Future[Any]]:
            def submit(executor: Executor) -> Future[Any]:
                # The first batch for each worker goes out with the map (unless the workers
                # inherit it), so that every worker is likely to get it once; later batches
                # carry only its key.
                ref = shared.key_only
                if not self.inherit and self.sent_with_map < self.workers:
                    ref = shared.full
                    self.sent_with_map += 1
                return executor.submit(_substitute_batch, codec, batch, ref, extra)
            return submit

        # The session document is a task of its own, out of the batches' order, so that no
        # batch waits for it: it goes right after the first wave, to a worker that is about to
        # hold the map, while the others go on with the batches.
        written: _Pending[None, bytes] | None = None

        def calls() -> Iterator[tuple[Batch, Callable[[Executor], Future[Any]]]]:
            nonlocal written
            for number, batch in enumerate(batches):
                yield batch, call(batch)
                if task_writes and number + 1 == self.workers:
                    written = self._submit(None, _call(_session_document, shared.full))
            if task_writes and written is None:
                written = self._submit(None, _call(_session_document, shared.full))

        for batch, (held, out) in self.ordered(calls()):
            if not held:  # a worker that missed the first wave, or one started since
                resend = _call(_substitute_batch, codec, batch, shared.full, extra)
                held, out = self._next(deque([self._submit(None, resend)]))[1]
            assert held
            yield batch, out
        if document is None:
            return
        if written is not None:
            document.write(self._next(deque([written]))[1])
        elif self.writer is None or not self.writer.wait():
            document.write(final.document())  # here, meeting whatever error the child met
        self.writer = None

    def _submit(self, batch: Batch, call: Callable[[Executor], Future[R]]) -> _Pending[Batch, R]:
        assert self.executor is not None
        try:
            future = call(self.executor)
        except BrokenExecutor as error:  # the pool broke before this task reached it
            future = Future()
            future.set_exception(error)
        return batch, call, future, self.pool

    def _next(self, queue: deque[_Pending[Batch, R]]) -> tuple[Batch, R]:
        """The first task's batch and result, once it is done; a broken pool is replaced and
        the tasks that it failed are submitted again."""
        while True:
            batch, _, future, pool = queue[0]
            try:
                result = future.result()
            except BrokenExecutor:
                # A task of a pool replaced already only needs submitting again.
                if pool == self.pool and not self._replace():
                    raise
                # A broken pool has failed every task it had not finished.
                entries = list(queue)
                queue.clear()
                for entry in entries:
                    _, call, old, went_to = entry
                    if went_to != self.pool and (old.cancelled() or old.exception() is not None):
                        entry = self._submit(entry[0], call)
                    queue.append(entry)
                continue
            except CorpusError:
                raise
            except Exception:
                # A caller's executor may fail a task for a reason of its own: when a Dask worker
                # dies just as it hands back a finished result, distributed's executor fails the
                # future with an error from its own code. The tasks are pure, so such a task runs
                # once more; an error of the task itself comes back the second time.
                call = queue[0][1]
                if isinstance(self.executor, ProcessPoolExecutor) or call in self.retried:
                    raise
                self.retried.add(call)
                queue[0] = self._submit(batch, call)
                continue
            queue.popleft()
            self.came_back = True
            return batch, result

    def _replace(self) -> bool:
        """Replaces a broken process pool by a new one like it, where that is allowed."""
        broken = self.executor
        if not isinstance(broken, ProcessPoolExecutor) or not self.came_back:
            return False
        context = broken._mp_context
        # The broken pool's thread is still ending its processes and closing its queues: a pool
        # forked meanwhile could copy a lock that thread holds, so it is waited for first.
        broken.shutdown(wait=True, cancel_futures=True)
        if broken in self.started:
            self.started.remove(broken)
            if _is_fork(context):  # forked again from this process, if that is still safe
                context = _fork_context() or _fresh_context()
        self.executor = ProcessPoolExecutor(
            self.workers, mp_context=context,
            initializer=broken._initializer, initargs=broken._initargs)
        self.started.append(self.executor)
        self.inherit = self.inherit and _is_fork(context)  # this process holds the map still
        self.pool += 1
        self.came_back = False
        self.sent_with_map = 0
        if self.notice is not None:
            self.notice("a worker process ended unexpectedly; its batches run again on "
                        "new workers")
        return True


class _InPlace(Executor):
    """Runs each task at once, in this process, as it is submitted."""

    def submit(self, fn: Callable[..., R], /, *args: Any, **kwargs: Any) -> Future[R]:
        future: Future[R] = Future()
        future.set_result(fn(*args, **kwargs))
        return future


def _fork_context() -> BaseContext | None:
    """The fork start method, where the system has it and no other thread runs here. Not on
    macOS, whose system libraries may run threads of their own."""
    if sys.platform == "darwin" or "fork" not in multiprocessing.get_all_start_methods() \
            or threading.active_count() > 1:
        return None
    return multiprocessing.get_context("fork")


def _fresh_context() -> BaseContext:
    """Processes that start afresh: from a fork server where there is one, else spawned."""
    methods = multiprocessing.get_all_start_methods()
    return multiprocessing.get_context("forkserver" if "forkserver" in methods else "spawn")


def _is_fork(context: BaseContext | None) -> bool:
    return (context or multiprocessing.get_context()).get_start_method() == "fork"


def _workers(executor: Executor | None) -> int:
    """How many tasks the executor runs at once, where it says so (8 where it does not)."""
    workers = getattr(executor, "_max_workers", None)  # process and thread pools
    client = getattr(executor, "_client", None)  # a Dask client's executor
    if client is not None:
        try:
            workers = sum(client.nthreads().values())
        except Exception:  # a client that cannot say: the default below
            workers = None
    return workers if isinstance(workers, int) and workers >= 1 else 8
