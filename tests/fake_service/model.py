"""The fake service's model of the service: sign-in by e-mailed link and by device code,
accounts, key/value store, queues, stats, administration and the stateless tools.

Its state is plain data in memory that tests may seed and inspect.
"""

from __future__ import annotations

import base64
import binascii
import collections
import dataclasses
import datetime
import hashlib
import ipaddress
import itertools
import json
import re
import secrets
import subprocess
import threading
import time
import urllib.parse
from typing import Any, Callable, Optional

from . import device_page
from .server import Answer, Request, json_answer, text_answer


class Refusal(Exception):
    """Raised by a route to answer with a plain-text error."""

    def __init__(self, status: int, text: str):
        super().__init__(text)
        self.status = status
        self.text = text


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
    """The service's default behaviour; its state is plain data that tests may seed and inspect.

    Mixed into a ScriptedServer, it answers every request that no script does. A failure of its
    own propagates: the server records it and answers 500.
    """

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
        if device_page.serves(request):
            return device_page.answer(self, request)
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
