"""A local stand-in for the tolvex service.

It listens on 127.0.0.1 only, records every request exactly as it arrived, and answers either
from a per-test script (status, reason phrase, body, delay, dropped connection) or from a small
in-memory model of the service.

- server: the HTTP/1.1 side, what was received and the scripted answers;
- model: the service's data and rules, the default answers;
- device_page: the web page where a person approves a device code;
- certs: throwaway TLS material for the HTTPS variant.
"""

from typing import Optional

from .certs import CertAuthority, TlsFiles, hashed_ca_dir, make_ca, make_server_cert
from .model import Account, DeviceGrant, ServiceModel
from .server import Answer, Request, Script, ScriptedServer, json_answer, text_answer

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


class FakeService(ServiceModel, ScriptedServer):
    """The fake service: scripted answers first, the model of the service for everything else."""

    def __init__(self, tls: Optional[TlsFiles] = None):
        ServiceModel.__init__(self)
        ScriptedServer.__init__(self, tls)
