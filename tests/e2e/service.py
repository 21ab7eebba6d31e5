"""A local stand-in for the tolvex service.

It listens on 127.0.0.1 only, records every request exactly as it arrived, and answers either
from a per-test script (status, body, delay, dropped connection) or from a small in-memory model
of the service: sign-in by e-mailed link and by device code, accounts, key/value store, queues,
stats, administration and the stateless tools.
TLS material for the HTTPS variant is made at test time with the `openssl` command.
"""

from __future__ import annotations

import base64
import binascii
import collections
import dataclasses
import datetime
import hashlib
import http
import ipaddress
import itertools
import json
import pathlib
import re
import secrets
import shutil
import socket
import socketserver
import ssl
import subprocess
import threading
import time
import traceback
import urllib.parse
from http.server import ThreadingHTTPServer
from typing import Any, Callable, Iterable, Optional, Union

__all__ = [
    "Account",
    "Answer",
    "CertAuthority",
    "DeviceGrant",
    "FakeService",
    "Request",
    "Script",
    "TlsFiles",
    "hashed_ca_dir",
    "json_answer",
    "make_ca",
    "make_server_cert",
    "text_answer",
]

DROPS = ("before-head", "mid-body")
MAX_LINE = 65536


# ---------------------------------------------------------------------------------------------
# What was received and what is sent back


@dataclasses.dataclass
class Request:
    """One request as it arrived: header names keep their case, values lose only leading blanks.

    Header lines are decoded as Latin-1, so `value.encode("latin-1")` gives back the bytes sent.
    """

    method: str
    path: str
    version: str
    headers: list[tuple[str, str]]
    body: bytes
    connection: int
    raw_head: bytes = dataclasses.field(repr=False, default=b"")

    def header(self, name: str) -> Optional[str]:
        """The first value of the header `name` (any case), or None."""
        values = self.headers_named(name)
        return values[0] if values else None

    def headers_named(self, name: str) -> list[str]:
        """Every value of the header `name` (any case), in received order."""
        wanted = name.lower()
        return [value for key, value in self.headers if key.lower() == wanted]

    def json(self) -> Any:
        return json.loads(self.body)


HeaderList = Union[dict, Iterable[tuple[str, Optional[str]]]]


@dataclasses.dataclass
class Answer:
    """A response to send. A header given with the value None is left out of the response."""

    status: int = 200
    body: bytes = b""
    content_type: Optional[str] = "application/json"
    headers: list[tuple[str, Optional[str]]] = dataclasses.field(default_factory=list)
    reason: Optional[str] = None
    delay: float = 0.0
    drop: Optional[str] = None
    # Bytes written as they are in place of a composed answer; the connection then closes.
    raw: Optional[bytes] = None
    # After `raw`, this block again and again, `pace` seconds apart, until the peer leaves.
    endless: Optional[bytes] = None
    pace: float = 0.0


def encode_body(body: Any) -> bytes:
    """Bytes stay, text is UTF-8, anything else becomes its JSON text."""
    if isinstance(body, (bytes, bytearray)):
        return bytes(body)
    if isinstance(body, str):
        return body.encode("utf-8")
    return json.dumps(body, ensure_ascii=False).encode("utf-8")


def json_answer(value: Any, status: int = 200) -> Answer:
    return Answer(status, encode_body(value))


def text_answer(text: str, status: int) -> Answer:
    return Answer(status, text.encode("utf-8"), "text/plain; charset=utf-8")


@dataclasses.dataclass
class Script:
    """A canned answer for the next `times` requests matching method and raw path (None: any)."""

    answer: Answer
    method: Optional[str] = None
    path: Optional[str] = None
    times: Optional[int] = 1

    def matches(self, request: Request) -> bool:
        return (self.method is None or self.method == request.method) and (
            self.path is None or self.path == request.path
        )


class Refusal(Exception):
    """Raised by a route to answer with a plain-text error."""

    def __init__(self, status: int, text: str):
        super().__init__(text)
        self.status = status
        self.text = text


# ---------------------------------------------------------------------------------------------
# The in-memory model of the service


@dataclasses.dataclass(frozen=True)
class Route:
    method: str
    segments: tuple[str, ...]
    handler: Callable[..., Answer]
    access: str  # "open", "account" or "admin"

    def match(self, method: str, segments: list[str]) -> Optional[dict[str, str]]:
        """The percent-decoded placeholder values when the request fits this route, else None."""
        if method != self.method or len(segments) != len(self.segments):
            return None
        params = {}
        for pattern, segment in zip(self.segments, segments):
            if pattern.startswith("{") and pattern.endswith("}"):
                params[pattern[1:-1]] = urllib.parse.unquote(segment)
            elif pattern != segment:
                return None
        return params


ROUTES: list[Route] = []


def route(method: str, pattern: str, access: str = "account"):
    """Adds a handler to the route table; `pattern` is a path with {name} placeholders."""

    def register(handler):
        ROUTES.append(Route(method, tuple(pattern.split("/")), handler, access))
        return handler

    return register


@dataclasses.dataclass
class Account:
    owner_key: str  # the credential, an owner key or an access key
    account_id: str
    slug: str
    role: str = "admin"
    credential_type: str = "owner_key"


SIGN_IN_URL = "https://tolvex.example/auth/verify"
USAGE_AGREEMENT = "By signing in you agree to the tolvex terms of use."
USER_CODE_LETTERS = "BCDFGHJKLMNPQRSTVWXZ"  # no vowels, so no words; no look-alike digits

# What each new device code starts from; FakeService.device_defaults is a copy that tests change.
DEVICE_DEFAULTS = {
    "interval": 1,
    "expires_in": 600,  # after this many seconds a pending code answers expired_token
    "verification_uri": "https://tolvex.example/device",
    "verification_uri_complete": None,  # None: verification_uri + "?user_code=" + the user code
    "approve_on_poll": 2,  # the poll (counting every poll) that approves by itself; None: never
    "answers": [],  # poll answers to give first, in order (see DeviceGrant.answers)
    # What an approval hands out:
    "credential_type": "owner_key",
    "label": "tolvex device sign-in",
    "account": None,  # the Account the credential belongs to; None: a new account
    "credential": None,  # None: a fresh "ok_…" owner key, or "tvak_…" for an access_key
    "role": None,  # None: admin for an owner key, member for any other credential type
}
APPROVAL_SETTINGS = ("credential_type", "label", "account", "credential", "role")
POLL_REFUSALS = {"pending": "authorization_pending", "denied": "access_denied", "expired": "expired_token"}


@dataclasses.dataclass
class DeviceGrant:
    """One device code that the service issued, and what happened to it."""

    device_code: str
    user_code: str
    settings: dict  # a copy of device_defaults when the code was issued, without "answers"
    issued_at: float  # time.monotonic()
    # Taken one per poll before anything else: "approve", or a text answered with status 400
    # ("authorization_pending", "slow_down", "access_denied", "expired_token" or any other),
    # or an Answer sent as it is.
    answers: collections.deque = dataclasses.field(default_factory=collections.deque)
    polls: list[float] = dataclasses.field(default_factory=list)  # time.monotonic() of each poll
    state: str = "pending"  # "pending", "approved", "denied", "expired"; "used" once handed out
    result: Optional[dict] = None  # the approved answer, once approved


STRING, OPTIONAL_STRING, STRINGS, OPTIONAL_STRINGS, ANY = "str", "str?", "strs", "strs?", "any"


def json_object(request: Request) -> dict:
    try:
        value = json.loads(request.body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise Refusal(400, "invalid JSON body") from None
    if not isinstance(value, dict):
        raise Refusal(400, "invalid JSON body")
    return value


def fields(request: Request, kinds: dict[str, str]) -> dict:
    """The JSON object body, which must have exactly the members of `kinds`, of those kinds."""
    body = json_object(request)
    for name in body:
        if name not in kinds:
            raise Refusal(400, f"unexpected field: {name}")
    for name, kind in kinds.items():
        if name not in body:
            raise Refusal(400, f"missing field: {name}")
        value = body[name]
        if value is None and kind.endswith("?") or kind == ANY:
            continue
        if kind.startswith(STRINGS):
            fits = isinstance(value, list) and all(isinstance(item, str) for item in value)
        else:
            fits = isinstance(value, str)
        if not fits:
            raise Refusal(400, f"invalid field: {name}")
    return body


class ServiceModel:
    """The service's default behaviour; its state is plain data that tests may seed and inspect."""

    def __init__(self):
        self.lock = threading.RLock()
        self.accounts: dict[str, Account] = {}  # by owner_key
        self.credits: dict[str, Optional[int]] = {}  # by account_id; 0 when absent
        self.kv: dict[str, dict[str, Any]] = collections.defaultdict(dict)  # slug -> key -> value
        self.queues: dict[str, dict[str, collections.deque]] = collections.defaultdict(
            lambda: collections.defaultdict(collections.deque)
        )  # slug -> name -> values
        self.roles: dict[str, dict] = {}  # by id, in creation order
        self.access_keys: dict[str, dict] = {}  # by id; each holds its secret under "access_key"
        self.invites: list[str] = []
        self.pair_codes: list[tuple[str, str]] = []  # (account_id, code)
        self.usage_agreement = USAGE_AGREEMENT
        self.outbox: list[tuple[str, str]] = []  # (email, sign-in link), in sending order
        self.link_tokens: dict[str, str] = {}  # unredeemed sign-in token -> email
        self.profiles_by_email: dict[str, list[dict]] = {}
        self.device_defaults: dict = dict(DEVICE_DEFAULTS, answers=[])
        self.device_grants: dict[str, DeviceGrant] = {}  # by device_code, in issuing order
        self.errors: list[str] = []  # tracebacks of the model's own failures (answered 500)
        self._role_ids = itertools.count(1)
        self._key_ids = itertools.count(1)
        self._pair_codes = itertools.count(123456)

    def add_account(self, owner_key: str, account_id: str, slug: str, role: str = "admin") -> Account:
        account = Account(owner_key, account_id, slug, role)
        with self.lock:
            self.accounts[owner_key] = account
        return account

    def _new_identity(self, hint: str) -> tuple[str, str]:
        """A fresh account id, and a slug made of `hint` that no account uses yet."""
        base = re.sub(r"[^a-z0-9]+", "-", hint.lower()).strip("-") or "user"
        taken = {account.slug for account in self.accounts.values()}
        taken |= {profile.get("slug") for profiles in self.profiles_by_email.values() for profile in profiles}
        slug = base
        for number in itertools.count(2):
            if slug not in taken:
                break
            slug = f"{base}-{number}"
        return f"acc_{secrets.token_hex(4)}", slug

    def answer_by_default(self, request: Request) -> Answer:
        segments = request.path.split("/")
        for candidate in ROUTES:
            params = candidate.match(request.method, segments)
            if params is None:
                continue
            try:
                with self.lock:
                    account = self._check_access(request, candidate.access)
                    return candidate.handler(self, request, account, **params)
            except Refusal as refusal:
                return text_answer(refusal.text, refusal.status)
            except Exception:
                self.errors.append(traceback.format_exc())
                return text_answer("fake service failure:\n" + self.errors[-1], 500)
        return text_answer("no such endpoint", 404)

    def _check_access(self, request: Request, access: str) -> Optional[Account]:
        if access == "open":
            return None
        values = request.headers_named("authorization")
        account = None
        if len(values) == 1 and values[0].startswith("Bearer "):
            account = self.accounts.get(values[0][len("Bearer ") :])
        if account is None:
            raise Refusal(401, "invalid or missing credential")
        if access == "admin" and account.role != "admin":
            raise Refusal(403, "admin owner_key required")
        return account

    @staticmethod
    def _own_slug(account: Account, slug: str) -> None:
        if slug != account.slug:
            raise Refusal(403, "forbidden")

    # Sign-in by e-mailed link.

    def set_profiles(self, email: str, profiles: list[dict]) -> None:
        """What redeeming a link sent to `email` gives: `profiles` in order, answered as given.

        Each profile with string account_id, slug and owner_key becomes a working account, with the
        role of its "role" member (admin when absent). An empty list is allowed.
        """
        with self.lock:
            self.profiles_by_email[email] = [dict(profile) for profile in profiles]
            for profile in profiles:
                if all(isinstance(profile.get(name), str) for name in ("owner_key", "account_id", "slug")):
                    self.add_account(profile["owner_key"], profile["account_id"], profile["slug"],
                                     profile.get("role", "admin"))

    def last_link(self, email: Optional[str] = None) -> str:
        """The sign-in link sent last (to `email`, when given)."""
        with self.lock:
            links = [link for to, link in self.outbox if email is None or to == email]
        if not links:
            raise AssertionError(f"no sign-in link was sent{f' to {email}' if email is not None else ''}")
        return links[-1]

    def last_token(self, email: Optional[str] = None) -> str:
        """The token of the sign-in link sent last (to `email`, when given)."""
        return self.last_link(email).split("?token=", 1)[1]

    @route("POST", "/auth/request-link", access="open")
    def request_link(self, request, account):
        email = fields(request, {"email": STRING})["email"]
        if "@" not in email:
            raise Refusal(400, "invalid email")
        token = secrets.token_urlsafe(24)  # letters, digits, "-" and "_" only
        self.link_tokens[token] = email
        self.outbox.append((email, f"{SIGN_IN_URL}?token={token}"))
        return json_answer({"ok": True, "usage_agreement": self.usage_agreement})

    @route("POST", "/auth/verify", access="open")
    def verify(self, request, account):
        email = self.link_tokens.pop(fields(request, {"token": STRING})["token"], None)
        if email is None:
            raise Refusal(401, "invalid or expired token")
        if email not in self.profiles_by_email:  # a new address: one new account, the same next time
            account_id, slug = self._new_identity(email.split("@")[0])
            self.set_profiles(email, [{"account_id": account_id, "slug": slug,
                                       "owner_key": f"ok_{secrets.token_hex(16)}"}])
        return json_answer({"profiles": self.profiles_by_email[email]})

    @route("GET", "/auth/whoami")
    def whoami(self, request, account):
        return json_answer({"account_id": account.account_id, "credential_type": account.credential_type,
                            "role": account.role, "slug": account.slug})

    # Sign-in by device code. An unknown device code answers expired_token, as a code that the
    # service has already forgotten would.

    def device_grant(self, code: Optional[str] = None) -> DeviceGrant:
        """The device code issued with this user code or device code; None: the latest one."""
        with self.lock:
            grants = list(self.device_grants.values())
        if code is None and grants:
            return grants[-1]
        for grant in grants:
            if code in (grant.device_code, grant.user_code):
                return grant
        raise AssertionError(f"no such device code: {code}" if code is not None else "no device code was issued")

    def approve(self, code: Optional[str] = None, *, credential_type: Optional[str] = None,
                label: Optional[str] = None, account: Optional[Account] = None,
                credential: Optional[str] = None, role: Optional[str] = None) -> dict:
        """Approves a device code (see device_grant); the values given replace its settings.

        The credential works at once; the next poll, after any queued answers, hands it out.
        Returns the answer that poll will carry.
        """
        changes = dict(credential_type=credential_type, label=label, account=account,
                       credential=credential, role=role)
        with self.lock:
            grant = self.device_grant(code)
            grant.settings.update({name: value for name, value in changes.items() if value is not None})
            self._approve(grant)
            return grant.result

    def deny(self, code: Optional[str] = None) -> None:
        """Polls of the device code (see device_grant) answer access_denied from now on."""
        with self.lock:
            self.device_grant(code).state = "denied"

    def expire(self, code: Optional[str] = None) -> None:
        """Polls of the device code (see device_grant) answer expired_token from now on."""
        with self.lock:
            self.device_grant(code).state = "expired"

    def _approve(self, grant: DeviceGrant) -> None:
        settings = grant.settings
        kind = settings["credential_type"]
        credential = settings["credential"] or ("tvak_" if kind == "access_key" else "ok_") + secrets.token_hex(16)
        owner = settings["account"]
        account_id, slug = (owner.account_id, owner.slug) if owner is not None else self._new_identity("device")
        role = settings["role"] or ("admin" if kind == "owner_key" else "member")
        self.accounts[credential] = Account(credential, account_id, slug, role, kind)
        grant.result = {"credential": credential, "credential_type": kind, "account_id": account_id,
                        "slug": slug, "label": settings["label"]}
        grant.state = "approved"

    @route("POST", "/auth/device/code", access="open")
    def device_code(self, request, account):
        settings = dict(self.device_defaults)
        answers = collections.deque(settings.pop("answers"))
        used = {grant.user_code for grant in self.device_grants.values()}
        while True:
            letters = "".join(secrets.choice(USER_CODE_LETTERS) for _ in range(8))
            user_code = f"{letters[:4]}-{letters[4:]}"
            if user_code not in used:
                break
        grant = DeviceGrant(secrets.token_urlsafe(32), user_code, settings, time.monotonic(), answers)
        self.device_grants[grant.device_code] = grant
        complete = settings["verification_uri_complete"]
        if complete is None:
            complete = f"{settings['verification_uri']}?user_code={user_code}"
        return json_answer(
            {
                "device_code": grant.device_code,
                "user_code": user_code,
                "verification_uri": settings["verification_uri"],
                "verification_uri_complete": complete,
                "expires_in": settings["expires_in"],
                "interval": settings["interval"],
            }
        )

    @route("POST", "/auth/device/token", access="open")
    def device_token(self, request, account):
        grant = self.device_grants.get(fields(request, {"device_code": STRING})["device_code"])
        if grant is None:
            raise Refusal(400, "expired_token")
        grant.polls.append(time.monotonic())
        if grant.answers:
            queued = grant.answers.popleft()
            if isinstance(queued, Answer):
                return queued
            if queued != "approve":
                raise Refusal(400, queued)
            self._approve(grant)
        elif grant.state == "pending":
            approve_on = grant.settings["approve_on_poll"]
            if grant.polls[-1] >= grant.issued_at + grant.settings["expires_in"]:
                grant.state = "expired"
            elif approve_on is not None and len(grant.polls) >= approve_on:
                self._approve(grant)
        if grant.state == "approved":
            grant.state = "used"  # a device code gives its credential once
            return json_answer(grant.result)
        raise Refusal(400, POLL_REFUSALS.get(grant.state, "expired_token"))

    # Key/value store, queues and stats.

    @route("GET", "/kv/{slug}/{key}")
    def kv_get(self, request, account, slug, key):
        self._own_slug(account, slug)
        store = self.kv.get(slug, {})
        if key not in store:
            raise Refusal(404, "key not found")
        return json_answer({"key": key, "value": store[key]})

    @route("PUT", "/kv/{slug}/{key}")
    def kv_put(self, request, account, slug, key):
        self._own_slug(account, slug)
        self.kv[slug][key] = fields(request, {"value": ANY})["value"]
        return json_answer({"key": key, "ok": True})

    @route("POST", "/queue/{slug}/push/{name}")
    def queue_push(self, request, account, slug, name):
        self._own_slug(account, slug)
        queue = self.queues[slug][name]
        queue.append(fields(request, {"value": ANY})["value"])
        return json_answer({"depth": len(queue), "ok": True})

    @route("POST", "/queue/{slug}/pop/{name}")
    def queue_pop(self, request, account, slug, name):
        self._own_slug(account, slug)
        queue = self.queues.get(slug, {}).get(name)
        if not queue:
            return json_answer({"empty": True, "value": None})
        return json_answer({"empty": False, "value": queue.popleft()})

    @route("GET", "/stats")
    def stats(self, request, account):
        queues = self.queues.get(account.slug, {})
        return json_answer(
            {
                "account_id": account.account_id,
                "kv_count": len(self.kv.get(account.slug, {})),
                "queue_depth": sum(len(queue) for queue in queues.values()),
                "credits_balance": self.credits.get(account.account_id, 0),
            }
        )

    # Administration.

    @route("GET", "/admin/roles", access="admin")
    def roles_list(self, request, account):
        return json_answer(list(self.roles.values()))

    @route("POST", "/admin/roles", access="admin")
    def roles_create(self, request, account):
        body = fields(request, {"name": STRING, "scope_expressions": STRINGS})
        role = {"id": f"role_{next(self._role_ids)}", **body}
        self.roles[role["id"]] = role
        return json_answer(role, 201)

    @route("PUT", "/admin/roles/{id}", access="admin")
    def roles_update(self, request, account, id):
        body = fields(request, {"name": OPTIONAL_STRING, "scope_expressions": OPTIONAL_STRINGS})
        role = self._role(id)
        role.update({name: value for name, value in body.items() if value is not None})
        return json_answer(role)

    @route("DELETE", "/admin/roles/{id}", access="admin")
    def roles_delete(self, request, account, id):
        self._role(id)
        del self.roles[id]
        return Answer(204, content_type=None)

    def _role(self, id: str) -> dict:
        if id not in self.roles:
            raise Refusal(404, "role not found")
        return self.roles[id]

    @staticmethod
    def _public_key(record: dict) -> dict:
        return {name: value for name, value in record.items() if name != "access_key"}

    @route("GET", "/admin/access-keys", access="admin")
    def access_keys_list(self, request, account):
        return json_answer([self._public_key(record) for record in self.access_keys.values()])

    @route("POST", "/admin/access-keys", access="admin")
    def access_keys_create(self, request, account):
        body = fields(
            request,
            {"expiry": OPTIONAL_STRING, "label": STRING, "mailbox_label": STRING, "role_ids": STRINGS},
        )
        id = f"ak_{next(self._key_ids)}"
        secret = "tvak_" + hashlib.sha256(id.encode()).hexdigest()[:32]
        record = {"id": id, **body, "revoked": False, "access_key": secret}
        self.access_keys[id] = record
        return json_answer(record, 201)

    @route("PUT", "/admin/access-keys/{id}", access="admin")
    def access_keys_update(self, request, account, id):
        body = fields(
            request, {"expiry": OPTIONAL_STRING, "mailbox_label": OPTIONAL_STRING, "role_ids": OPTIONAL_STRINGS}
        )
        record = self._access_key(id)
        record.update({name: value for name, value in body.items() if value is not None})
        return json_answer(self._public_key(record))

    @route("POST", "/admin/access-keys/{id}/revoke", access="admin")
    def access_keys_revoke(self, request, account, id):
        self._access_key(id)["revoked"] = True
        return json_answer({"id": id, "revoked": True})

    def _access_key(self, id: str) -> dict:
        if id not in self.access_keys:
            raise Refusal(404, "access key not found")
        return self.access_keys[id]

    @route("POST", "/auth/invite", access="admin")
    def invite(self, request, account):
        email = fields(request, {"email": STRING})["email"]
        if "@" not in email:
            raise Refusal(400, "invalid email")
        self.invites.append(email)
        return json_answer({"invited": email, "ok": True})

    @route("POST", "/telegram/pair-code")
    def pair_code(self, request, account):
        code = f"{next(self._pair_codes) % 1000000:06d}"
        self.pair_codes.append((account.account_id, code))
        return json_answer({"code": code, "expires_in": 600})

    # Stateless tools: no credential is checked.

    HASHES = sorted(name for name in hashlib.algorithms_guaranteed if not name.startswith("shake"))

    @route("POST", "/tools/hash", access="open")
    def tool_hash(self, request, account):
        body = fields(request, {"algorithm": STRING, "input": STRING})
        algorithm = body["algorithm"]
        if algorithm not in self.HASHES:
            raise Refusal(400, f"unsupported algorithm: {algorithm}")
        digest = hashlib.new(algorithm, body["input"].encode("utf-8", "surrogatepass"))
        return json_answer({"algorithm": algorithm, "hex": digest.hexdigest()})

    @route("POST", "/tools/jwt-decode", access="open")
    def tool_jwt_decode(self, request, account):
        parts = fields(request, {"token": STRING})["token"].split(".")
        if len(parts) != 3:
            raise Refusal(400, "malformed token")
        return json_answer({"header": decode_jwt_part(parts[0]), "payload": decode_jwt_part(parts[1])})

    @route("POST", "/tools/cert-inspect", access="open")
    def tool_cert_inspect(self, request, account):
        pem = fields(request, {"pem": STRING})["pem"]
        return json_answer(inspect_certificate(pem.encode("utf-8", "surrogatepass")))

    @route("POST", "/tools/ip-cidr", access="open")
    def tool_ip_cidr(self, request, account):
        body = fields(request, {"cidr": STRING, "ip": OPTIONAL_STRING})
        try:
            network = ipaddress.ip_network(body["cidr"], strict=False)
        except ValueError:
            raise Refusal(400, "invalid CIDR") from None
        contains = None
        if body["ip"] is not None:
            try:
                contains = ipaddress.ip_address(body["ip"]) in network
            except ValueError:
                raise Refusal(400, "invalid IP") from None
        return json_answer(
            {
                "cidr": body["cidr"],
                "network": str(network.network_address),
                "broadcast": str(network.broadcast_address),
                "num_addresses": network.num_addresses,
                "contains": contains,
            }
        )


def decode_jwt_part(part: str) -> dict:
    """One base64url JSON object of a compact token; the signature is never checked."""
    if not re.fullmatch(r"[A-Za-z0-9_-]+", part):
        raise Refusal(400, "malformed token")
    try:
        value = json.loads(base64.urlsafe_b64decode(part + "=" * (-len(part) % 4)))
    except (binascii.Error, ValueError):
        raise Refusal(400, "malformed token") from None
    if not isinstance(value, dict):
        raise Refusal(400, "malformed token")
    return value


def inspect_certificate(pem: bytes) -> dict:
    command = ["openssl", "x509", "-noout", "-nameopt", "RFC2253"]
    command += ["-subject", "-issuer", "-startdate", "-enddate", "-serial"]
    proc = subprocess.run(command, input=pem, capture_output=True, timeout=30)
    if proc.returncode != 0:
        raise Refusal(400, "invalid certificate")
    found = dict(line.split("=", 1) for line in proc.stdout.decode().splitlines() if "=" in line)

    def iso(text: str) -> str:
        moment = datetime.datetime.strptime(" ".join(text.split()), "%b %d %H:%M:%S %Y GMT")
        return moment.strftime("%Y-%m-%dT%H:%M:%SZ")

    return {
        "subject": found["subject"],
        "issuer": found["issuer"],
        "not_before": iso(found["notBefore"]),
        "not_after": iso(found["notAfter"]),
        "serial": found["serial"],
    }


# ---------------------------------------------------------------------------------------------
# The HTTP/1.1 side


class _Connection(socketserver.StreamRequestHandler):
    """One client connection: any number of keep-alive exchanges, each recorded before answering."""

    def setup(self):
        self.files_open = False
        self.abrupt = False
        self.number = self.server._register(self.request)
        context = self.server.ssl_context
        if context is not None:
            raw = self.request
            try:
                raw.settimeout(30)
                self.request = context.wrap_socket(raw, server_side=True)
                self.request.settimeout(None)
            except OSError:  # includes every TLS failure: the client refused our certificate, say
                self.server._unregister(raw)
                return
            self.server._swap(raw, self.request)
        super().setup()
        self.files_open = True

    def handle(self):
        while self.files_open and not self.server.stopping.is_set():
            try:
                if not self.exchange():
                    return
            except (OSError, ValueError):  # the peer went away, or stop() closed the socket
                self.abrupt = True
                return

    def finish(self):
        if self.files_open:
            try:
                super().finish()
            except OSError:
                pass
        self.server._unregister(self.request)
        try:
            if isinstance(self.request, ssl.SSLSocket) and not self.abrupt:
                self.request.settimeout(2)
                self.request.unwrap()  # close_notify, so a body delimited by the close reads cleanly
        except (OSError, ValueError):
            pass
        try:
            self.request.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.request.close()

    def exchange(self) -> bool:
        """Reads one request and answers it; False when the connection is to be closed."""
        line = self.rfile.readline(MAX_LINE + 1)
        if not line:
            return False
        if line in (b"\r\n", b"\n"):
            return True
        head = [line]
        parts = line.decode("latin-1").rstrip("\r\n").split(" ")
        if len(parts) != 3 or len(line) > MAX_LINE:
            self.send(text_answer("bad request line", 400), close=True)
            return False
        method, target, version = parts
        headers = []
        while True:
            field_line = self.rfile.readline(MAX_LINE + 1)
            if not field_line:
                return False
            head.append(field_line)
            if field_line in (b"\r\n", b"\n"):
                break
            name, colon, value = field_line.decode("latin-1").rstrip("\r\n").partition(":")
            if not colon or len(head) > 500:
                self.send(text_answer("bad header line", 400), close=True)
                return False
            headers.append((name, value.lstrip(" \t")))
        request = Request(method, target, version, headers, b"", self.number, b"".join(head))
        if (request.header("expect") or "").lower() == "100-continue":
            self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
        if "chunked" in (request.header("transfer-encoding") or "").lower():
            request.body = self.read_chunked()
        else:
            try:
                length = int(request.header("content-length") or "0")
            except ValueError:
                self.send(text_answer("bad content-length", 400), close=True)
                return False
            request.body = self.rfile.read(length)
            if len(request.body) < length:
                return False
        self.server._record(request)
        tokens = {token.strip().lower() for token in ",".join(request.headers_named("connection")).split(",")}
        close = "close" in tokens or (version != "HTTP/1.1" and "keep-alive" not in tokens)
        answer = self.server._take_script(request) or self.server.answer_by_default(request)
        return self.send(answer, close, head_only=method == "HEAD")

    def read_chunked(self) -> bytes:
        body = b""
        while True:
            size = int(self.rfile.readline(MAX_LINE + 1).split(b";")[0].strip(), 16)
            if size == 0:
                while self.rfile.readline(MAX_LINE + 1) not in (b"\r\n", b"\n", b""):
                    pass
                return body
            body += self.rfile.read(size)
            self.rfile.readline(MAX_LINE + 1)

    def send(self, answer: Answer, close: bool, head_only: bool = False) -> bool:
        """Writes `answer`; False when the connection is to be closed."""
        if answer.delay and self.server.stopping.wait(answer.delay):
            return False
        if answer.drop == "before-head":
            self.abrupt = True
            return False
        if answer.raw is not None:
            self.abrupt = True
            self.wfile.write(answer.raw)
            self.wfile.flush()
            while answer.endless is not None and not self.server.stopping.is_set():
                self.wfile.write(answer.endless)
                self.wfile.flush()
                if answer.pace:
                    self.server.stopping.wait(answer.pace)
            return False
        status = answer.status
        bodiless = status < 200 or status in (204, 304)
        body = b"" if bodiless else answer.body
        fields_out = []
        if answer.content_type is not None:
            fields_out.append(("Content-Type", answer.content_type))
        if not bodiless:
            announced = max(len(body), 1) if answer.drop == "mid-body" else len(body)
            fields_out.append(("Content-Length", str(announced)))
        for name, value in answer.headers:
            fields_out = [pair for pair in fields_out if pair[0].lower() != name.lower()]
            if value is not None:
                fields_out.append((name, value))
        if not bodiless and not any(name.lower() == "content-length" for name, _ in fields_out):
            close = True  # the body ends where the connection does
        if close:
            fields_out.append(("Connection", "close"))
        reason = answer.reason if answer.reason is not None else reason_phrase(status)
        head = f"HTTP/1.1 {status} {reason}\r\n" + "".join(f"{n}: {v}\r\n" for n, v in fields_out) + "\r\n"
        if head_only:
            body = b""
        elif answer.drop == "mid-body":
            body = body[: len(body) // 2]
            self.abrupt = True
            close = True
        self.wfile.write(head.encode("utf-8") + body)
        return not close


def reason_phrase(status: int) -> str:
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return ""


@dataclasses.dataclass(frozen=True)
class TlsFiles:
    """A server certificate and key, and the CA certificate that a client must trust for them."""

    cert: pathlib.Path
    key: pathlib.Path
    ca: pathlib.Path


class FakeService(ServiceModel, ThreadingHTTPServer):
    """The fake service on 127.0.0.1 and a free port, over HTTPS when `tls` is given."""

    daemon_threads = True
    block_on_close = True
    request_queue_size = 64

    def __init__(self, tls: Optional[TlsFiles] = None):
        ServiceModel.__init__(self)
        self.tls = tls
        self.ssl_context = None
        if tls is not None:
            self.ssl_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.ssl_context.load_cert_chain(str(tls.cert), str(tls.key))
        self.stopping = threading.Event()
        self._io_lock = threading.Lock()
        self._requests: list[Request] = []
        self._scripts: list[Script] = []
        self._sockets: set = set()
        self._connection_numbers = itertools.count(1)
        self._thread: Optional[threading.Thread] = None
        self._stopped = False
        ThreadingHTTPServer.__init__(self, ("127.0.0.1", 0), _Connection)

    # Life cycle.

    @property
    def url(self) -> str:
        scheme = "https" if self.tls is not None else "http"
        return f"{scheme}://127.0.0.1:{self.server_address[1]}"

    def start(self) -> "FakeService":
        """Serves in a thread of its own; starting a started service changes nothing."""
        if self._thread is not None:
            return self
        self._thread = threading.Thread(
            target=self.serve_forever, kwargs={"poll_interval": 0.05}, name=f"fake service {self.url}", daemon=True
        )
        self._thread.start()
        return self

    def stop(self) -> None:
        """Stops accepting, ends pending delays, closes every open connection and waits for all threads."""
        if self._stopped:
            return
        self._stopped = True
        self.stopping.set()
        if self._thread is not None:
            self.shutdown()
            self._thread.join()
        with self._io_lock:
            for sock in list(self._sockets):
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        self.server_close()

    def __enter__(self) -> "FakeService":
        return self.start()

    def __exit__(self, *exc_info) -> None:
        self.stop()

    # What was received.

    @property
    def requests(self) -> list[Request]:
        """A snapshot of every request received so far, in arrival order."""
        with self._io_lock:
            return list(self._requests)

    @property
    def last(self) -> Request:
        with self._io_lock:
            if not self._requests:
                raise AssertionError("the fake service has received no request")
            return self._requests[-1]

    def clear(self) -> None:
        with self._io_lock:
            self._requests.clear()

    # Scripted answers.

    def script(
        self,
        status: int = 200,
        body: Any = b"",
        method: Optional[str] = None,
        path: Optional[str] = None,
        headers: Optional[HeaderList] = None,
        delay: float = 0.0,
        drop: Optional[str] = None,
        content_type: Optional[str] = "application/json",
        times: Optional[int] = 1,
        reason: Optional[str] = None,
        raw: Optional[bytes] = None,
        endless: Optional[bytes] = None,
        pace: float = 0.0,
    ) -> Script:
        """Queues an answer for the next `times` matching requests (None: every one from now on).

        `raw` bytes replace the composed answer, optionally followed by an `endless` body."""
        if drop is not None and drop not in DROPS:
            raise ValueError(f"drop must be one of {DROPS}")
        pairs = list((headers or {}).items() if isinstance(headers, dict) else headers or [])
        answer = Answer(status, encode_body(body), content_type, pairs, reason, delay, drop, raw, endless, pace)
        entry = Script(answer, method, path, times)
        with self._io_lock:
            self._scripts.append(entry)
        return entry

    @property
    def pending_scripts(self) -> list[Script]:
        with self._io_lock:
            return list(self._scripts)

    # Plumbing used by the connections.

    def server_bind(self):
        socketserver.TCPServer.server_bind(self)  # no reverse lookup of the address
        self.server_name, self.server_port = self.server_address[:2]

    def get_request(self):
        sock, address = self.socket.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return sock, address

    def handle_error(self, request, client_address):
        self.errors.append(traceback.format_exc())

    def _register(self, sock) -> int:
        with self._io_lock:
            self._sockets.add(sock)
            return next(self._connection_numbers)

    def _swap(self, old, new) -> None:
        with self._io_lock:
            self._sockets.discard(old)
            self._sockets.add(new)
        if self.stopping.is_set():
            try:
                new.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _unregister(self, sock) -> None:
        with self._io_lock:
            self._sockets.discard(sock)

    def _record(self, request: Request) -> None:
        with self._io_lock:
            self._requests.append(request)

    def _take_script(self, request: Request) -> Optional[Answer]:
        with self._io_lock:
            for entry in self._scripts:
                if entry.matches(request):
                    if entry.times is not None:
                        entry.times -= 1
                        if entry.times <= 0:
                            self._scripts.remove(entry)
                    return entry.answer
        return None


# ---------------------------------------------------------------------------------------------
# Throwaway TLS material, made with the openssl command


@dataclasses.dataclass(frozen=True)
class CertAuthority:
    cert: pathlib.Path
    key: pathlib.Path


def _openssl(*args: str, input: Optional[bytes] = None) -> bytes:
    proc = subprocess.run(["openssl", *args], input=input, capture_output=True, timeout=60)
    if proc.returncode != 0:
        raise RuntimeError(f"openssl {' '.join(args)} failed:\n{proc.stderr.decode(errors='replace')}")
    return proc.stdout


def _new_key(path: pathlib.Path) -> None:
    _openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", str(path))
    path.chmod(0o600)


def _serial() -> str:
    return str(secrets.randbits(63) | 1)


def make_ca(directory, name: Optional[str] = None) -> CertAuthority:
    """A self-signed CA in `directory` (ca.pem, ca.key); each call gives a distinct CA name."""
    directory = pathlib.Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    cert, key, config = directory / "ca.pem", directory / "ca.key", directory / "ca.cnf"
    common_name = name or f"tolvex test CA {secrets.token_hex(4)}"
    config.write_text(
        "[req]\ndistinguished_name = dn\nprompt = no\n"
        f"[dn]\nCN = {common_name}\n"
        "[ca]\nbasicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign, cRLSign\n"
        "subjectKeyIdentifier = hash\n"
    )
    _new_key(key)
    _openssl(
        "req", "-x509", "-new", "-config", str(config), "-extensions", "ca", "-key", str(key),
        "-sha256", "-days", "3650", "-set_serial", _serial(), "-out", str(cert),
    )
    return CertAuthority(cert, key)


def make_server_cert(
    ca: CertAuthority,
    directory,
    hosts: Iterable[str] = ("127.0.0.1", "localhost"),
    days: int = 30,
    not_before: Optional[datetime.datetime] = None,
    not_after: Optional[datetime.datetime] = None,
    expired: bool = False,
    name: str = "server",
) -> TlsFiles:
    """A server certificate for `hosts` (addresses become IP names, the rest DNS names) signed by `ca`.

    `not_before`/`not_after` (UTC datetimes) set the validity window directly, in the past if
    wished; `expired` is a shorthand for a window that closed a month ago.
    """
    directory = pathlib.Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    hosts = list(hosts)
    cert, key = directory / f"{name}.pem", directory / f"{name}.key"
    csr, config = directory / f"{name}.csr", directory / f"{name}.cnf"
    names = []
    for host in hosts:
        try:
            names.append(f"IP:{ipaddress.ip_address(host)}")
        except ValueError:
            names.append(f"DNS:{host}")
    config.write_text(
        "[req]\ndistinguished_name = dn\nprompt = no\n"
        f"[dn]\nCN = {hosts[0] if hosts else 'tolvex test server'}\n"
        "[server]\nbasicConstraints = critical, CA:FALSE\n"
        "keyUsage = critical, digitalSignature, keyEncipherment\nextendedKeyUsage = serverAuth\n"
        "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n"
        + (f"subjectAltName = {', '.join(names)}\n" if names else "")
    )
    _new_key(key)
    _openssl("req", "-new", "-config", str(config), "-key", str(key), "-out", str(csr))
    _openssl(
        "x509", "-req", "-in", str(csr), "-CA", str(ca.cert), "-CAkey", str(ca.key), "-sha256",
        "-days", str(days), "-set_serial", _serial(), "-extfile", str(config), "-extensions", "server",
        "-out", str(cert),
    )
    if expired:
        now = datetime.datetime.now(datetime.timezone.utc)
        not_before = not_before or now - datetime.timedelta(days=60)
        not_after = not_after or now - datetime.timedelta(days=30)
    if not_before is not None or not_after is not None:
        _set_validity(cert, ca, not_before, not_after)
    return TlsFiles(cert, key, ca.cert)


def hashed_ca_dir(ca_cert, directory) -> pathlib.Path:
    """A directory holding `ca_cert` under its subject-hash name, for SSL_CERT_DIR."""
    directory = pathlib.Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    digest = _openssl("x509", "-noout", "-subject_hash", "-in", str(ca_cert)).decode().strip()
    shutil.copyfile(ca_cert, directory / f"{digest}.0")
    return directory


# openssl 3.0 has no option for a validity window in the past, so the signed certificate's
# validity is rewritten in DER and the to-be-signed part is signed again with the CA's key.


def _der_length(length: int) -> bytes:
    if length < 0x80:
        return bytes([length])
    octets = length.to_bytes((length.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(octets)]) + octets


def _der(tag: int, content: bytes) -> bytes:
    return bytes([tag]) + _der_length(len(content)) + content


def _der_items(data: bytes) -> list[bytes]:
    """The encoded elements (tag, length and content) that follow one another in `data`."""
    items, pos = [], 0
    while pos < len(data):
        start, length = pos + 2, data[pos + 1]
        if length & 0x80:
            count = length & 0x7F
            length = int.from_bytes(data[start : start + count], "big")
            start += count
        items.append(data[pos : start + length])
        pos = start + length
    return items


def _der_content(item: bytes) -> bytes:
    """The content of one encoded element, without its tag and length."""
    length = item[1]
    return item[2 + (length & 0x7F if length & 0x80 else 0) :]


def _der_time(moment: datetime.datetime) -> bytes:
    moment = moment.astimezone(datetime.timezone.utc)
    if 1950 <= moment.year < 2050:
        return _der(0x17, moment.strftime("%y%m%d%H%M%SZ").encode())
    return _der(0x18, moment.strftime("%Y%m%d%H%M%SZ").encode())


def _set_validity(cert_path: pathlib.Path, ca: CertAuthority, not_before, not_after) -> None:
    now = datetime.datetime.now(datetime.timezone.utc)
    not_before = not_before or now - datetime.timedelta(days=1)
    not_after = not_after or now + datetime.timedelta(days=30)
    der = ssl.PEM_cert_to_DER_cert(cert_path.read_text())
    tbs, algorithm, _signature = _der_items(_der_content(der))
    parts = _der_items(_der_content(tbs))
    validity_at = 4 if parts[0][0] == 0xA0 else 3  # after version, serial, algorithm, issuer
    parts[validity_at] = _der(0x30, _der_time(not_before) + _der_time(not_after))
    tbs = _der(0x30, b"".join(parts))
    signature = _openssl("dgst", "-sha256", "-sign", str(ca.key), input=tbs)
    cert = _der(0x30, tbs + algorithm + _der(0x03, b"\x00" + signature))
    cert_path.write_text(ssl.DER_cert_to_PEM_cert(cert))
