"""Every request command end to end: what reaches the service, byte for byte, and what the user sees."""

import json

import pytest

from service_fixtures import OWNER_KEY

NOT_LOGGED_IN = "Error: not logged in — run `tolvex auth login` first\n"
NO_SLUG = "Error: no default namespace slug on file — try `tolvex auth login` again\n"

PEM = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"

# command line -> method, raw path, exact body bytes (None: no body at all)
REQUESTS = [
    (["kv", "get", "greeting"], "GET", "/kv/acme/greeting", None),
    (["kv", "put", "greeting", "hello"], "PUT", "/kv/acme/greeting", b'{"value":"hello"}'),
    (["queue", "push", "jobs", '{"b":2,"a":[1,2.5]}'], "POST", "/queue/acme/push/jobs",
     b'{"value":{"a":[1,2.5],"b":2}}'),
    (["queue", "pop", "jobs"], "POST", "/queue/acme/pop/jobs", None),
    (["roles", "list"], "GET", "/admin/roles", None),
    (["roles", "create", "ops"], "POST", "/admin/roles", b'{"name":"ops","scope_expressions":[]}'),
    (["roles", "create", "ops", "--scope-expressions", "a", "--scope-expressions", "b,c"], "POST", "/admin/roles",
     b'{"name":"ops","scope_expressions":["a","b,c"]}'),
    (["roles", "update", "r1"], "PUT", "/admin/roles/r1", b'{"name":null,"scope_expressions":null}'),
    (["roles", "update", "r1", "--name", "ops"], "PUT", "/admin/roles/r1", b'{"name":"ops","scope_expressions":null}'),
    (["roles", "delete", "r/1 ?#"], "DELETE", "/admin/roles/r%2F1%20%3F%23", None),
    (["access-keys", "list"], "GET", "/admin/access-keys", None),
    (["access-keys", "create", "bot"], "POST", "/admin/access-keys",
     b'{"expiry":null,"label":"bot","mailbox_label":"","role_ids":[]}'),
    (["access-keys", "create", "-bot", "--expiry", "2027-01-01", "--mailbox-label", "in", "--role-ids", "7"], "POST",
     "/admin/access-keys", b'{"expiry":"2027-01-01","label":"-bot","mailbox_label":"in","role_ids":["7"]}'),
    (["access-keys", "update", "k1", "--role-ids", "7"], "PUT", "/admin/access-keys/k1",
     b'{"expiry":null,"mailbox_label":null,"role_ids":["7"]}'),
    (["access-keys", "revoke", "k1"], "POST", "/admin/access-keys/k1/revoke", None),
    (["auth", "invite", "x@y.z"], "POST", "/auth/invite", b'{"email":"x@y.z"}'),
    (["auth", "whoami"], "GET", "/auth/whoami", None),
    (["telegram", "pair-code"], "POST", "/telegram/pair-code", None),
    (["stats"], "GET", "/stats", None),
    (["tools", "hash", "abc"], "POST", "/tools/hash", b'{"algorithm":"sha256","input":"abc"}'),
    (["tools", "jwt-decode", "a.b.c"], "POST", "/tools/jwt-decode", b'{"token":"a.b.c"}'),
    (["tools", "cert-inspect", PEM], "POST", "/tools/cert-inspect",
     b'{"pem":"-----BEGIN CERTIFICATE-----\\nMIIB\\n-----END CERTIFICATE-----\\n"}'),
    (["tools", "ip-cidr", "10.0.0.0/8"], "POST", "/tools/ip-cidr", b'{"cidr":"10.0.0.0/8","ip":null}'),
    (["tools", "ip-cidr", "", "--ip", ""], "POST", "/tools/ip-cidr", b'{"cidr":"","ip":""}'),
]


@pytest.mark.parametrize("words, method, path, body", REQUESTS, ids=[" ".join(r[0])[:40] for r in REQUESTS])
def test_each_command_sends_exactly_one_request(tolvex, service, signed_in, words, method, path, body):
    service.script(status=200, body={"ok": True})
    run = tolvex(*words)
    assert len(service.requests) == 1, run
    request = service.last
    assert (request.method, request.path) == (method, path)
    expected_auth = "Bearer " if words[0] == "tools" else f"Bearer {OWNER_KEY}"
    assert request.headers_named("authorization") == [expected_auth]
    if body is None:
        assert request.body == b"" and request.header("content-type") is None
    else:
        assert request.body == body and request.header("content-type") == "application/json"
    if words[0] != "stats":
        assert (run.status, run.out, run.err) == (0, '{\n  "ok": true\n}\n', ""), run


@pytest.mark.parametrize(
    "typed, sent",
    [
        ("007", b'{"value":"007"}'),
        ("7", b'{"value":7}'),
        ('"7"', b'{"value":"7"}'),
        ("", b'{"value":""}'),
        (" 7 ", b'{"value":7}'),
        ("12abc", b'{"value":"12abc"}'),
        ("true", b'{"value":true}'),
        ("caf\u00e9 \"q\" \\ /", b'{"value":"caf\xc3\xa9 \\"q\\" \\\\ /"}'),
        ("1e400", b'{"value":"1e400"}'),
        ("12345678901234567890", b'{"value":12345678901234567890}'),
        ("0.1", b'{"value":0.1}'),
    ],
)
def test_kv_put_sends_values_as_json_when_they_are_json(tolvex, service, signed_in, typed, sent):
    run = tolvex("kv", "put", "k", "--", typed)
    assert run.status == 0, run
    assert service.last.body == sent


def test_path_values_stay_inside_one_segment_and_round_trip(tolvex, service, signed_in):
    key = "a b/c?d#e%é"
    assert tolvex("kv", "put", key, "v").status == 0
    assert service.last.path == "/kv/acme/a%20b%2Fc%3Fd%23e%25%C3%A9"
    run = tolvex("kv", "get", key)
    assert json.loads(run.out) == {"key": key, "value": "v"}, run


@pytest.mark.parametrize("words", [["kv", "get", ".."], ["kv", "put", ".", "x"], ["queue", "pop", ""],
                                   ["roles", "delete", ".."], ["access-keys", "revoke", "."]])
def test_dot_segments_are_refused_before_sending(tolvex, service, signed_in, words):
    run = tolvex(*words)
    assert run.status == 1 and run.out == "", run
    assert run.err.startswith("Error: the ") and "cannot be empty, \".\" or \"..\"" in run.err, run
    assert service.requests == []


LOGIN_CHECKED = [["kv", "get", "k"], ["queue", "pop", "q"], ["roles", "list"], ["access-keys", "list"],
                 ["telegram", "pair-code"], ["stats"], ["auth", "whoami"], ["auth", "invite", "a@b.c"], ["profiles"]]


@pytest.mark.parametrize("words", LOGIN_CHECKED)
def test_commands_that_need_a_login_send_nothing_without_one(tolvex, service, words):
    run = tolvex(*words)
    assert (run.status, run.out, run.err) == (1, "", NOT_LOGGED_IN), run
    assert service.requests == []


def test_namespace_commands_need_the_slug_and_others_do_not(tolvex, service, write_config_text):
    write_config_text(f'owner_key = "{OWNER_KEY}"\n')
    for words in (["kv", "get", "k"], ["queue", "push", "q", "1"]):
        run = tolvex(*words)
        assert (run.status, run.err) == (1, NO_SLUG), run
    assert service.requests == []
    assert tolvex("stats").status == 0
    assert tolvex("roles", "list").status == 0


def test_tools_need_no_login_and_never_send_the_saved_credential(tolvex, service):
    run = tolvex("tools", "hash", "abc")
    assert run.status == 0, run
    assert json.loads(run.out)["hex"] == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
    assert service.last.headers_named("authorization") == ["Bearer "]


@pytest.mark.parametrize(
    "status, body, out",
    [
        (204, b"", "null\n"),
        (200, b"plain text", "null\n"),
        (200, b"", "null\n"),
        (200, b'"a \\"quoted\\" string"', '"a \\"quoted\\" string"\n'),
        (200, b'{"b":{"z":[],"y":{}},"a":[1,-2.50,1e21,1E-7,null,"\xc3\xa9/\\u0001"]}',
         '{\n  "a": [\n    1,\n    -2.5,\n    1e21,\n    1e-7,\n    null,\n    "\u00e9/\\u0001"\n  ],\n'
         '  "b": {\n    "y": {},\n    "z": []\n  }\n}\n'),
        (200, b'{"k":1,"k":2}', '{\n  "k": 2\n}\n'),
    ],
)
def test_answers_are_printed_indented_with_sorted_keys(tolvex, service, signed_in, status, body, out):
    service.script(status=status, body=body)
    run = tolvex("kv", "get", "k")
    assert (run.status, run.out, run.err) == (0, out, ""), run


@pytest.mark.parametrize(
    "status, reason, body, message",
    [
        (403, None, "admin owner_key required", "403 Forbidden admin owner_key required"),
        (404, None, "", "404 Not Found "),
        (500, None, " \n ", "500 Internal Server Error "),
        (499, None, "x", "499 <unknown status code> x"),
        (304, None, "", "304 Not Modified "),
        (401, None, b"bad \xff byte", "401 Unauthorized bad \ufffd byte"),
        # The phrase comes from the program's own table, never from the status line.
        (503, "Whatever", "busy", "503 Service Unavailable busy"),
        (413, None, "too big", "413 Payload Too Large too big"),  # the status line says Request Entity Too Large
        (499, "Client Closed Request", "x", "499 <unknown status code> x"),
    ],
)
def test_failing_statuses_are_reported_and_print_nothing(tolvex, service, signed_in, status, reason, body, message):
    service.script(status=status, body=body, content_type="text/plain", reason=reason)
    run = tolvex("roles", "list")
    assert (run.status, run.out, run.err) == (1, "", f"Error: {message}\n"), run


@pytest.mark.parametrize(
    "answer, lines",
    [
        ({"account_id": "acc_1", "kv_count": 3, "queue_depth": 2, "credits_balance": -5, "extra": "x"},
         ["account_id:      acc_1", "kv_count:        3", "queue_depth:     2", "credits_balance: -5"]),
        ({"account_id": "acc_1", "kv_count": 0},
         ["account_id:      acc_1", "kv_count:        0", "queue_depth:     n/a", "credits_balance: n/a"]),
        ({"account_id": "acc_1", "kv_count": 9223372036854775807, "queue_depth": None, "credits_balance": 1},
         ["account_id:      acc_1", "kv_count:        9223372036854775807", "queue_depth:     n/a",
          "credits_balance: 1"]),
    ],
)
def test_stats_prints_four_aligned_lines(tolvex, service, write_config_text, answer, lines):
    write_config_text(f'owner_key = "{OWNER_KEY}"\n')  # no slug needed
    service.script(body=answer)
    run = tolvex("stats")
    assert (run.status, run.out) == (0, "\n".join(lines) + "\n"), run


def test_stats_shows_a_hostile_account_id_escaped_on_its_one_line(tolvex, service, signed_in):
    # A clipboard write, a screen clear, a C1 control and a line break that forges the next line.
    hostile = "acc\x1b]52;c;ZXZpbA==\x07\x1b[2J\u009b31m\nkv_count:        999"
    shown = "acc\\x1b]52;c;ZXZpbA==\\x07\\x1b[2J\\u{9b}31m\\x0akv_count:        999"
    service.script(body={"account_id": hostile, "kv_count": 1}, times=2)
    expected = f"account_id:      {shown}\nkv_count:        1\nqueue_depth:     n/a\ncredits_balance: n/a\n"
    for run in (tolvex("stats"), tolvex(input=b"stats\n")):
        assert (run.status, run.out, run.err) == (0, expected, ""), run


@pytest.mark.parametrize(
    "body, cause",
    [
        ({"account_id": "a", "kv_count": 3.0}, "invalid type for `kv_count`"),
        ({"account_id": "a", "kv_count": "3"}, "invalid type for `kv_count`"),
        ({"kv_count": 3}, "missing field `account_id`"),
        ({"account_id": "a", "kv_count": 9223372036854775808}, "invalid type for `kv_count`"),
        ("plain text", ""),
        ([], "invalid type: expected an object"),
    ],
)
def test_stats_answers_that_do_not_decode_are_errors(tolvex, service, signed_in, body, cause):
    service.script(body=body)
    run = tolvex("stats")
    assert run.status == 1 and run.out == "", run
    assert run.err.startswith("Error: error decoding response body\n\nCaused by:\n    " + cause), run


def test_the_first_trusted_source_of_the_base_url_wins(tolvex, service, signed_in, env):
    for base in (service.url, service.url + "/", service.url + "///"):
        assert tolvex("stats", extra_env={"TOLVEX_API_URL": base}).status == 0
    assert [r.path for r in service.requests] == ["/stats"] * 3
    service.clear()
    run = tolvex("--api-url", service.url + "/api/", "stats", extra_env={"TOLVEX_API_URL": "http://127.0.0.1:1"})
    assert service.last.path == "/api/stats", run


@pytest.mark.parametrize(
    "base, message, cause",
    [
        ("", "builder error", "relative URL without a base"),
        ("localhost/x", "builder error", None),
        ("http://127.0.0.1:99999", "builder error", "invalid port number"),
    ],
)
def test_bad_base_urls_fail_before_sending(tolvex, signed_in, base, message, cause):
    run = tolvex("stats", extra_env={"TOLVEX_API_URL": base})
    assert run.status == 1 and run.err.startswith(f"Error: {message}"), run
    if cause:
        assert f"Caused by:\n    {cause}\n" in run.err, run


def test_a_credential_with_a_line_break_is_never_sent(tolvex, service, write_config_text):
    write_config_text('owner_key = "ok_test_1\\r\\nx-injected: yes"\nslug = "acme"\n')
    run = tolvex("kv", "get", "k")
    assert run.status == 1 and run.err.startswith("Error: builder error"), run
    assert "ok_test_1" not in run.err
    assert service.requests == []


def test_transport_failures_name_the_url(tolvex, service, signed_in):
    service.script(drop="before-head")
    run = tolvex("stats")
    assert run.status == 1, run
    assert run.err.startswith(f"Error: error sending request for url ({service.url}/stats)\n\nCaused by:\n    "), run

    service.script(status=200, body={"account_id": "a", "kv_count": 1, "pad": "x" * 4000}, drop="mid-body")
    run = tolvex("kv", "get", "k")
    assert (run.status, run.out) == (1, ""), run
    assert run.err.startswith("Error: error reading a body from connection\n\nCaused by:\n    "), run

    unreachable = tolvex("stats", extra_env={"TOLVEX_API_URL": "http://127.0.0.1:1"})
    assert unreachable.err.startswith("Error: error sending request for url (http://127.0.0.1:1/stats)"), unreachable


def test_https_with_a_trusted_ca(tolvex, tls_service, signed_in, env):
    env["TOLVEX_API_URL"] = tls_service.url
    run = tolvex("kv", "put", "k", "1")
    assert run.status == 0, run
    assert tls_service.last.headers_named("authorization") == [f"Bearer {OWNER_KEY}"]
    tls_service.script(status=404, body="")
    run = tolvex("kv", "get", "k")
    assert run.err == "Error: 404 Not Found \n", run


def test_https_refuses_an_untrusted_certificate(tolvex, tls_service, signed_in, env, tmp_path):
    from fake_service import make_ca

    other = make_ca(tmp_path)
    env["TOLVEX_API_URL"] = tls_service.url
    run = tolvex("stats", extra_env={"SSL_CERT_FILE": str(other.cert)})
    assert run.status == 1 and run.err.startswith("Error: error sending request for url (https://"), run
    assert "certificate" in run.err.lower(), run
    assert tls_service.requests == []


def test_redirects_keep_the_credential_on_the_same_host_only(tolvex, service, signed_in):
    service.script(status=307, headers={"Location": f"{service.url}/stats2"}, path="/stats")
    service.script(status=200, body={"account_id": "a", "kv_count": 1}, path="/stats2")
    assert tolvex("stats").status == 0
    assert service.last.headers_named("authorization") == [f"Bearer {OWNER_KEY}"]

    other_host = service.url.replace("127.0.0.1", "localhost")
    service.script(status=302, headers={"Location": f"{other_host}/stats3"}, path="/stats")
    service.script(status=200, body={"account_id": "a", "kv_count": 1}, path="/stats3")
    assert tolvex("stats").status == 0
    assert service.last.path == "/stats3"
    assert service.last.header("authorization") is None


def test_completions_at_the_shell_never_reach_dispatch_and_exit_is_silent(tolvex):
    run = tolvex("exit")
    assert (run.status, run.out, run.err) == (0, "", "")


def test_https_trusts_a_hashed_certificate_folder_or_the_system_store(tolvex, tls_service, signed_in, env,
                                                                      tls_material, tmp_path):
    from fake_service import hashed_ca_dir

    env["TOLVEX_API_URL"] = tls_service.url
    env.pop("SSL_CERT_FILE")
    run = tolvex("stats", extra_env={"SSL_CERT_DIR": str(hashed_ca_dir(tls_material.ca, tmp_path / "certs"))})
    assert run.status == 0, run
    run = tolvex("stats")  # the system store does not know the throwaway CA
    assert run.status == 1 and run.err.startswith("Error: error sending request for url (https://"), run
    assert len(tls_service.requests) == 1
