"""velk's extra detection: each detector's hits and misses, code left alone, the round trip
through the module; the switch in velk.anonymize, Conversation and `velk anonymize --no-extra`."""

import pytest

import velk
import velk_anonymizer as va
from test_cli import velk_cli

P, L, O = va.EntityType.Person, va.EntityType.Place, va.EntityType.Org
T, S = va.EntityType.Phone, va.EntityType.Secret

JWT = ("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0."
       "dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U")
KEY_BLOCK = ("-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n"
             "AAAAMwAAAAtzc2gtZWQyNTUxOQAAACD\n-----END OPENSSH PRIVATE KEY-----")


def found(text):
    return [(entity.text, entity.entity_type) for entity in velk.extra_entities(text)]


@pytest.mark.parametrize("text, expected", [
    ("Call me at +44 7700 900123.", [("+44 7700 900123", T)]),
    ("Brazil: +55 11 91270-4937, US: (415) 555-0132x22",
     [("Brazil", L), ("+55 11 91270-4937", T), ("(415) 555-0132x22", T)]),
    ("Berlin office 030 12345678 or 0049 30 12345678",
     [("Berlin", L), ("030 12345678", T), ("0049 30 12345678", T)]),
    ("id AKIAIOSFODNN7EXAMPLE and wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
     [("AKIAIOSFODNN7EXAMPLE", S), ("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", S)]),
    ("ghp_abcdefghijklmnopqrstuvwxyzABCDEFGHIJ has no digit",
     [("ghp_abcdefghijklmnopqrstuvwxyzABCDEFGHIJ", S)]),
    ("fine-grained github_pat_11ABCDEFG0123456789abc_defGHIJKLmnopQRSTuvwxYZ0123456789abcdefghij",
     [("github_pat_11ABCDEFG0123456789abc_defGHIJKLmnopQRSTuvwxYZ0123456789abcdefghij", S)]),
    ("bot xoxb-400088387371-1234567890123-AbCdEfGhIjKlMnOpQrStUvWx ok",
     [("xoxb-400088387371-1234567890123-AbCdEfGhIjKlMnOpQrStUvWx", S)]),
    ("stripe sk_test_4eC39HqLyjWDarjtT1zdp7dc and rk_live_51H8abcDEFghiJKLmnoPQRstu",
     [("sk_test_4eC39HqLyjWDarjtT1zdp7dc", S), ("rk_live_51H8abcDEFghiJKLmnoPQRstu", S)]),
    ("OPENAI_API_KEY is sk-proj-AbC123dEf456GhI789jKl012MnO345",
     [("sk-proj-AbC123dEf456GhI789jKl012MnO345", S)]),
    ("maps key AIzaSyA1234567890abcdefghijklmnopqrstuv.",
     [("AIzaSyA1234567890abcdefghijklmnopqrstuv", S)]),
    (f"Bearer {JWT}.", [(JWT, S)]),
    (f"my key:\n{KEY_BLOCK}\nthanks", [(KEY_BLOCK, S)]),
    ("db at postgres://admin:hunter2pw@db.internal:5432/app", [("hunter2pw", S)]),
    ("set password=s3cr3t!x and DB_SECRET: 'tops3cret' and \"api_key\": \"correcthorse\"",
     [("s3cr3t!x", S), ("tops3cret", S), ("correcthorse", S)]),
    ("Ping Wojciech Kowalski about it, cc Oluwaseun.",
     [("Wojciech Kowalski", P), ("Oluwaseun", P)]),
    ("Dr. Ayşe Yılmaz met Mr Tanaka and Hiroshi Yamamoto.",
     [("Ayşe Yılmaz", P), ("Tanaka", P), ("Hiroshi Yamamoto", P)]),
    ("Yesterday Chukwuemeka Obi said it works; Jürgen's PR is merged.",
     [("Chukwuemeka Obi", P), ("Jürgen", P)]),
    ("Thanks Giulia! Ludwig van Beethoven wrote back.",
     [("Giulia", P), ("Ludwig van Beethoven", P)]),
    ("We signed with Acme Widgets GmbH and Müller & Söhne AG.",
     [("Acme Widgets GmbH", O), ("Müller & Söhne AG", O)]),
    ("Invoices: Northwind Traders Pty Ltd, Buśko-Janczura Sp. z o.o. and Gros S.A.R.L.",
     [("Northwind Traders Pty Ltd", O), ("Buśko-Janczura Sp. z o.o.", O), ("Gros S.A.R.L.", O)]),
    ("Flying from São Paulo to New York, then Rio de Janeiro and Frankfurt am Main.",
     [("São Paulo", L), ("New York", L), ("Rio de Janeiro", L), ("Frankfurt am Main", L)]),
    ("The team in Leeds moved to Gdańsk, Poland; our Lisbon office is closed.",
     [("Leeds", L), ("Gdańsk", L), ("Poland", L), ("Lisbon", L)]),
    # each text once, in text order
    ("cc Oluwaseun. Later Oluwaseun Adeyemi said Oluwaseun went to Lagos; Oluwaseun left Lagos.",
     [("Oluwaseun", P), ("Oluwaseun Adeyemi", P), ("Lagos", L)]),
])
def test_detector_reports_whole_entities_with_their_kind(text, expected):
    assert found(text) == expected


@pytest.mark.parametrize("text", [
    "ping anna and ask giulia rossi in berlin",  # lower case is never a name or a place
    "Deploy React and PostgreSQL to Kubernetes in us-east-1 with Docker and Redis.",
    "UserService calls get_user_by_id in src/api/handlers.py on K8s.",
    "Will this work? May I merge it? Mark as read. Can you check?",
    "The Nginx ticket is done. 120 ms. Call me later.",
    "Tailwind can talk to Kafka in Spring Boot; deploy to Phoenix LiveView.",
    "token: expired, password=${DB_PASSWORD}, secret: <redacted>, api_key=***",
    "Released v2.14.1 on 2024-06-11, build 20240611.3, PR #48213, port 5432.",
    "commit 9f4e2c1a0b3d5e7f9a1c2b4d6e8f0a1b3c5d7e9f is on main", "Ship it with React GmbH",
    "ask PostgreSQL", "Contact us at [PERSON_1] now",
])
def test_words_that_must_stay_are_not_reported(text):
    assert found(text) == []


CODE_MESSAGE = ("Ask Wojciech Kowalski, the key is in `AKIAIOSFODNN7EXAMPLE` and here:\n"
                "```python\n# from Giulia Rossi in São Paulo, +44 7700 900123\n"
                "client(token=\"ghp_abcdefghijklmnopqrstuvwxyzABCDEFGHIJ\")\n```\n"
                "~~~\nAcme Widgets GmbH\n~~~\nthanks Giulia Rossi")


def test_code_is_neither_read_nor_changed():
    assert found(CODE_MESSAGE) == [("Wojciech Kowalski", P), ("Giulia Rossi", P)]
    result = velk.anonymize(CODE_MESSAGE)
    # Only the two names outside code are replaced.
    assert result.text == CODE_MESSAGE.replace("Ask Wojciech Kowalski", "Ask [PERSON_1]").replace(
        "thanks Giulia Rossi", "thanks [PERSON_2]")
    assert va.deanonymize(result.text, result.token_map) == CODE_MESSAGE


@pytest.mark.parametrize("text", [
    "Ping Wojciech Kowalski at +44 7700 900123 about Acme Widgets GmbH in São Paulo.",
    f"Token {JWT} for xoxb-400088387371-1234567890123-AbCdEfGhIjKlMnOpQrStUvWx, password=s3cr3t!x",
    "Dr. Ayşe Yılmaz (ayse@example.com) said Müller & Söhne AG pays; ask Ayşe.",
])
def test_extra_entities_are_replaced_and_restored_exactly(text):
    result = velk.anonymize(text)
    assert [entity.text for entity in velk.extra_entities(text) if entity.text in result.text] == []
    assert va.deanonymize(result.text, result.token_map) == text


def test_a_name_the_map_would_replace_inside_a_word_is_left_out():
    # The map's substitution takes "ğ" for a word edge: "Lu" would be replaced inside
    # "Hayrioğlu" and restored as "HayrioğLu". The other extra entities stay.
    text = "cc Lu, Hayrioğlu signed it in São Paulo"
    result = velk.anonymize(text)
    assert result.text == "cc Lu, Hayrioğlu signed it in [PLACE_1]"
    assert va.deanonymize(result.text, result.token_map) == text


def test_a_conversation_keeps_tokens_across_messages():
    first = velk.anonymize("Ping Wojciech Kowalski in São Paulo")
    second = velk.anonymize("Did Wojciech Kowalski land in São Paulo?", first.token_map)
    assert (first.text, second.text) == ("Ping [PERSON_1] in [PLACE_1]",
                                         "Did [PERSON_1] land in [PLACE_1]?")


def test_extra_keeps_the_module_findings_and_numbers_and_yields_to_the_callers_entities():
    text = "Hey @mlopez, Sarah Miller says the deploy in Dallas, TX failed. Call +44 7700 900123"
    assert velk.anonymize(text).text == ("Hey [HANDLE_1], [PERSON_1] says the deploy in [PLACE_1], "
                                         "[PLACE_2] failed. Call [PHONE_1]")
    alone, result = va.anonymize_with_custom(text), velk.anonymize(text, extra=False)
    assert (result.text, result.token_map.to_session_json()) == (
        alone.text, alone.token_map.to_session_json())
    caller = [va.Entity("Giulia Rossi", va.EntityType.Project)]
    result = velk.anonymize("Ask Giulia Rossi in Lisbon", custom_entities=caller)
    assert result.text == "Ask [PROJECT_1] in [PLACE_1]"


def test_conversation_and_command_line_use_extra_unless_switched_off(tmp_path):
    text = "Ping Oluwaseun Adeyemi at +44 7700 900123"
    assert velk.Conversation().anonymize(text) == "Ping [PERSON_1] at [PHONE_1]"
    plain = velk.Conversation(tmp_path / "chat.json", extra=False)
    assert plain.anonymize(text) == va.anonymize(text).text
    for options, expected in [((), b"Ping [PERSON_1] at [PHONE_1]"),
                              (("--no-extra",), va.anonymize(text).text.encode())]:
        assert velk_cli("anonymize", "-s", tmp_path / f"s{len(options)}.json", *options,
                        input=text.encode()) == (0, expected, "")
