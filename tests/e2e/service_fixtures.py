"""Fixtures that put the fake service, over HTTP or HTTPS, and a saved sign-in behind the program."""

import os
import pathlib

import pytest

from fake_service import FakeService, TlsFiles, make_ca, make_server_cert

OWNER_KEY, ACCOUNT_ID, SLUG = "ok_test_1", "acc_1", "acme"

SIGNED_IN_CONFIG = (
    f'owner_key = "{OWNER_KEY}"\n'
    f'slug = "{SLUG}"\n'
    f'account_id = "{ACCOUNT_ID}"\n'
    "\n"
    "[[profiles]]\n"
    f'account_id = "{ACCOUNT_ID}"\n'
    f'slug = "{SLUG}"\n'
    f'owner_key = "{OWNER_KEY}"\n'
)


def write_config(env, text) -> pathlib.Path:
    """Writes `text` as the program's config file under env's XDG_CONFIG_HOME, mode 0600."""
    path = pathlib.Path(env["XDG_CONFIG_HOME"]) / "tolvex" / "config.toml"
    path.parent.mkdir(parents=True, exist_ok=True)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8", newline="") as file:
        file.write(text)
    path.chmod(0o600)
    return path


def _started(tls=None) -> FakeService:
    service = FakeService(tls=tls).start()
    service.add_account(OWNER_KEY, ACCOUNT_ID, SLUG, role="admin")
    return service


def _stop_and_check(service: FakeService) -> None:
    service.stop()
    assert not service.errors, "the fake service failed:\n" + "\n".join(service.errors)


@pytest.fixture(scope="session")
def tls_material(tmp_path_factory) -> TlsFiles:
    """A throwaway CA and a server certificate for 127.0.0.1 and localhost, made once per session."""
    directory = tmp_path_factory.mktemp("tls")
    return make_server_cert(make_ca(directory), directory)


@pytest.fixture
def service(env):
    """The fake service over plain HTTP with one admin account; the program is pointed at it."""
    started = _started()
    env["TOLVEX_API_URL"] = started.url
    try:
        yield started
    finally:
        _stop_and_check(started)


@pytest.fixture
def tls_service(env, tls_material):
    """The fake service over HTTPS with one admin account; the program trusts its CA."""
    started = _started(tls_material)
    env["TOLVEX_API_URL"] = started.url
    env["SSL_CERT_FILE"] = str(tls_material.ca)
    try:
        yield started
    finally:
        _stop_and_check(started)


@pytest.fixture
def signed_in(env, service) -> pathlib.Path:
    """The config file of a user signed in as the fake service's account."""
    return write_config(env, SIGNED_IN_CONFIG)
