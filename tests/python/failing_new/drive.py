"""python drive.py LIBRARY ENTRY_POINT [--cold], with failing_new preloaded: calls one entry point
with an allocation failure injected at each C++ allocation of the call in turn, after a first
call whose result the others must give (with --cold at allocations 0, 1, 2, 3, 4, 6, 8, 11, ...
of the very first call, so that they also fall into building the process-wide tables). Prints a
JSON report: how many failures became MemoryError, and every attempt that ended otherwise."""

import ctypes
import json
import sys

import velk_anonymizer as va

E = va.EntityType
TEXT = ("Dr. Jane Smith from Dallas, TX mailed jane.smith@example.com about BlueHarbor via "
        "https://example.io/a?b=c from 10.0.0.1; key sk_live_4eC39HqLyjWDarjtT1zdp7dc, call "
        "+1 (212) 555-0199, ping @jdoe, see acme-tools.dev and Acme Corp in New York.")


def warm_calls():
    """Entry points whose inputs were made by the module itself."""
    token_map = va.anonymize(TEXT).token_map
    # An entity text longer than a short string's inline buffer, so that copying it allocates.
    result = va.anonymize_with_custom(
        "Ask Sarah Miller at Globex Inc. about Nightingale-Overture.", token_map,
        [va.Entity("Nightingale-Overture", E.Project)])
    entities = [va.Entity("Jane Smith-Fairweather", E.Person), va.Entity("Dallas", E.Place),
                va.Entity("Hooli Consolidated Holdings", E.Org)]
    session = token_map.to_session_json()
    return {
        "anonymize": lambda: va.anonymize(TEXT),
        "anonymize with a map": lambda: va.anonymize("Jane Smith met Sarah Miller in Dallas.",
                                                     token_map),
        "anonymize_with_custom": lambda: va.anonymize_with_custom(TEXT, token_map, entities),
        "deanonymize": lambda: va.deanonymize(result.text, result.token_map),
        "apply_token_map": lambda: va.apply_token_map(TEXT, token_map),
        "build_token_map": lambda: va.build_token_map(entities, token_map),
        "TokenMap()": lambda: va.TokenMap(),
        "TokenMap.to_session_json": lambda: token_map.to_session_json(),
        "TokenMap.from_session_json": lambda: va.TokenMap.from_session_json(session),
        "TokenMap.from_session_json refused": lambda: va.TokenMap.from_session_json(session[:-9]),
        "repr(TokenMap)": lambda: repr(token_map),
        "Entity()": lambda: va.Entity("Jane Smith-Fairweather", E.Person),
        "Entity() without arguments": lambda: va.Entity(),
        "repr(Entity)": lambda: repr(entities[0]),
        "repr(EntityType)": lambda: repr(E.IpAddress),
        "repr(AnonymizeResult)": lambda: repr(result),
        "AnonymizeResult.entities": lambda: result.entities,
    }


def cold_calls():
    """Entry points on their first use; nothing made here builds a table that they use."""
    token_map = va.build_token_map([va.Entity("Jane Smith", E.Person),
                                    va.Entity("Dallas", E.Place)])
    return {
        "anonymize": lambda: va.anonymize(TEXT),
        "apply_token_map": lambda: va.apply_token_map(TEXT, token_map),
        "deanonymize": lambda: va.deanonymize("[PERSON_1] of [PLACE_1]", token_map),
        "get_tech_allowlist": lambda: sorted(va.get_tech_allowlist()),
    }


def attempt(call):
    """Calls `call`: its value, or the TypeError or ValueError it raised as a JSON value."""
    try:
        return call()
    except (TypeError, ValueError) as error:
        return [type(error).__name__, str(error)]


def plain(value):
    if isinstance(value, va.AnonymizeResult):
        return ["AnonymizeResult", value.text, value.entity_count, plain(value.entities),
                value.token_map.to_session_json()]
    if isinstance(value, va.TokenMap):
        return ["TokenMap", value.to_session_json()]
    if isinstance(value, va.Entity):
        return ["Entity", value.text, int(value.entity_type)]
    if isinstance(value, list):
        return [plain(item) for item in value]
    assert isinstance(value, str), type(value)
    return value


def main():
    library = ctypes.CDLL(sys.argv[1])
    library.failing_new_arm.argtypes = [ctypes.c_long]
    library.failing_new_left.restype = ctypes.c_long
    cold = "--cold" in sys.argv[3:]
    call = (cold_calls() if cold else warm_calls())[sys.argv[2]]
    expected = None if cold else plain(attempt(call))
    # completed_at: the first failure point the call never reached (warm: its allocation count).
    report = {"memory_errors": 0, "unexpected": [], "completed_at": None}
    results = []
    failure_at = 0
    while report["completed_at"] is None:
        library.failing_new_arm(failure_at)
        try:
            result = attempt(call)
        except MemoryError:
            result = MemoryError
        except Exception as error:  # anything else is what the test looks for
            result = error
        fired = library.failing_new_left() < 0
        library.failing_new_arm(-1)
        if result is MemoryError:
            report["memory_errors"] += 1
            if not fired:
                report["unexpected"].append(f"allocation {failure_at}: MemoryError of its own")
        elif isinstance(result, Exception):
            report["unexpected"].append(f"allocation {failure_at}: {result!r}")
        else:
            results.append((failure_at, plain(result)))
        if not fired:
            report["completed_at"] = failure_at
        failure_at = failure_at + failure_at // 4 + 1 if cold else failure_at + 1
    if cold:
        expected = plain(attempt(call))
    for at, result in results:
        if result != expected:
            report["unexpected"].append(f"allocation {at}: {result!r}, not {expected!r}")
    report["expected"] = expected
    print(json.dumps(report))


if __name__ == "__main__":
    main()
