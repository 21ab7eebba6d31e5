"""Hostile base URLs: a request reaches the host the WHATWG URL rules give, or nothing is sent.

Two fake services listen on 127.0.0.1, `service` (port A) and `other` (port B). Each URL is
one that libcurl alone would read differently from the WHATWG rules, mostly by sending the
request (with its credential) to B; every host in it is a numeric loopback address, so no
reading of it leaves this machine.
"""

import urllib.parse

import pytest

from service_fixtures import OWNER_KEY, _started, _stop_and_check

PATH = "/kv/acme/k"


@pytest.fixture
def other():
    """A second fake service on another port of 127.0.0.1, which no request should reach."""
    started = _started()
    try:
        yield started
    finally:
        _stop_and_check(started)


def port(service):
    return urllib.parse.urlsplit(service.url).port


# (base URL built from ports a and b, where the request goes: "a", "b" or a refusal reason,
#  the path the service receives)
CASES = [
    # A backslash is a slash: what follows it is path, not authority.
    (lambda a, b: f"http://127.0.0.1:{a}\\@127.0.0.1:{b}", "a", lambda a, b: f"/@127.0.0.1:{b}{PATH}"),
    (lambda a, b: f"http://127.0.0.1:{a}\\:x@127.0.0.1:{b}", "a", lambda a, b: f"/:x@127.0.0.1:{b}{PATH}"),
    (lambda a, b: f"http:\\\\127.0.0.1:{a}\\api", "a", lambda a, b: f"/api{PATH}"),
    # IPv4 addresses in the forms the standard normalises.
    (lambda a, b: f"http://0x7f.1:{a}", "a", lambda a, b: PATH),
    (lambda a, b: f"http://2130706433:{a}/api", "a", lambda a, b: f"/api{PATH}"),
    # libcurl alone would look "127.0.0.1." up as a name; the backslash keeps its reading on B.
    (lambda a, b: f"http://127.0.0.1.:{a}\\@127.0.0.1:{b}", "a", lambda a, b: f"/@127.0.0.1:{b}{PATH}"),
    (lambda a, b: f"http://127.1:{b}", "b", lambda a, b: PATH),
    # Hosts are percent-decoded and mapped (full-width digits and full stops) before that.
    (lambda a, b: f"http://127%2E0.0.1:{a}", "a", lambda a, b: PATH),
    (lambda a, b: f"http://\uff11\uff12\uff17\uff0e\uff10\uff0e\uff10\uff0e\uff11:{a}", "a", lambda a, b: PATH),
    # Blanks and controls at the ends are trimmed, tabs and line breaks dropped, spaces encoded.
    (lambda a, b: f" \x01http://127.0.0.1:{a}/a b\t", "a", lambda a, b: f"/a%20b{PATH}"),
    (lambda a, b: f"http://127.0.0.1:{str(a)[:2]}\n{str(a)[2:]}", "a", lambda a, b: PATH),
    # Dot segments, also percent-encoded ones, are resolved before sending.
    (lambda a, b: f"HTTP://127.0.0.1:{a}/x/../%2e", "a", lambda a, b: PATH),
    # Hosts the standard refuses, which libcurl would have sent to B.
    (lambda a, b: f"http://127.0.0.256\\@127.0.0.1:{b}", "invalid IPv4 address", None),
    (lambda a, b: f"http://08.0.0.1\\@127.0.0.1:{b}", "invalid IPv4 address", None),
    (lambda a, b: f"http://[::1%25lo]\\@127.0.0.1:{b}", "invalid IPv6 address", None),
    (lambda a, b: f"http://a<b\\@127.0.0.1:{b}", "invalid domain character", None),
    (lambda a, b: f"http://127.0.0.1:{a}x\\@127.0.0.1:{b}", "invalid port number", None),
]


@pytest.mark.parametrize("base, where, path", CASES, ids=[str(i) for i in range(len(CASES))])
def test_the_request_goes_to_the_whatwg_host_or_nowhere(tolvex, service, other, signed_in, base, where, path):
    a, b = port(service), port(other)
    url = base(a, b)
    run = tolvex("--api-url", url, "kv", "get", "k")
    if where in ("a", "b"):
        target, idle = (service, other) if where == "a" else (other, service)
        assert [r.path for r in target.requests] == [path(a, b)], (repr(url), run)
        assert target.last.headers_named("authorization") == [f"Bearer {OWNER_KEY}"]
        assert idle.requests == [], repr(url)
        assert "builder error" not in run.err, run
    else:
        assert run.status == 1, run
        assert run.err == f"Error: builder error\n\nCaused by:\n    {where}\n", (repr(url), run)
        assert service.requests == [] and other.requests == [], repr(url)


def test_a_transport_error_names_the_url_that_was_requested_but_not_its_password(tolvex, signed_in):
    run = tolvex("--api-url", "HTTP://0x7f.1:1/a b", "kv", "get", "k")
    assert run.status == 1, run
    assert run.err.startswith(f"Error: error sending request for url (http://127.0.0.1:1/a%20b{PATH})\n"), run
    run = tolvex("--api-url", "http://me:s3cret@127.0.0.1:1", "kv", "get", "k")
    assert run.err.startswith(f"Error: error sending request for url (http://me:***@127.0.0.1:1{PATH})\n"), run
