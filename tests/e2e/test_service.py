"""The fake service itself, driven with http.client: what it records, scripts, defaults and TLS."""

import base64
import hashlib
import html
import http.client
import json
import re
import ssl
import time
import urllib.parse

import pytest

from fake_service import FakeService, make_ca, make_server_cert

OWNER = "Bearer ok_test_1"


def connect(service, timeout=10, context=None):
    port = urllib.parse.urlsplit(service.url).port
    if service.url.startswith("https:"):
        return http.client.HTTPSConnection("127.0.0.1", port, timeout=timeout, context=context)
    return http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)


def send(conn, method, path, body=b"", headers=()):
    """Sends exactly the given header lines (plus Content-Length for a body) and reads the answer."""
    conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
    for name, value in headers:
        conn.putheader(name, value)
    if body:
        conn.putheader("Content-Length", str(len(body)))
    conn.endheaders(body or None)
    response = conn.getresponse()
    return response, response.read()


def call(service, method, path, body=None, auth=OWNER):
    """One request on a fresh connection; a body that is not bytes is sent as its JSON text."""
    if body is not None and not isinstance(body, bytes):
        body = json.dumps(body).encode()
    headers = [("Host", "127.0.0.1")] + ([("authorization", auth)] if auth is not None else [])
    conn = connect(service)
    try:
        return send(conn, method, path, body or b"", headers)
    finally:
        conn.close()


def test_requests_are_recorded_as_received_and_kv_keys_are_decoded(service):
    body = '{"value":"é"}'.encode()
    put_headers = [("Host", "127.0.0.1"), ("authorization", OWNER), ("X-Mixed-Case", "a  b "),
                   ("x-twice", "1"), ("X-Twice", "2"), ("content-type", "application/json")]
    conn = connect(service)
    response, _ = send(conn, "PUT", "/kv/acme/a%20b%2Fc", body, put_headers)
    assert response.status == 200
    response, answer = send(conn, "GET", "/kv/acme/a%20b%2Fc", headers=[("authorization", OWNER)])
    conn.close()

    put, get = service.requests
    assert (put.method, put.path, put.version, put.body) == ("PUT", "/kv/acme/a%20b%2Fc", "HTTP/1.1", body)
    assert put.headers == put_headers + [("Content-Length", str(len(body)))]
    assert put.header("x-mixed-case") == "a  b " and put.header("absent") is None
    assert put.headers_named("X-TWICE") == ["1", "2"]
    assert put.json() == {"value": "é"}
    assert (get.body, get.headers, get.connection) == (b"", [("authorization", OWNER)], put.connection)
    assert service.last is get
    assert json.loads(answer) == {"key": "a b/c", "value": "é"}
    assert service.kv["acme"] == {"a b/c": "é"}
    service.clear()
    assert service.requests == []


def jwt(header, payload):
    part = lambda value: base64.urlsafe_b64encode(json.dumps(value).encode()).rstrip(b"=").decode()
    return f"{part(header)}.{part(payload)}.c2ln"


@pytest.mark.parametrize(
    "method, path, body, auth, status, expected",
    [
        ("GET", "/stats", None, None, 401, "invalid or missing credential"),
        ("GET", "/stats", None, "Bearer ok_test_1 ", 401, "invalid or missing credential"),
        ("GET", "/stats", None, "Bearer ", 401, "invalid or missing credential"),
        ("GET", "/kv/other/k", None, OWNER, 403, "forbidden"),
        ("GET", "/admin/roles", None, "Bearer ok_member", 403, "admin owner_key required"),
        ("GET", "/kv/acme/missing", None, OWNER, 404, "key not found"),
        ("PUT", "/kv/acme/k", b"value=1", OWNER, 400, "invalid JSON body"),
        ("PUT", "/kv/acme/k", [1], OWNER, 400, "invalid JSON body"),
        ("POST", "/admin/roles", {"name": "ops"}, OWNER, 400, "missing field: scope_expressions"),
        ("POST", "/admin/roles", {"name": "ops", "scope_expressions": [7]}, OWNER, 400,
         "invalid field: scope_expressions"),
        ("POST", "/admin/roles", {"name": None, "scope_expressions": []}, OWNER, 400, "invalid field: name"),
        ("PUT", "/admin/access-keys/ak_1", {"expiry": None, "label": "x", "mailbox_label": None, "role_ids": None},
         OWNER, 400, "unexpected field: label"),
        ("DELETE", "/admin/roles/role_9", None, OWNER, 404, "role not found"),
        ("POST", "/admin/access-keys/ak_9/revoke", None, OWNER, 404, "access key not found"),
        ("POST", "/queue/acme/pop/q", None, OWNER, 200, {"empty": True, "value": None}),
        ("GET", "/stats/", None, OWNER, 404, "no such endpoint"),
        ("DELETE", "/stats", None, OWNER, 404, "no such endpoint"),
        ("POST", "/tools/hash", {"algorithm": "sha256", "input": "abc"}, "Bearer ", 200,
         {"algorithm": "sha256", "hex": hashlib.sha256(b"abc").hexdigest()}),
        ("POST", "/tools/hash", {"algorithm": "md5", "input": "é"}, None, 200,
         {"algorithm": "md5", "hex": hashlib.md5("é".encode()).hexdigest()}),
        ("POST", "/tools/hash", {"algorithm": "whirlpool", "input": "abc"}, "Bearer ", 400,
         "unsupported algorithm: whirlpool"),
        ("POST", "/tools/jwt-decode", {"token": jwt({"alg": "HS256"}, {"sub": "ü"})}, "Bearer ", 200,
         {"header": {"alg": "HS256"}, "payload": {"sub": "ü"}}),
        ("POST", "/tools/jwt-decode", {"token": "abc.def"}, "Bearer ", 400, "malformed token"),
        ("POST", "/tools/jwt-decode", {"token": "e30.!!!.x"}, "Bearer ", 400, "malformed token"),
        ("POST", "/tools/ip-cidr", {"cidr": "10.1.2.3/8", "ip": None}, "Bearer ", 200,
         {"cidr": "10.1.2.3/8", "network": "10.0.0.0", "broadcast": "10.255.255.255",
          "num_addresses": 16777216, "contains": None}),
        ("POST", "/tools/ip-cidr", {"cidr": "192.168.0.0/30", "ip": "192.168.0.4"}, "Bearer ", 200,
         {"cidr": "192.168.0.0/30", "network": "192.168.0.0", "broadcast": "192.168.0.3",
          "num_addresses": 4, "contains": False}),
        ("POST", "/tools/ip-cidr", {"cidr": "10.0.0.0/33", "ip": None}, "Bearer ", 400, "invalid CIDR"),
        ("POST", "/tools/ip-cidr", {"cidr": "10.0.0.0/8", "ip": "10.0.0"}, "Bearer ", 400, "invalid IP"),
        ("POST", "/tools/ip-cidr", {"cidr": "10.0.0.0/8"}, "Bearer ", 400, "missing field: ip"),
        ("POST", "/tools/cert-inspect", {"pem": "-----BEGIN CERTIFICATE-----\nMIIB=\n-----END CERTIFICATE-----\n"},
         "Bearer ", 400, "invalid certificate"),
        ("POST", "/auth/request-link", {"email": ""}, None, 400, "invalid email"),
        ("POST", "/auth/verify", {"token": "never-sent"}, None, 401, "invalid or expired token"),
        ("GET", "/auth/whoami", None, "Bearer ok_nobody", 401, "invalid or missing credential"),
        ("GET", "/auth/whoami", None, "Bearer ok_member", 200,
         {"account_id": "acc_2", "credential_type": "owner_key", "role": "member", "slug": "beta"}),
        ("POST", "/auth/device/token", {"device_code": "never-issued"}, None, 400, "expired_token"),
        ("POST", "/auth/device/token", {}, None, 400, "missing field: device_code"),
    ],
)
def test_default_answers(service, method, path, body, auth, status, expected):
    service.add_account("ok_member", "acc_2", "beta", role="member")
    response, answer = call(service, method, path, body, auth)
    assert response.status == status, answer
    if isinstance(expected, str):
        assert (response.getheader("Content-Type"), answer.decode()) == ("text/plain; charset=utf-8", expected)
    else:
        assert (response.getheader("Content-Type"), json.loads(answer)) == ("application/json", expected)


def test_state_follows_kv_queues_and_administration(service):
    def ok(method, path, body=None, status=200):
        response, answer = call(service, method, path, body)
        assert response.status == status, answer
        return json.loads(answer) if answer else None

    ok("PUT", "/kv/acme/k", {"value": {"n": 1}})
    ok("PUT", "/kv/acme/k", {"value": [2]})
    assert ok("POST", "/queue/acme/push/q", {"value": "first"}) == {"depth": 1, "ok": True}
    assert ok("POST", "/queue/acme/push/q", {"value": None}) == {"depth": 2, "ok": True}
    service.credits["acc_1"] = -5
    assert ok("GET", "/stats") == {"account_id": "acc_1", "kv_count": 1, "queue_depth": 2, "credits_balance": -5}
    assert ok("POST", "/queue/acme/pop/q") == {"empty": False, "value": "first"}
    assert ok("POST", "/queue/acme/pop/q") == {"empty": False, "value": None}
    assert ok("GET", "/kv/acme/k") == {"key": "k", "value": [2]}

    role = ok("POST", "/admin/roles", {"name": "ops", "scope_expressions": ["a", "b,c"]}, status=201)
    assert role == {"id": "role_1", "name": "ops", "scope_expressions": ["a", "b,c"]}
    updated = ok("PUT", "/admin/roles/role_1", {"name": None, "scope_expressions": []})
    assert updated == {"id": "role_1", "name": "ops", "scope_expressions": []}
    assert ok("GET", "/admin/roles") == [updated]
    response, answer = call(service, "DELETE", "/admin/roles/role_1")
    assert (response.status, response.getheader("Content-Length"), answer) == (204, None, b"")
    assert ok("GET", "/admin/roles") == []

    created = ok("POST", "/admin/access-keys",
                 {"expiry": None, "label": "bot", "mailbox_label": "", "role_ids": ["7"]}, status=201)
    secret = created.pop("access_key")
    assert secret.startswith("tvak_") and secret not in json.dumps(ok("GET", "/admin/access-keys"))
    assert created == {"id": "ak_1", "expiry": None, "label": "bot", "mailbox_label": "", "role_ids": ["7"],
                       "revoked": False}
    change = {"expiry": "2030-01-01", "mailbox_label": None, "role_ids": None}
    changed = ok("PUT", "/admin/access-keys/ak_1", change)
    assert changed == {**created, "expiry": "2030-01-01"}
    assert ok("POST", "/admin/access-keys/ak_1/revoke") == {"id": "ak_1", "revoked": True}
    assert ok("GET", "/admin/access-keys") == [{**changed, "revoked": True}]

    assert ok("POST", "/auth/invite", {"email": "b@example.com"}) == {"invited": "b@example.com", "ok": True}
    pairing = ok("POST", "/telegram/pair-code")
    assert re.fullmatch(r"\d{6}", pairing["code"]) and pairing["expires_in"] == 600
    assert (service.invites, service.pair_codes) == (["b@example.com"], [("acc_1", pairing["code"])])


def test_cert_inspect_reads_a_real_certificate(service, tls_material):
    pem = tls_material.cert.read_text()
    response, answer = call(service, "POST", "/tools/cert-inspect", {"pem": pem}, "Bearer ")
    assert response.status == 200, answer
    found = json.loads(answer)
    assert found["subject"] == "CN=127.0.0.1" and found["issuer"].startswith("CN=tolvex test CA ")
    assert re.fullmatch(r"[0-9A-F]+", found["serial"])
    assert all(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", found[k]) for k in ("not_before", "not_after"))
    assert found["not_before"] < found["not_after"]


def test_scripts_answer_matching_requests_in_order_then_defaults_resume(service):
    service.script(503, "busy", path="/stats", content_type="text/plain", reason="Whatever", times=2)
    service.script(200, {"ünï": [1, None]}, method="POST", headers={"X-Extra": "yes"})
    service.script(200, b"no length", path="/kv/acme/y", headers=[("Content-Length", None)])
    requests = [("GET", "/kv/acme/x"), ("GET", "/stats"), ("GET", "/stats"), ("POST", "/kv/acme/x"),
                ("GET", "/kv/acme/y"), ("GET", "/stats")]
    answers = [call(service, *request) for request in requests]
    seen = [(r.status, r.reason, r.getheader("Content-Type"), r.getheader("Content-Length"), body)
            for r, body in answers]
    scripted_json = '{"ünï": [1, null]}'.encode()
    stats = answers[-1][1]
    assert seen == [
        (404, "Not Found", "text/plain; charset=utf-8", "13", b"key not found"),
        (503, "Whatever", "text/plain", "4", b"busy"),
        (503, "Whatever", "text/plain", "4", b"busy"),
        (200, "OK", "application/json", str(len(scripted_json)), scripted_json),
        (200, "OK", "application/json", None, b"no length"),
        (200, "OK", "application/json", str(len(stats)), stats),
    ]
    assert json.loads(stats)["account_id"] == "acc_1"
    assert answers[3][0].getheader("X-Extra") == "yes" and answers[4][0].getheader("Connection") == "close"
    assert [r.path for r in service.requests] == [path for _, path in requests]
    assert service.pending_scripts == []


@pytest.fixture(params=["http", "https"])
def either_service(request):
    name = "tls_service" if request.param == "https" else "service"
    return request.getfixturevalue(name)


@pytest.mark.parametrize(
    "script, failure",
    [
        ({"drop": "before-head"}, http.client.RemoteDisconnected),
        ({"drop": "mid-body", "body": b"0123456789"}, http.client.IncompleteRead),
        ({"drop": "mid-body"}, http.client.IncompleteRead),
        ({"delay": 3600}, TimeoutError),
    ],
)
def test_broken_answers_fail_the_client_but_are_recorded(either_service, tls_material, script, failure):
    either_service.script(path="/stats", **script)
    conn = connect(either_service, timeout=0.5, context=ssl.create_default_context(cafile=tls_material.ca))
    with pytest.raises(failure):
        send(conn, "GET", "/stats", headers=[("authorization", OWNER)])
    conn.close()
    assert either_service.last.path == "/stats"


@pytest.fixture(scope="module")
def certificates(tmp_path_factory):
    directory = tmp_path_factory.mktemp("certs")
    ca = make_ca(directory / "ca")
    return ca, {
        "trusted": make_server_cert(ca, directory, name="trusted"),
        "other CA": make_server_cert(make_ca(directory / "other"), directory, name="other"),
        "expired": make_server_cert(ca, directory, expired=True, name="expired"),
        "wrong host": make_server_cert(ca, directory, hosts=("example.invalid",), name="wrong"),
    }


@pytest.mark.parametrize(
    "kind, refusal",
    [
        ("trusted", None),
        ("other CA", "unable to get local issuer certificate"),
        ("expired", "certificate has expired"),
        ("wrong host", "IP address mismatch"),
    ],
)
def test_tls_is_trusted_only_with_the_right_ca_name_and_dates(certificates, kind, refusal):
    ca, made = certificates
    context = ssl.create_default_context(cafile=ca.cert)
    with FakeService(tls=made[kind]) as service:
        service.add_account("ok_test_1", "acc_1", "acme")
        assert service.url.startswith("https://127.0.0.1:")
        conn = connect(service, context=context)
        if refusal is None:
            response, _ = send(conn, "GET", "/stats", headers=[("authorization", OWNER)])
            assert response.status == 200
        else:
            with pytest.raises(ssl.SSLCertVerificationError, match=refusal):
                send(conn, "GET", "/stats")
            assert service.requests == []
        conn.close()
    assert not service.errors


def whoami(service, credential):
    response, answer = call(service, "GET", "/auth/whoami", auth=f"Bearer {credential}")
    assert response.status == 200, answer
    return json.loads(answer)


@pytest.mark.parametrize(
    "profiles",
    [
        None,  # an address never configured gets one new account
        [{"account_id": "acc_7", "slug": "team", "owner_key": "ok_team", "role": "member"},
         {"account_id": "acc_1", "slug": "acme", "owner_key": "ok_test_1"}],
        [],
    ],
)
def test_a_sign_in_link_is_redeemed_once_for_the_profiles_of_its_address(service, profiles):
    email = "Acme@example.com"
    if profiles is not None:
        service.set_profiles(email, profiles)
    service.usage_agreement = "Be nice."
    for _ in range(2):
        response, answer = call(service, "POST", "/auth/request-link", {"email": email}, auth=None)
        assert (response.status, json.loads(answer)) == (200, {"ok": True, "usage_agreement": "Be nice."})
    assert [to for to, _ in service.outbox] == [email, email]
    assert service.last_link(email) == service.outbox[-1][1] != service.outbox[0][1]
    assert re.fullmatch(r"https://tolvex\.example/auth/verify\?token=[A-Za-z0-9_-]{20,}", service.last_link())

    answers = []
    for token in (service.last_token(email), service.outbox[0][1].split("token=")[1], service.last_token()):
        response, answer = call(service, "POST", "/auth/verify", {"token": token}, auth=None)
        answers.append((response.status, json.loads(answer) if response.status == 200 else answer.decode()))
    first, second, again = answers
    assert first == second and again == (401, "invalid or expired token")
    got = first[1]["profiles"]
    if profiles is None:
        [profile] = got
        assert profile["slug"] == "acme-2" and profile["account_id"] != "acc_1"  # the fixture's is taken
        assert re.fullmatch(r"ok_\w+", profile["owner_key"])
    else:
        assert got == profiles
    for profile in got:
        assert whoami(service, profile["owner_key"]) == {
            "account_id": profile["account_id"], "credential_type": "owner_key",
            "role": profile.get("role", "admin"), "slug": profile["slug"]}


def start_device(service):
    response, answer = call(service, "POST", "/auth/device/code", auth=None)
    assert response.status == 200, answer
    return json.loads(answer)


def poll(service, device_code):
    """The approved answer as a dict, or the refusal's text."""
    response, answer = call(service, "POST", "/auth/device/token", {"device_code": device_code}, auth=None)
    if response.status == 200:
        return json.loads(answer)
    assert (response.status, response.getheader("Content-Type")) == (400, "text/plain; charset=utf-8")
    return answer.decode()


@pytest.mark.parametrize(
    "defaults, steer, expected",
    [
        ({}, None, ["authorization_pending", "approved", "expired_token"]),
        ({"approve_on_poll": None, "answers": ["slow_down", "authorization_pending", "approve"]}, None,
         ["slow_down", "authorization_pending", "approved"]),
        ({"answers": ["slow_down", "slow_down"], "approve_on_poll": 4}, None,
         ["slow_down", "slow_down", "authorization_pending", "approved"]),
        ({"answers": ["slow_down"]}, "deny", ["slow_down", "access_denied", "access_denied"]),
        ({}, "expire", ["expired_token"]),
        ({"expires_in": 0}, None, ["expired_token"]),
        ({"approve_on_poll": None}, None, ["authorization_pending"] * 3),
    ],
)
def test_device_codes_answer_polls_as_steered(service, defaults, steer, expected):
    service.device_defaults.update(defaults)
    issued = start_device(service)
    assert re.fullmatch(r"[A-Z]{4}-[A-Z]{4}", issued["user_code"])
    assert issued == {
        "device_code": issued["device_code"], "user_code": issued["user_code"],
        "verification_uri": "https://tolvex.example/device",
        "verification_uri_complete": "https://tolvex.example/device?user_code=" + issued["user_code"],
        "expires_in": defaults.get("expires_in", 600), "interval": 1,
    }
    if steer:
        getattr(service, steer)(issued["user_code"])
    seen = []
    for _ in expected:
        answer = poll(service, issued["device_code"])
        if isinstance(answer, dict):
            assert answer["credential_type"] == "owner_key" and answer["label"] == "tolvex device sign-in"
            assert whoami(service, answer["credential"]) == {
                "account_id": answer["account_id"], "credential_type": "owner_key", "role": "admin",
                "slug": answer["slug"]}
            answer = "approved"
        seen.append(answer)
    assert seen == expected
    polls = service.device_grant(issued["device_code"]).polls
    assert len(polls) == len(expected) and polls == sorted(polls)


def test_an_approval_hands_out_a_working_credential_once(service):
    service.device_defaults.update(verification_uri_complete="", interval=5)
    first, latest = start_device(service), start_device(service)
    assert (latest["verification_uri_complete"], latest["interval"]) == ("", 5)
    assert latest["user_code"] != first["user_code"] and service.device_grant() is service.device_grant(
        latest["user_code"])
    assert poll(service, first["device_code"]) == "authorization_pending"
    result = service.approve(first["user_code"], credential_type="access_key", label="ci",
                             account=service.accounts["ok_test_1"])
    assert re.fullmatch(r"tvak_\w+", result["credential"])
    assert result == {"credential": result["credential"], "credential_type": "access_key", "account_id": "acc_1",
                      "slug": "acme", "label": "ci"}
    assert whoami(service, result["credential"]) == {
        "account_id": "acc_1", "credential_type": "access_key", "role": "member", "slug": "acme"}
    response, _ = call(service, "GET", "/admin/roles", auth=f"Bearer {result['credential']}")
    assert response.status == 403
    assert [poll(service, first["device_code"]) for _ in range(2)] == [result, "expired_token"]
    assert poll(service, latest["device_code"]) == "authorization_pending"


# The page where a person approves a device code: a form, and the one-click link.

FORM = "application/x-www-form-urlencoded"
HTML, TEXT = "text/html; charset=utf-8", "text/plain; charset=utf-8"


def send_form(service, body: str, content_type=FORM):
    """POSTs `body` to the approval page as a browser sends its form: the status, the type and the text."""
    conn = connect(service)
    try:
        response, answer = send(conn, "POST", "/device", body.encode(),
                                [("Host", "127.0.0.1"), ("Content-Type", content_type)])
    finally:
        conn.close()
    return response.status, response.getheader("Content-Type"), answer.decode()


def pending_code(service):
    service.device_defaults.update(approve_on_poll=None)
    return start_device(service)


STEERS = {
    "approved": lambda service, code: service.approve(code),
    "denied": lambda service, code: service.deny(code),
    "expired": lambda service, code: service.expire(code),
    "timed out": lambda service, code: setattr(service.device_grant(code), "issued_at", time.monotonic() - 601),
}


@pytest.mark.parametrize(
    "steer, body, content_type, status, says, state",
    [
        (None, "user_code={code}", FORM, 200, "approved {code}: tolvex takes the credential at its next poll",
         "approved"),
        (None, "user_code=+{loose}%0A", FORM + "; charset=UTF-8", 200, "approved {code}", "approved"),
        (None, "user_code=ZZZZ-ZZZ", FORM, 404, "no device code ZZZZ-ZZZ is waiting", "pending"),
        (None, "user_code=+-+", FORM, 400, "enter the code that tolvex shows", "pending"),
        (None, "user_code={code}&user_code={code}", FORM, 400, "send one user_code field", "pending"),
        (None, "code={code}", FORM, 400, "send one user_code field", "pending"),
        (None, "user_code={code}&pad=" + "a" * 1024, FORM, 413, "the form sent is over 1024 bytes", "pending"),
        (None, "user_code={code}", "application/json", 415, f"send the form as {FORM}", "pending"),
        (None, "user_code={code}", "multipart/form-data; boundary=x", 415, f"send the form as {FORM}", "pending"),
        ("approved", "user_code={code}", FORM, 409, "{code} is approved already", "approved"),
        ("denied", "user_code={code}", FORM, 409, "{code} was denied", "denied"),
        ("expired", "user_code={code}", FORM, 410,
         "{code} has expired: run `tolvex auth device-login` again for a new code", "expired"),
        ("timed out", "user_code={code}", FORM, 410, "{code} has expired", "expired"),
    ],
)
def test_the_approval_form_approves_only_a_pending_code(service, steer, body, content_type, status, says, state):
    issued = pending_code(service)
    code = issued["user_code"]
    if steer:
        STEERS[steer](service, code)
    loose = code.lower().replace("-", "+")  # " bcdf ghjk": as a person may type it
    got = send_form(service, body.format(code=code, loose=loose), content_type)
    assert got[:2] == (status, HTML), got
    assert f"<p>{html.escape(says.format(code=code))}" in got[2]
    # A failure shows the form again, to try once more.
    assert ('name="user_code"' in got[2]) == (status != 200)
    assert service.device_grant(code).state == state
    if status == 200:
        assert poll(service, issued["device_code"])["credential"].startswith("ok_")


@pytest.mark.parametrize(
    "query, status, content_type, says",
    [
        ("", 200, HTML, '<form method="post" action="/device">'),
        ("?user_code={code}", 200, TEXT, "approved {code}: tolvex takes the credential at its next poll\n"),
        ("?user_code={code}&user_code=ZZZZ-ZZZZ", 400, TEXT, "give one user_code\n"),
        ("?user_code=", 400, TEXT, "enter the code that tolvex shows\n"),
        ("?user_code=ZZZZ", 404, TEXT, "no device code ZZZZ is waiting: check the code that tolvex shows\n"),
    ],
)
def test_the_approval_page_shows_the_form_or_follows_the_one_click_link(service, query, status, content_type, says):
    code = pending_code(service)["user_code"]
    response, answer = call(service, "GET", "/device" + query.format(code=code), auth=None)
    assert (response.status, response.getheader("Content-Type")) == (status, content_type), answer
    assert says.format(code=code) in answer.decode()
    assert service.device_grant(code).state == ("approved" if status == 200 and query else "pending")


def test_the_approval_page_shows_a_typed_code_escaped_and_cut_short(service):
    pending_code(service)
    typed = "<b>\"x'&\x1b[31m" + "Q" * 100
    status, _, page = send_form(service, urllib.parse.urlencode({"user_code": typed}))
    shown = "&lt;b&gt;&quot;x&#x27;&amp;\N{REPLACEMENT CHARACTER}[31m" + "Q" * 52 + "…"
    assert status == 404
    assert f"<p>no device code {shown} is waiting" in page and f'value="{shown}"' in page
    assert "<b>" not in page and "\x1b" not in page
    # The one-click link answers text, which curl prints to a terminal as it is.
    response, answer = call(service, "GET", "/device?user_code=%1B%5D0%3Bx%07", auth=None)
    assert (response.status, answer.decode()) == (
        404, "no device code \N{REPLACEMENT CHARACTER}]0;x\N{REPLACEMENT CHARACTER} is waiting: "
             "check the code that tolvex shows\n")
