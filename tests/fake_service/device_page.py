"""The page where a person approves a device code, at /device of the fake service.

    GET  /device                  a form with one field, the user code
    POST /device                  the form sent: approves the code, answers a short page
    GET  /device?user_code=CODE   the one-click link: approves at once, answers one line of text

A code is found whatever its case and its blanks or hyphens, as a person types it. A wrong,
expired or spent code gets a 4xx answer that says so, and the page shows the form again. What a
request brings into an answer is cut short, has its control characters replaced, and is
escaped in HTML.
"""

from __future__ import annotations

import html
import time
import urllib.parse
from typing import Optional

from .server import Answer, Request, text_answer

PATH = "/device"
MAX_FORM = 1024  # bytes of a form body; the form has one short field
MAX_SHOWN = 64  # characters of a typed code shown back
FORM_TYPE = "application/x-www-form-urlencoded"


def serves(request: Request) -> bool:
    """Whether the request is for this page (its query aside)."""
    return request.method in ("GET", "POST") and urllib.parse.urlsplit(request.path).path == PATH


def answer(model, request: Request) -> Answer:
    """The page's answer; `model` is the ServiceModel whose device codes it approves."""
    query = urllib.parse.urlsplit(request.path).query
    if request.method == "GET":
        codes = urllib.parse.parse_qs(query, keep_blank_values=True).get("user_code")
        if codes is None:
            return page(200, None)
        if len(codes) != 1:
            return text_answer("give one user_code\n", 400)
        status, sentence = approve(model, codes[0])
        return text_answer(sentence + "\n", status)
    if len(request.body) > MAX_FORM:
        return page(413, f"the form sent is over {MAX_FORM} bytes")
    content_type = (request.header("content-type") or "").split(";")[0].strip().lower()
    if content_type != FORM_TYPE:
        return page(415, f"send the form as {FORM_TYPE}, as a browser does")
    fields = urllib.parse.parse_qs(request.body.decode("utf-8", "replace"), keep_blank_values=True)
    codes = fields.get("user_code", [])
    if len(codes) != 1:
        return page(400, "send one user_code field")
    status, sentence = approve(model, codes[0])
    return page(status, sentence, None if status == 200 else codes[0])


def canonical(code: str) -> str:
    return "".join(c for c in code if not (c.isspace() or c == "-")).upper()


def shown(text: str) -> str:
    """`text` fit to show: its start only, control characters replaced."""
    cut = text[:MAX_SHOWN] + ("…" if len(text) > MAX_SHOWN else "")
    return "".join(c if c.isprintable() else "\N{REPLACEMENT CHARACTER}" for c in cut)


def approve(model, typed: str) -> tuple[int, str]:
    """Approves the pending device code a person typed: the status and the sentence to show."""
    wanted = canonical(typed)
    if not wanted:
        return 400, "enter the code that tolvex shows"
    with model.lock:
        grant = next((g for g in model.device_grants.values() if canonical(g.user_code) == wanted), None)
        if grant is None:
            return 404, f"no device code {shown(typed)} is waiting: check the code that tolvex shows"
        code = grant.user_code
        if grant.state == "pending" and time.monotonic() >= grant.issued_at + grant.settings["expires_in"]:
            grant.state = "expired"  # as its next poll would find
        if grant.state == "expired":
            return 410, f"{code} has expired: run `tolvex auth device-login` again for a new code"
        if grant.state == "denied":
            return 409, f"{code} was denied"
        if grant.state != "pending":
            return 409, f"{code} is {grant.state} already"
        model.approve(code)
    return 200, f"approved {code}: tolvex takes the credential at its next poll"


def page(status: int, sentence: Optional[str], typed: Optional[str] = "") -> Answer:
    """The page: the sentence, then the form (holding `typed`) unless `typed` is None."""
    parts = ["<!doctype html>", '<html lang="en">', '<meta charset="utf-8">',
             "<title>tolvex device sign-in</title>", "<h1>tolvex device sign-in</h1>"]
    if sentence is not None:
        parts.append(f"<p>{html.escape(sentence)}</p>")
    if typed is not None:
        value = html.escape(shown(typed), quote=True)
        parts += [f'<form method="post" action="{PATH}">',
                  f'<label>Code that tolvex shows <input name="user_code" value="{value}" '
                  'autocomplete="off" autofocus required></label>',
                  "<button type=\"submit\">Approve</button>", "</form>"]
    parts.append("</html>")
    return Answer(status, ("\n".join(parts) + "\n").encode("utf-8"), "text/html; charset=utf-8")
