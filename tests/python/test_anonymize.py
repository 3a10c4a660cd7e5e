"""anonymize and anonymize_with_custom from Python: the worked call, tokens kept across calls,
caller entities from any sequence, and the caller's objects left as they were. The detection
rules themselves are pinned by the C++ suites."""

import json

import pytest

import velk_anonymizer as va

E = va.EntityType
WORKED_TEXT = "Ping @jdoe about BlueHarbor in Dallas, TX"


def forward(token_map):
    return json.loads(token_map.to_session_json())["tokenMap"]["forward"]


def outcome(result):
    """Everything a result holds, as plain values that compare whole."""
    entities = [(e.text, e.entity_type) for e in result.entities]
    return result.text, entities, result.entity_count, forward(result.token_map)


def test_worked_call_and_a_chained_one():
    first = va.anonymize(WORKED_TEXT)
    assert outcome(first) == (
        "Ping [HANDLE_1] about [PROJECT_1] in [PLACE_1], [PLACE_2]",
        [("@jdoe", E.Handle), ("Dallas", E.Place), ("TX", E.Place), ("BlueHarbor", E.Project)],
        4,
        {"@jdoe": "[HANDLE_1]", "Dallas": "[PLACE_1]", "TX": "[PLACE_2]",
         "BlueHarbor": "[PROJECT_1]"},
    )
    assert va.deanonymize(first.text, first.token_map) == WORKED_TEXT
    second = va.anonymize(text="Did @jdoe leave Dallas for Paris?", existing=first.token_map)
    assert outcome(second) == (
        "Did [HANDLE_1] leave [PLACE_1] for [PLACE_3]?",
        [("@jdoe", E.Handle), ("Dallas", E.Place), ("Paris", E.Place)],
        3,
        {**forward(first.token_map), "Paris": "[PLACE_3]"},
    )
    # Text that already holds the tokens is found to hold nothing new.
    again = va.anonymize_with_custom(second.text, second.token_map)
    assert outcome(again) == (second.text, [], 0, forward(second.token_map))


def test_custom_entities_from_any_sequence_or_none():
    # No custom entities, given as None, omitted, an empty list or an empty tuple, all agree.
    text = "```\nAlice\n```\nrun `ping 10.0.0.1`"
    expected = (text, [("10.0.0.1", E.IpAddress), ("Alice", E.Person)], 2,
                {"10.0.0.1": "[IP_1]", "Alice": "[PERSON_1]"})
    results = [va.anonymize(text)] + [va.anonymize_with_custom(text, None, c)
                                      for c in (None, (), [])]
    assert [outcome(r) for r in results] == [expected] * 4
    custom = [va.Entity("Jordan", E.Place)]
    expected = ("[PLACE_1] said hi", [("Jordan", E.Place)], 1, {"Jordan": "[PLACE_1]"})
    for sequence in (custom, tuple(custom)):
        assert outcome(va.anonymize_with_custom("Jordan said hi", None, sequence)) == expected


OLD_ENTRIES = {"Alice": "[PERSON_1]", "Oslo": "[PLACE_1]"}


@pytest.mark.parametrize(
    "call,expected_forward",
    [
        (lambda m, c: va.anonymize("Bob met ALICE in Paris", m),
         {**OLD_ENTRIES, "Bob": "[PERSON_2]", "ALICE": "[PERSON_1]", "Paris": "[PLACE_2]"}),
        (lambda m, c: va.anonymize_with_custom("Bob met ALICE at acme", existing=m,
                                               custom_entities=c),
         {**OLD_ENTRIES, "Bob": "[PERSON_2]", "ALICE": "[PERSON_1]", "Acme": "[ORG_1]"}),
    ],
    ids=["anonymize", "anonymize_with_custom"],
)
def test_callers_map_and_entities_are_left_unchanged(call, expected_forward):
    existing = va.build_token_map([va.Entity("Alice", E.Person), va.Entity("Oslo", E.Place)])
    custom = [va.Entity("Acme", E.Org)]
    before = json.loads(existing.to_session_json())
    result = call(existing, custom)
    assert json.loads(existing.to_session_json()) == before and len(existing) == 2
    assert [(e.text, e.entity_type) for e in custom] == [("Acme", E.Org)]
    assert forward(result.token_map) == expected_forward


@pytest.mark.parametrize("secret", [
    "sk_live_4eC39HqLyjWDarjtT1zdp7dc",
    "rk_test_4eC39HqLyjWDarjtT1zdp7dc_v2",
    "github_pat_11ABCDEFG0123456789_abcdefghijklmnopqrstuv",
    "ghp_0123456789abcdefghijABCDEFGHIJ",
    "a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6",
])
def test_secrets_of_common_shapes_leave_no_trace(secret):
    text = f"the key {secret} leaked, and ({secret}) again"
    result = va.anonymize(text)
    assert "4eC39" not in result.text and "0123456789" not in result.text
    assert "a1B2" not in result.text and result.text.count("[SECRET_1]") == 2
    assert va.deanonymize(result.text, result.token_map) == text
