"""Throwaway TLS material for the HTTPS variant of the fake service, made at test time."""

from __future__ import annotations

import dataclasses
import datetime
import ipaddress
import pathlib
import secrets
import shutil
import ssl
import subprocess
from typing import Iterable, Optional

@dataclasses.dataclass(frozen=True)
class TlsFiles:
    """A server certificate and key, and the CA certificate that a client must trust for them."""

    cert: pathlib.Path
    key: pathlib.Path
    ca: pathlib.Path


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
