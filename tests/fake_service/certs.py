"""Throwaway TLS material for the HTTPS variant of the fake service, made at test time.

Keys are EC P-256 (PKCS#8 PEM, mode 0600), certificates X.509 v3 signed with SHA-256.
"""

from __future__ import annotations

import dataclasses
import datetime
import ipaddress
import pathlib
import secrets
import shutil
import subprocess
from typing import Iterable, Optional

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID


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


def _new_key(path: pathlib.Path) -> ec.EllipticCurvePrivateKey:
    key = ec.generate_private_key(ec.SECP256R1())
    path.write_bytes(
        key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption())
    )
    path.chmod(0o600)
    return key


def _name(common_name: str) -> x509.Name:
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def _key_usage(*uses: str) -> x509.KeyUsage:
    """The key usage extension with only `uses` (x509.KeyUsage argument names) set."""
    flags = dict.fromkeys(
        ("digital_signature", "content_commitment", "key_encipherment", "data_encipherment", "key_agreement",
         "key_cert_sign", "crl_sign", "encipher_only", "decipher_only"),
        False,
    )
    return x509.KeyUsage(**{**flags, **dict.fromkeys(uses, True)})


def _builder(subject: x509.Name, issuer: x509.Name, key: ec.EllipticCurvePrivateKey,
             not_before: datetime.datetime, not_after: datetime.datetime) -> x509.CertificateBuilder:
    """A certificate of `key`, with a fresh serial number and as yet no extension."""
    return (
        x509.CertificateBuilder()
        .subject_name(subject)
        .issuer_name(issuer)
        .public_key(key.public_key())
        .serial_number(secrets.randbits(63) | 1)
        .not_valid_before(not_before.astimezone(datetime.timezone.utc))
        .not_valid_after(not_after.astimezone(datetime.timezone.utc))
    )


def _key_id(key: ec.EllipticCurvePrivateKey) -> x509.SubjectKeyIdentifier:
    return x509.SubjectKeyIdentifier.from_public_key(key.public_key())


def make_ca(directory, name: Optional[str] = None) -> CertAuthority:
    """A self-signed CA in `directory` (ca.pem, ca.key); each call gives a distinct CA name."""
    directory = pathlib.Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    cert, key_path = directory / "ca.pem", directory / "ca.key"
    key = _new_key(key_path)
    subject = _name(name or f"tolvex test CA {secrets.token_hex(4)}")
    now = datetime.datetime.now(datetime.timezone.utc)
    signed = (
        _builder(subject, subject, key, now, now + datetime.timedelta(days=3650))
        .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
        .add_extension(_key_usage("key_cert_sign", "crl_sign"), critical=True)
        .add_extension(_key_id(key), critical=False)
        .sign(key, hashes.SHA256())
    )
    cert.write_bytes(signed.public_bytes(serialization.Encoding.PEM))
    return CertAuthority(cert, key_path)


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

    It is valid from now for `days` days. `not_before`/`not_after` (UTC datetimes) set the
    validity window directly, in the past if wished; the one not given is then a day ago or 30
    days on. `expired` is a shorthand for a window that closed a month ago.
    """
    directory = pathlib.Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    hosts = list(hosts)
    cert, key_path = directory / f"{name}.pem", directory / f"{name}.key"
    now = datetime.datetime.now(datetime.timezone.utc)
    day = datetime.timedelta(days=1)
    if expired:
        not_before = not_before or now - 60 * day
        not_after = not_after or now - 30 * day
    if not_before is None and not_after is None:
        not_before, not_after = now, now + days * day
    names = []
    for host in hosts:
        try:
            names.append(x509.IPAddress(ipaddress.ip_address(host)))
        except ValueError:
            names.append(x509.DNSName(host))
    ca_cert = x509.load_pem_x509_certificate(ca.cert.read_bytes())
    ca_key = serialization.load_pem_private_key(ca.key.read_bytes(), password=None)
    key = _new_key(key_path)
    builder = (
        _builder(_name(hosts[0] if hosts else "tolvex test server"), ca_cert.subject, key,
                 not_before or now - day, not_after or now + 30 * day)
        .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        .add_extension(_key_usage("digital_signature", "key_encipherment"), critical=True)
        .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
        .add_extension(_key_id(key), critical=False)
        .add_extension(x509.AuthorityKeyIdentifier.from_issuer_subject_key_identifier(_key_id(ca_key)),
                       critical=False)
    )
    if names:
        builder = builder.add_extension(x509.SubjectAlternativeName(names), critical=False)
    cert.write_bytes(builder.sign(ca_key, hashes.SHA256()).public_bytes(serialization.Encoding.PEM))
    return TlsFiles(cert, key_path, ca.cert)


def hashed_ca_dir(ca_cert, directory) -> pathlib.Path:
    """A directory holding `ca_cert` under its subject-hash name, for SSL_CERT_DIR."""
    directory = pathlib.Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    command = ["openssl", "x509", "-noout", "-subject_hash", "-in", str(ca_cert)]
    digest = subprocess.run(command, capture_output=True, check=True, timeout=60).stdout.decode().strip()
    shutil.copyfile(ca_cert, directory / f"{digest}.0")
    return directory
