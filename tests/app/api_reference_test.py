#!/usr/bin/env python3
"""Checks docs/api-reference.md against the program's own tables, so that the
reference cannot fall behind the code:

- every request the grid's dispatcher has a request handler for, and the two
  requests the API dispatcher answers itself, has a "### " entry under
  "## Requests", and every name such an entry gives is a message of the
  vocabulary;
- every event the dispatcher handles has its row in the events table;
- each enumeration's row lists exactly the values of its name table;
- every field name written in backticks is a field of the vocabulary.

Usage: api_reference_test.py SOURCE_DIR
"""
import re
import sys
from pathlib import Path

root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])
failures = []


def fail(text):
    failures.append(text)


def names_tables(path):
    """The plain enumerations of a .names file: {enumeration: [names]} (quoted
    names without their quotes, "-" holes left out)."""
    tables, current = {}, None
    for line in (root / path).read_text().splitlines():
        line = line.split("#", 1)[0].rstrip()
        if not line.strip():
            continue
        if not line[0].isspace():
            words = line.split()
            current = words[1] if words[0] in ("plain", "flags", "coded") and len(words) > 1 else None
            if current:
                tables[current] = []
            continue
        if current is None:
            continue
        name = line.strip().split("=", 1)[0].strip()
        if name != "-":
            tables[current].append(name.strip('"'))
    return tables


core = names_tables("src/core/msgids.names")
camera = names_tables("src/camera/camera.names")
app = names_tables("src/app/app.names")
grid = names_tables("src/grid/grid.names")
image = names_tables("src/image/image.names")

messages = set(core["gridmsg"]) | set(app["systemmsg"])
fields = set(core["gridkey"]) | set(camera["camerakey"]) | set(app["systemmsgkey"])

# The grid dispatcher's table: one row per message id, in id order.
dispatch = (root / "src/grid/griddispatch.cpp").read_text()
rows = re.findall(r"\{GRIDMSG_(\w+), (\w+), (\w+), (\w+)\}", dispatch)
if len(rows) != len(core["gridmsg"]):
    fail(f"read {len(rows)} dispatcher rows, the vocabulary has {len(core['gridmsg'])} grid messages")
requests = {name for name, on_request, _, _ in rows if on_request != "nullptr"}
events = {name for name, _, _, on_event in rows if on_event != "nullptr"}
requests |= set(app["systemmsg"])  # SetConfig and Shutdown, answered by the API dispatcher

doc = (root / "docs/api-reference.md").read_text()
sections = dict(re.findall(r"^## (\w+)\n(.*?)(?=^## |\Z)", doc, re.S | re.M))
for needed in ("Requests", "Events", "Enumerations"):
    if needed not in sections:
        fail(f"no section '## {needed}'")

documented = set()
for heading in re.findall(r"^### (.+)$", sections.get("Requests", ""), re.M):
    for name in heading.split(","):
        name = name.strip()
        if name not in messages:
            fail(f"request entry '{name}' names no message")
        documented.add(name)
for name in sorted(requests - documented):
    fail(f"request {name} has no entry")

event_rows = set(re.findall(r"^\| `(\w+)` \|", sections.get("Events", ""), re.M))
for name in sorted(events - event_rows):
    fail(f"event {name} has no row")
for name in sorted(event_rows - messages):
    fail(f"event row '{name}' names no message")

enumerations = {
    "camera selection": camera["cameraselection"],
    "photo selection": camera["photoselection"],
    "node selection": grid["gridselection"],
    "camera status": camera["camerastatus"],
    "photo location": camera["photolocation"],
    "property type": camera["camerapropertytype"],
    "backup status": camera["photobackupstatus"],
    "network mode": grid["gridnetworkmode"],
    "orientation": image["orientation"],
    "photo format": image["codectype"],
    "live-view focus step": camera["cameraliveviewfocusstep"],
    "power zoom direction": camera["camerapowerzoomdirection"],
    "shutter button": camera["camerashutterbuttonstate"],
    "power source": camera["camerapowersource"],
    "transfer status": grid["gridtransferstatus"],
}
table = {label: [v.strip() for v in values.split(",")]
         for label, values in re.findall(r"^\| ([\w -]+?) \| ([^|]+?) \|", sections.get("Enumerations", ""), re.M)}
for label, values in enumerations.items():
    if label not in table:
        fail(f"enumeration '{label}' has no row")
    elif table[label] != values:
        fail(f"enumeration '{label}': the reference lists {table[label]}, the program knows {values}")

for name in sorted(set(re.findall(r"`([A-Z][A-Za-z0-9]+)`", doc))):
    if name not in fields and name not in messages:
        fail(f"`{name}` is neither a field nor a message of the vocabulary")

for text in failures:
    print("api-reference.md:", text)
print(f"{len(requests)} requests, {len(events)} events, {len(enumerations)} enumerations checked")
sys.exit(1 if failures else 0)
