#!/usr/bin/env python3
"""Follows every relative link of the project's Markdown files (the README,
the guides in docs/, and the README of each folder) and fails on a link to a
file that is not there, one that leaves the project, or a #section anchor
that no heading of the linked Markdown file makes.

Anchors are made from headings as GitHub makes them: the heading's text
without its Markdown, lower case, every character but letters, digits,
"_", "-" and blanks dropped, each blank a "-"; a second heading of the same
anchor gets "-1", a third "-2". Links inside code (fenced blocks, `spans`)
are not links; links with a scheme (https:, mailto:) are not checked.

Usage: tests/doc_links_test.py [SOURCE_DIR]   (default: this file's project)
Registered with CTest as "doc_links"."""

import glob
import os
import re
import sys
import tempfile
import urllib.parse

FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)(?:\s+#+)?\s*$")
CODE_SPAN = re.compile(r"(`+).*?\1")
INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s|$)")
HTML_ANCHOR = re.compile(r"<a\s+(?:name|id)=\"([^\"]+)\"")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:|^//")


def slug(heading):
    """The anchor GitHub makes of a heading's text (before numbering)."""
    text = CODE_SPAN.sub(lambda m: m.group(0)[len(m.group(1)):-len(m.group(1))], heading)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)   # [text](url): text
    text = re.sub(r"<[^>]+>", "", text)                        # HTML tags
    text = re.sub(r"(\*+|(?<!\w)_+|_+(?!\w))", "", text)     # emphasis marks
    text = re.sub(r"[^\w\- ]", "", text.strip().lower())
    return text.replace(" ", "-")


def prose_lines(path):
    """(line number, line) of a Markdown file outside its fenced code."""
    inside = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fence = FENCE.match(line)
            if fence and (inside is None or fence.group(1) == inside):
                inside = None if inside else fence.group(1)
                continue
            if inside is None:
                yield number, line.rstrip("\n")


def anchors(path, cache={}):
    """Every anchor of a Markdown file: its headings' and its HTML anchors."""
    if path not in cache:
        made, seen = set(), {}
        for _, line in prose_lines(path):
            made.update(HTML_ANCHOR.findall(line))
            heading = HEADING.match(line)
            if heading:
                base = slug(heading.group(2))
                count = seen.get(base, 0)
                seen[base] = count + 1
                made.add(base if count == 0 else f"{base}-{count}")
        cache[path] = made
    return cache[path]


def links(path):
    """(line number, destination) of every link of a Markdown file."""
    for number, line in prose_lines(path):
        reference = REFERENCE.match(line)
        if reference:
            yield number, reference.group(1)
            continue
        for match in INLINE_LINK.finditer(CODE_SPAN.sub("", line)):
            yield number, match.group(1)


def dead_links(root, documents):
    """A line per dead link of the documents (paths under root)."""
    root = os.path.realpath(root)
    found = []
    for document in documents:
        source = os.path.join(root, document)
        for number, destination in links(source):
            if SCHEME.match(destination):
                continue
            where = f"{document}:{number}: ({destination})"
            target, _, anchor = urllib.parse.unquote(destination).partition("#")
            path = os.path.realpath(os.path.join(os.path.dirname(source), target)) if target else source
            if os.path.commonpath([root, path]) != root:
                found.append(f"{where} leaves the project")
            elif not os.path.exists(path):
                found.append(f"{where} no such file")
            elif anchor and not path.endswith(".md"):
                found.append(f"{where} an anchor into a file that is not Markdown")
            elif anchor and anchor not in anchors(path):
                found.append(f"{where} no heading of {os.path.relpath(path, root)} makes #{anchor}")
    return found


def project_documents(root):
    """The README, the guides and each folder's README, relative to root."""
    paths = ["README.md"] + sorted(glob.glob("docs/*.md", root_dir=root)) + \
        sorted(glob.glob("*/README.md", root_dir=root))
    return [p for p in paths if os.path.isfile(os.path.join(root, p))]


def checker_faults():
    """What the checker itself gets wrong, on headings and links of known answers."""
    faults = []
    for heading, expected in [
        ("Many sites: 100,000 units into one centre", "many-sites-100000-units-into-one-centre"),
        ("pexu-sim: a simulated device", "pexu-sim-a-simulated-device"),
        ("Trying pexu-remote.exe under Wine", "trying-pexu-remoteexe-under-wine"),
        ("An operator's tour", "an-operators-tour"),
        ("`max_sessions` and [HA pairs](x.md)", "max_sessions-and-ha-pairs"),
        ("The *smaller* alternative: a central **Prometheus**", "the-smaller-alternative-a-central-prometheus"),
        ("Größe → Zähler", "größe--zähler"),
    ]:
        if slug(heading) != expected:
            faults.append(f"slug({heading!r}) is {slug(heading)!r}, not {expected!r}")
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "docs"))
        files = {
            "README.md": "# Top\n## Usage\n## Usage\n[ok](docs/a.md#part-two) [ok](#usage-1)\n"
                         "[dead](docs/b.md) [dead](#usage-2) `[code](nowhere.md)`\n"
                         "```\n[in a block](nowhere.md)\n```\n[ok](https://example.org/x)\n",
            "docs/a.md": "# A\n## Part two\n[ok](../README.md#top) [dead](../README.md#part-two)\n"
                         "[out](../../elsewhere.md) [ok](<../README.md>)\n[ref]: ../nowhere.md\n",
        }
        for name, text in files.items():
            with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                f.write(text)
        found = [line.split(" ", 1)[0] for line in dead_links(root, ["README.md", "docs/a.md"])]
        expected = ["README.md:5:", "README.md:5:", "docs/a.md:3:", "docs/a.md:4:", "docs/a.md:5:"]
        if found != expected:
            faults.append(f"on the fixture the dead links found are {found}, not {expected}")
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    faults = checker_faults()
    for fault in faults:
        print(f"FAIL: the checker: {fault}", file=sys.stderr)
    documents = project_documents(root)
    found = dead_links(root, documents)
    for line in found:
        print(f"FAIL: {line}", file=sys.stderr)
    if faults or found:
        return 1
    count = sum(1 for d in documents for _ in links(os.path.join(root, d)))
    print(f"doc_links: {count} links of {len(documents)} documents, none dead")
    return 0


if __name__ == "__main__":
    sys.exit(main())
