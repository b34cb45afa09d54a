#!/usr/bin/env python3
"""Generates the name tables of enumerations (the *_ag.h / *_ag.cpp pairs).

Input: a *.names file. Lines:
    style core|parts               function names of the enumerations that follow
                                   (core, the default: E_name / E_from_name and the
                                   type E; parts: E_to_str / E_from_str and the type E_t)
    plain <enumeration>            values follow, one name a line, numbered from 0
                                   or from the value given to the first name
                                   ("<Name> = <value>"); a later "= <value>" checks
                                   the position; a line "-" holds a value without
                                   a name (it reads "Unknown", is valid, has no
                                   constant and is never found by name)
    flags <enumeration>            "<Name> = <bit>" lines follow
    plain <enumeration> contains   as plain, but E_from_str gives the first value, in
                                   value order, whose name occurs in the text
    coded <enumeration> miss <v>   "<Name> = <code>" lines follow (codes in any order);
                                   E_from_str gives <v> for a text that names no code,
                                   and E_Unknown is <v>
    keyed <enumeration> <protocols> [protocol]
                                   a protocol-keyed code table; <protocols> is a plain
                                   enumeration defined before it. "half <Protocol>"
                                   lines open its halves: the half of the protocol
                                   whose value is 0 holds everywhere, every other half
                                   only under its protocol, and its names get the
                                   prefix "<Protocol>_". Names and codes as in coded.
                                   With "protocol", E_protocol(protocol, code) tells
                                   under which protocol a code is named as a vendor code
    models <enumeration> <vendors> plain names grouped by "group <Vendor>" lines (one
                                   group per vendor, in vendor order); E_from_str(vendor,
                                   text) tries the vendor's names longest first (equal
                                   lengths in ascending byte order) and gives the first
                                   that occurs in the text, ASCII case ignored
    values <function> <protocols> <codes>
                                   value texts: "list <Protocol> <code>" lines open a
                                   list, "<value> <text>" lines follow (signed 32-bit
                                   values, a text may repeat); the list of the protocol
                                   whose value is 0 holds under every protocol, and a
                                   protocol's own list of the same code is searched
                                   before it (its texts win, the values it lacks take
                                   the standard text). The code must be named by the
                                   keyed table <codes> under that protocol. Gives
                                   <function>(protocol, code, value), a pointer to the
                                   text or null
    # comment, blank lines ignored
A name is an identifier or a double-quoted text; a quoted text's constant drops
every character that cannot stand in an identifier ("In Progress" -> InProgress).
A plain enumeration gets the final name "Unknown" (value first + n); a flag
enumeration names 0 and every value that is not one defined bit "None".
For each enumeration E the header declares the constants E_Name, and (core style)
    const string_t& E_name(u32 value);
    u32 E_from_name(const string_t& name);   // ASCII case ignored
    bool E_is_valid(u32 value);
Keyed tables take the protocol first: E_to_str(protocol, code), E_is_valid(protocol,
code), E_from_str(protocol, name) (the protocol is not consulted, names being
distinct). Code-to-name and validity of coded and keyed tables are switches.
The counts of names per table and half are printed for the reviewer.
"""
import argparse
import re
import sys


def fail(path, lineno, msg):
    sys.exit(f"{path}:{lineno}: {msg}")


NAME_RE = r'(?:([A-Za-z_][A-Za-z0-9_]*)|"([^"\\]+)")'
NUMBER_RE = r'(-?0x[0-9A-Fa-f]+|-?\d+)'


def find_enum(enums, name, kind, path, lineno):
    for e in enums:
        if e["name"] == name and e["kind"] == kind:
            return e
    fail(path, lineno, f"{kind} enumeration {name} is not defined before")


def value_of(e, name):
    for n, _, v in e["values"]:
        if n == name:
            return v
    return None


def parse(path):
    enums = []
    cur = None
    style = "core"
    with open(path, encoding="utf-8") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            m = re.fullmatch(r"style\s+(core|parts)", line)
            if m:
                style = m.group(1)
                continue
            m = re.fullmatch(r"(plain|flags)\s+([a-z][a-z0-9_]*)(\s+contains)?", line)
            if not m:
                m = re.fullmatch(r"(coded)\s+([a-z][a-z0-9_]*)\s+miss\s+" + NUMBER_RE, line)
            if not m:
                m = re.fullmatch(r"(keyed)\s+([a-z][a-z0-9_]*)\s+([a-z][a-z0-9_]*)(\s+protocol)?", line)
            if not m:
                m = re.fullmatch(r"(models)\s+([a-z][a-z0-9_]*)\s+([a-z][a-z0-9_]*)", line)
            if not m:
                m = re.fullmatch(r"(values)\s+([a-z][a-z0-9_]*)\s+([a-z][a-z0-9_]*)\s+([a-z][a-z0-9_]*)", line)
            if m:
                kind = m.group(1)
                cur = {"kind": kind, "name": m.group(2), "values": [], "style": style, "first": 0}
                if kind == "plain":
                    cur["contains"] = bool(m.group(3))
                elif kind == "flags" and m.group(3):
                    fail(path, lineno, "contains is for plain enumerations")
                elif kind == "coded":
                    cur["miss"] = int(m.group(3), 0)
                elif kind == "keyed":
                    cur["protocols"] = find_enum(enums, m.group(3), "plain", path, lineno)
                    cur["with_protocol"] = bool(m.group(4))
                    cur["halves"] = []
                elif kind == "models":
                    cur["vendors"] = find_enum(enums, m.group(3), "plain", path, lineno)
                    cur["groups"] = []
                elif kind == "values":
                    cur["protocols"] = find_enum(enums, m.group(3), "plain", path, lineno)
                    cur["codes"] = find_enum(enums, m.group(4), "keyed", path, lineno)
                    cur["lists"] = []
                if any(e["name"] == cur["name"] for e in enums):
                    fail(path, lineno, f"enumeration {cur['name']} defined twice")
                enums.append(cur)
                continue
            if cur is None:
                fail(path, lineno, "value outside an enumeration")
            kind = cur["kind"]
            if line == "-":
                if kind != "plain" or cur.get("contains") or not cur["values"]:
                    fail(path, lineno, "an unnamed value needs a named first value of a plain enumeration")
                cur["values"].append((None, None, cur["first"] + len(cur["values"])))
                continue
            if kind == "keyed":
                m = re.fullmatch(r"half\s+([A-Za-z_][A-Za-z0-9_]*)", line)
                if m:
                    proto = value_of(cur["protocols"], m.group(1))
                    if proto is None:
                        fail(path, lineno, f"{m.group(1)} is no {cur['protocols']['name']}")
                    if any(h["protocol"] == proto for h in cur["halves"]):
                        fail(path, lineno, f"half {m.group(1)} opened twice in {cur['name']}")
                    prefix = "" if proto == 0 else m.group(1) + "_"
                    cur["halves"].append({"protocol": proto, "pname": m.group(1), "prefix": prefix, "values": []})
                    continue
                if not cur["halves"]:
                    fail(path, lineno, "code outside a half")
            if kind == "models":
                m = re.fullmatch(r"group\s+([A-Za-z_][A-Za-z0-9_]*)", line)
                if m:
                    vendor = value_of(cur["vendors"], m.group(1))
                    if vendor is None:
                        fail(path, lineno, f"{m.group(1)} is no {cur['vendors']['name']}")
                    if cur["groups"] and vendor <= cur["groups"][-1]["vendor"]:
                        fail(path, lineno, f"group {m.group(1)} out of vendor order")
                    cur["groups"].append({"vendor": vendor, "vname": m.group(1), "first": len(cur["values"]), "count": 0})
                    continue
                if not cur["groups"]:
                    fail(path, lineno, "model outside a group")
            if kind == "values":
                m = re.fullmatch(r"list\s+([A-Za-z_][A-Za-z0-9_]*)\s+(0x[0-9A-Fa-f]+)", line)
                if m:
                    proto = value_of(cur["protocols"], m.group(1))
                    if proto is None:
                        fail(path, lineno, f"{m.group(1)} is no {cur['protocols']['name']}")
                    code = int(m.group(2), 0)
                    codes = cur["codes"]
                    if not any(code == c for h in codes["halves"] if h["protocol"] in (0, proto) for _, _, c in h["values"]):
                        fail(path, lineno, f"{m.group(2)} is no {codes['name']} under {m.group(1)}")
                    if any(l["protocol"] == proto and l["code"] == code for l in cur["lists"]):
                        fail(path, lineno, f"list {m.group(1)} {m.group(2)} opened twice")
                    cur["lists"].append({"protocol": proto, "pname": m.group(1), "code": code, "texts": []})
                    continue
                if not cur["lists"]:
                    fail(path, lineno, "value outside a list")
                m = re.fullmatch(NUMBER_RE + r'\s+"([^"\\]+)"', line)
                if not m:
                    fail(path, lineno, f"bad line: {line}")
                value = int(m.group(1), 0)
                if value < -(1 << 31) or value >= (1 << 31):
                    fail(path, lineno, f"{m.group(1)} is no signed 32-bit value")
                lst = cur["lists"][-1]
                if any(v == value for v, _ in lst["texts"]):
                    fail(path, lineno, f"value {m.group(1)} twice in list {lst['pname']} {lst['code']:#06x}")
                lst["texts"].append((value, m.group(2)))
                continue
            m = re.fullmatch(NAME_RE + r'(?:\s*=\s*(0x[0-9A-Fa-f]+|\d+))?', line)
            if not m:
                fail(path, lineno, f"bad line: {line}")
            name = m.group(1) or m.group(2)
            const = re.sub(r"[^A-Za-z0-9_]", "", name)
            # Constants carry the enumeration's prefix, so a quoted name may begin with a digit.
            if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", const) and not (m.group(2) and re.fullmatch(r"[A-Za-z0-9_]+", const)):
                fail(path, lineno, f"{name} gives no constant name")
            value = int(m.group(3), 0) if m.group(3) else None
            if name == "Unknown" or (name == "None" and cur["kind"] == "flags"):
                fail(path, lineno, f"{name} is added by the generator")
            if kind == "keyed":
                half = cur["halves"][-1]
                name = half["prefix"] + name
                const = half["prefix"] + const
            if any(n is not None and (n == name or c == const) for n, c, _ in cur["values"]):
                fail(path, lineno, f"{name} defined twice in {cur['name']}")
            if kind in ("coded", "keyed"):
                if value is None or value > 0xFFFFFFFF:
                    fail(path, lineno, f"{name} needs a 32-bit code")
                if kind == "coded" and any(v == value for _, _, v in cur["values"]):
                    fail(path, lineno, f"code {value:#x} named twice in {cur['name']}")
                if kind == "keyed":
                    if any(v == value for _, _, v in half["values"]):
                        fail(path, lineno, f"code {value:#06x} named twice in half {half['pname']} of {cur['name']}")
                    std = [h for h in cur["halves"] if h["protocol"] == 0]
                    if half["protocol"] != 0 and std and any(v == value for _, _, v in std[0]["values"]):
                        fail(path, lineno, f"vendor code {value:#06x} ({name}) is named by the standard half")
                    half["values"].append((name, const, value))
            elif kind in ("plain", "models"):
                if not cur["values"] and value is not None:
                    cur["first"] = value
                index = cur["first"] + len(cur["values"])
                if value is not None and value != index:
                    fail(path, lineno, f"{name} = {value} but its position is {index}")
                value = index
                if kind == "models":
                    cur["groups"][-1]["count"] += 1
            else:
                if value is None or value == 0 or value & (value - 1):
                    fail(path, lineno, f"flag {name} needs a single-bit value")
                if any(v == value for _, _, v in cur["values"]):
                    fail(path, lineno, f"bit {value} used twice in {cur['name']}")
            cur["values"].append((name, const, value))
    for e in enums:
        if e["kind"] == "values":
            if not e["lists"] or any(not l["texts"] for l in e["lists"]):
                sys.exit(f"{path}: value texts {e['name']} have an empty list")
        elif not e["values"]:
            sys.exit(f"{path}: enumeration {e['name']} has no values")
        if e["kind"] == "keyed":
            std = [h for h in e["halves"] if h["protocol"] == 0]
            if std and e["halves"][0] is not std[0]:
                sys.exit(f"{path}: the standard half of {e['name']} must come first")
    return enums


def cstr(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def fn_names(e):
    """Type and function names of an enumeration in its style."""
    n = e["name"]
    if e["style"] == "parts":
        return f"{n}_t", f"{n}_to_str", f"{n}_from_str", f"{n}_is_valid"
    return n, f"{n}_name", f"{n}_from_name", f"{n}_is_valid"


def gen_header(enums, src):
    out = [f"// Generated by tools/gen_names.py from {src}. Do not edit.",
           "#pragma once", "", '#include "zw/core/types.h"', "", "namespace zw {", ""]
    for e in enums:
        if e["kind"] in ("coded", "keyed", "models", "values"):
            out.extend(gen_header_ext(e))
            continue
        up = e["name"].upper()
        typ, to_str, from_str, is_valid = fn_names(e)
        items = [f"constexpr u32 {up}_{c} = {v}u;" for _, c, v in e["values"] if c is not None]
        if e["kind"] == "plain":
            items.append(f"constexpr u32 {up}_Unknown = {e['first'] + len(e['values'])}u;")
        else:
            items.insert(0, f"constexpr u32 {up}_None = 0u;")
        out.append(f"using {typ} = u32;")
        out.extend(items)
        out.append(f"const string_t& {to_str}(u32 value);")
        out.append(f"u32 {from_str}(const string_t& name);")
        out.append(f"bool {is_valid}(u32 value);")
        out.append("")
    out.append("}  // namespace zw")
    return "\n".join(out) + "\n"


def gen_source(enums, include, src):
    out = [f"// Generated by tools/gen_names.py from {src}. Do not edit.",
           f'#include "{include}"', "", '#include "zw/core/string.h"', "", "namespace zw {", ""]
    for e in enums:
        if e["kind"] in ("coded", "keyed", "models", "values"):
            out.extend(gen_source_ext(e))
            out.append("")
            continue
        n = e["name"]
        _, to_str, from_str, is_valid = fn_names(e)
        vals = e["values"]
        count = len(vals)
        first = e["first"]
        if e["kind"] == "plain":
            # value - first, unsigned: values below the first wrap to large indexes.
            index = f"(value - {first}u)" if first else "value"
            out.append(f"static constexpr string_t {n}_names_[{count + 1}] = {{")
            out.extend(f"    zw_STR_RECORD({cstr(name if name is not None else 'Unknown')})," for name, _, _ in vals)
            out.append('    zw_STR_RECORD("Unknown"),')
            out.append("};")
            out.append(f"const string_t& {to_str}(u32 value) {{ return {n}_names_[{index} < {count}u ? {index} : {count}u]; }}")
            out.append(f"u32 {from_str}(const string_t& name) {{")
            out.append(f"    for (u32 i = 0; i < {count}u; ++i)")
            match = "string_icontains" if e.get("contains") else "string_ieq"
            skip = "".join(f"i != {i}u && " for i, (name, _, _) in enumerate(vals) if name is None)
            out.append(f"        if ({skip}{match}(name, {n}_names_[i])) return {str(first) + 'u + i' if first else 'i'};")
            out.append(f"    return {first + count}u;")
            out.append("}")
            out.append(f"bool {is_valid}(u32 value) {{ return {index} < {count}u; }}")
        else:
            out.append(f"static constexpr string_t {n}_names_[{count}] = {{")
            out.extend(f"    zw_STR_RECORD({cstr(name)})," for name, _, _ in vals)
            out.append("};")
            out.append(f"static constexpr u32 {n}_bits_[{count}] = {{{', '.join(str(v) + 'u' for _, _, v in vals)}}};")
            out.append(f'static constexpr string_t {n}_none_ = zw_STR_RECORD("None");')
            out.append(f"const string_t& {to_str}(u32 value) {{")
            out.append(f"    for (u32 i = 0; i < {count}u; ++i)")
            out.append(f"        if ({n}_bits_[i] == value) return {n}_names_[i];")
            out.append(f"    return {n}_none_;")
            out.append("}")
            out.append(f"u32 {from_str}(const string_t& name) {{")
            out.append(f"    for (u32 i = 0; i < {count}u; ++i)")
            out.append(f"        if (string_ieq(name, {n}_names_[i])) return {n}_bits_[i];")
            out.append("    return 0u;")
            out.append("}")
            out.append(f"bool {is_valid}(u32 value) {{")
            out.append("    if (value == 0u) return true;")
            out.append(f"    for (u32 i = 0; i < {count}u; ++i)")
            out.append(f"        if ({n}_bits_[i] == value) return true;")
            out.append("    return false;")
            out.append("}")
        out.append("")
    out.append("}  // namespace zw")
    return "\n".join(out) + "\n"


def hexcode(v):
    return f"0x{v:04X}u"


def gen_header_ext(e):
    """Declarations of the coded, keyed, models and values kinds."""
    up = e["name"].upper()
    typ, to_str, from_str, is_valid = fn_names(e)
    out = []
    if e["kind"] == "values":
        out.append(f"// The text of a value of a property, or null when its list has none.")
        out.append(f"const string_t* {e['name']}(u32 protocol, u32 code, s32 value);")
        out.append("")
        return out
    out.append(f"using {typ} = u32;")
    for _, c, v in e["values"]:
        out.append(f"constexpr u32 {up}_{c} = {hexcode(v) if e['kind'] in ('coded', 'keyed') else str(v) + 'u'};")
    if e["kind"] == "coded":
        out.append(f"constexpr u32 {up}_Unknown = {e['miss']}u;")
        out.append(f"const string_t& {to_str}(u32 value);")
        out.append(f"u32 {from_str}(const string_t& name);")
        out.append(f"bool {is_valid}(u32 value);")
    elif e["kind"] == "keyed":
        out.append(f"const string_t& {to_str}(u32 protocol, u32 code);")
        out.append(f"u32 {from_str}(u32 protocol, const string_t& name);")
        out.append(f"bool {is_valid}(u32 protocol, u32 code);")
        if e["with_protocol"]:
            out.append(f"u32 {e['name']}_protocol(u32 protocol, u32 code);")
    else:
        out.append(f"constexpr u32 {up}_Unknown = {len(e['values'])}u;")
        out.append(f"const string_t& {to_str}(u32 value);")
        out.append(f"u32 {from_str}(u32 vendor, const string_t& text);")
        out.append(f"bool {is_valid}(u32 value);")
    out.append("")
    return out


def names_array(n, names):
    out = [f"static constexpr string_t {n}_names_[{len(names) + 1}] = {{"]
    out.extend(f"    zw_STR_RECORD({cstr(name)})," for name in names)
    out.append('    zw_STR_RECORD("Unknown"),')
    out.append("};")
    return out


def code_switch(indent, subject, cases, miss="break;"):
    """A switch on subject: cases are (label, statement) pairs."""
    pad = " " * indent
    out = [f"{pad}switch ({subject}) {{"]
    for label, stmt in cases:
        out.append(f"{pad}case {label}: {stmt}")
    out.append(f"{pad}default: {miss}")
    out.append(f"{pad}}}")
    return out


def gen_source_ext(e):
    n = e["name"]
    _, to_str, from_str, is_valid = fn_names(e)
    vals = e["values"]
    count = len(vals)
    out = []
    if e["kind"] == "coded":
        out.extend(names_array(n, [name for name, _, _ in vals]))
        out.append(f"static constexpr u32 {n}_codes_[{count}] = {{{', '.join(hexcode(v) for _, _, v in vals)}}};")
        out.append(f"const string_t& {to_str}(u32 value) {{")
        out.extend(code_switch(4, "value", [(hexcode(v), f"return {n}_names_[{i}];") for i, (_, _, v) in enumerate(vals)],
                               f"return {n}_names_[{count}];"))
        out.append("}")
        out.append(f"u32 {from_str}(const string_t& name) {{")
        out.append(f"    for (u32 i = 0; i < {count}u; ++i)")
        out.append(f"        if (string_ieq(name, {n}_names_[i])) return {n}_codes_[i];")
        out.append(f"    return {e['miss']}u;")
        out.append("}")
        out.append(f"bool {is_valid}(u32 value) {{ return &{to_str}(value) != &{n}_names_[{count}]; }}")
    elif e["kind"] == "keyed":
        out.extend(names_array(n, [name for name, _, _ in vals]))
        out.append(f"static constexpr u32 {n}_codes_[{count}] = {{{', '.join(hexcode(v) for _, _, v in vals)}}};")
        index = {name: i for i, (name, _, _) in enumerate(vals)}
        std = [h for h in e["halves"] if h["protocol"] == 0]
        vendor = [h for h in e["halves"] if h["protocol"] != 0 and h["values"]]
        out.append(f"const string_t& {to_str}(u32 protocol, u32 code) {{")
        if std:
            out.extend(code_switch(4, "code", [(hexcode(v), f"return {n}_names_[{index[name]}];") for name, _, v in std[0]["values"]]))
        proto_cases = []
        body = ["    switch (protocol) {"]
        for h in vendor:
            body.append(f"    case {h['protocol']}u:")
            body.extend(code_switch(8, "code", [(hexcode(v), f"return {n}_names_[{index[name]}];") for name, _, v in h["values"]]))
            body.append("        break;")
        body.append("    default: break;")
        body.append("    }")
        out.extend(body)
        out.append(f"    return {n}_names_[{count}];")
        out.append("}")
        out.append(f"u32 {from_str}(u32, const string_t& name) {{")
        out.append(f"    for (u32 i = 0; i < {count}u; ++i)")
        out.append(f"        if (string_ieq(name, {n}_names_[i])) return {n}_codes_[i];")
        out.append("    return 0u;")
        out.append("}")
        out.append(f"bool {is_valid}(u32 protocol, u32 code) {{ return &{to_str}(protocol, code) != &{n}_names_[{count}]; }}")
        if e["with_protocol"]:
            out.append(f"u32 {n}_protocol(u32 protocol, u32 code) {{")
            out.append("    switch (protocol) {")
            for h in vendor:
                out.append(f"    case {h['protocol']}u:")
                out.extend(code_switch(8, "code", [(hexcode(v), f"return {h['protocol']}u;") for _, _, v in h["values"]]))
                out.append("        break;")
            out.append("    default: break;")
            out.append("    }")
            out.append("    return 0u;")
            out.append("}")
    elif e["kind"] == "models":
        if e["first"]:
            sys.exit(f"models {n} must start at 0")
        out.extend(names_array(n, [name for name, _, _ in vals]))
        nvendors = len(e["vendors"]["values"])
        firsts = [0] * nvendors
        counts = [0] * nvendors
        order = []
        for g in e["groups"]:
            members = list(range(g["first"], g["first"] + g["count"]))
            members.sort(key=lambda i: (-len(vals[i][0].encode()), vals[i][0].encode()))
            firsts[g["vendor"]] = len(order)
            counts[g["vendor"]] = g["count"]
            order.extend(members)
        out.append(f"// Names of each vendor, longest first, equal lengths in ascending byte order.")
        out.append(f"static constexpr u16 {n}_order_[{count}] = {{{', '.join(str(i) for i in order)}}};")
        out.append(f"static constexpr u16 {n}_first_[{nvendors}] = {{{', '.join(str(i) for i in firsts)}}};")
        out.append(f"static constexpr u16 {n}_count_[{nvendors}] = {{{', '.join(str(i) for i in counts)}}};")
        out.append(f"const string_t& {to_str}(u32 value) {{ return {n}_names_[value < {count}u ? value : {count}u]; }}")
        out.append(f"u32 {from_str}(u32 vendor, const string_t& text) {{")
        out.append(f"    if (vendor >= {nvendors}u) return {count}u;")
        out.append(f"    for (u32 i = {n}_first_[vendor], end = i + {n}_count_[vendor]; i < end; ++i)")
        out.append(f"        if (string_icontains(text, {n}_names_[{n}_order_[i]])) return {n}_order_[i];")
        out.append(f"    return {count}u;")
        out.append("}")
        out.append(f"bool {is_valid}(u32 value) {{ return value < {count}u; }}")
    else:
        texts = []
        for l in e["lists"]:
            l["first"] = len(texts)
            texts.extend(t for _, t in l["texts"])
        out.append(f"static constexpr string_t {n}_texts_[{len(texts)}] = {{")
        out.extend(f"    zw_STR_RECORD({cstr(t)})," for t in texts)
        out.append("};")

        def list_cases(lists, indent):
            cases = []
            for l in lists:
                inner = code_switch(indent + 4, "value", [(str(v), f"return &{n}_texts_[{l['first'] + i}];")
                                                          for i, (v, _) in enumerate(l["texts"])])
                cases.append((hexcode(l["code"]), inner))
            pad = " " * indent
            res = [f"{pad}switch (code) {{"]
            for label, inner in cases:
                res.append(f"{pad}case {label}:")
                res.extend(inner)
                res.append(f"{pad}    break;")
            res.append(f"{pad}default: break;")
            res.append(f"{pad}}}")
            return res

        out.append(f"const string_t* {n}(u32 protocol, u32 code, s32 value) {{")
        # The protocol's own lists first: a vendor's text for a standard code
        # wins over the standard text of the same value.
        protos = sorted({l["protocol"] for l in e["lists"] if l["protocol"] != 0})
        out.append("    switch (protocol) {")
        for p in protos:
            out.append(f"    case {p}u:")
            out.extend(list_cases([l for l in e["lists"] if l["protocol"] == p], 8))
            out.append("        break;")
        out.append("    default: break;")
        out.append("    }")
        std = [l for l in e["lists"] if l["protocol"] == 0]
        if std:
            out.extend(list_cases(std, 4))
        out.append("    return nullptr;")
        out.append("}")
    return out


def counts_report(enums, src):
    """One line per table with its counts per half, for the reviewer."""
    lines = []
    for e in enums:
        k = e["kind"]
        if k == "keyed":
            halves = ", ".join(f"{h['pname']} {len(h['values'])}" for h in e["halves"])
            seen = {}
            for h in e["halves"]:
                if h["protocol"]:
                    for _, _, v in h["values"]:
                        seen[v] = seen.get(v, 0) + 1
            shared = sum(1 for c in seen.values() if c > 1)
            lines.append(f"{e['name']}: {len(e['values'])} names ({halves}); {shared} codes named in several vendor halves")
        elif k == "models":
            groups = ", ".join(f"{g['vname']} {g['count']}" for g in e["groups"])
            lines.append(f"{e['name']}: {len(e['values'])} names ({groups})")
        elif k == "values":
            per = {}
            for l in e["lists"]:
                a = per.setdefault(l["pname"], [0, 0])
                a[0] += 1
                a[1] += len(l["texts"])
            total = sum(len(l["texts"]) for l in e["lists"])
            detail = ", ".join(f"{p} {a[0]} lists/{a[1]} texts" for p, a in per.items())
            lines.append(f"{e['name']}: {len(e['lists'])} lists with {total} texts ({detail})")
        else:
            lines.append(f"{e['name']}: {len(e['values'])} names")
    return "".join(f"{src}: {l}\n" for l in lines)


def write_if_changed(path, text):
    import os
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--input", required=True)
    ap.add_argument("--header", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--include", required=True)
    a = ap.parse_args()
    enums = parse(a.input)
    import os
    src = os.path.basename(a.input)
    if any(e["kind"] in ("coded", "keyed", "models", "values") for e in enums):
        sys.stdout.write(counts_report(enums, src))
    write_if_changed(a.header, gen_header(enums, src))
    write_if_changed(a.source, gen_source(enums, a.include, src))


if __name__ == "__main__":
    main()
