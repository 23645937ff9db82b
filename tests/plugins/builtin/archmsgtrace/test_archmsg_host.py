"""Loads the architectural-message plug-ins into archmsg-host as a user does, and checks what they write against the
text that this script builds from the same sources and events.

Usage: test_archmsg_host.py PROGRAM"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

PROGRAM = sys.argv[1]
SPEC = "ArchMsgTrace=<<internal><ArchMsgTrace_GetRQInterface>>"

# Every source has the fields ADDR (unsigned, 4 bytes) and WHO (a string). Descriptions and strings hold printf
# conversions, which must come out as they went in.
SOURCES = [
    ("ArchMsg.Warning.odd_access",
     "An access %s%n.\nDISPLAY odd access at %{ADDR} (%{ADDR:d}) by %{WHO}\n%s%n then %{ADDR[15:8]} %{ADDR[3:0](zero|one|)}"
     "\n\nPRIMARY KEY ADDR\nTAGS UNPREDICTABLE"),
    ("ArchMsg.Error.plain", "Plain %s%n text, %{ADDR} is no reference here\nTAGS IMP_DEF"),
    ("ArchMsg.Why.hidden", "Hidden\nTAGS UNPREDICTABLE"),
    ("ArchMsg.Warning.odd_access#more", "DISPLAY more about %{WHO}\nat %{ADDR:d}"),
    ("ArchMsg.Warning.lower", "DISPLAY lower %{ADDR}\nPRIMARY KEY ADDR\nTAGS unpredictable"),
]
EVENTS = [(0, 0x1234, "%s%n"), (3, 0, "a"), (1, 42, "%s%n"), (0, 0x1234, "again"), (3, 0, "b"), (0, 0x1231, "%n%s"),
          (3, 7, "c"), (2, 1, "why"), (1, 42, "twice"), (4, 3, "lo"), (0, 0x1232, "x"), (4, 3, "lo again")]
FIELDS = ("ADDR", "WHO")


def parse_description(text):
    body, display, key, tags, mode = "", None, None, set(), "text"
    for line in text.split("\n"):
        if line.startswith("DISPLAY "):
            display, mode = line[8:].strip(" \t\n"), "display"
        elif line.startswith("PRIMARY KEY "):
            key, mode = line[12:].strip(" \t\n"), "text"
        elif line.startswith("TAGS "):
            tags |= {word for word in line[5:].strip(" \t\n").split(" ") if word}
            mode = "text"
        elif mode == "display":
            if line == "":
                mode = "text"
            else:
                display += "\n" + line
        else:
            body = body + "\n" + line if body else body + line
    blanks = " \t\n\v\f\r"
    if display is not None and display.strip(blanks) == "":
        display = None
    return body, display.lstrip(blanks) if display is not None else None, key, tags


def field_text(name, flags, bits, names, address, who):
    """A field reference of a template; default printing when bits, names and flags are empty."""
    if name == "WHO":
        return "" if bits or names is not None else '"%s"' % who
    if name != "ADDR":
        return ""
    if bits or names is not None:
        value = 0
        for item in bits:
            high, low = (int(x) for x in item.split(":")) if ":" in item else (int(item), int(item))
            width = high - low + 1
            value = value << width | (address >> low) & ((1 << width) - 1)
        if names is not None and value < len(names):
            return names[value]
        if names is not None and names[-1] == "":
            return ""
        return "0x%08x" % value
    return "%d" % address if "d" in flags else "0x%08x" % address


def render(template, indent, address, who):
    out, i = "", 0
    while i < len(template):
        if template[i] == "\n":
            if template[i + 1:i + 2] == "\n":
                break
            out += "\n" + indent
            i += 1
        elif template.startswith("%{", i):
            end = template.find("}", i)
            end = len(template) if end < 0 else end
            match = re.fullmatch(r"([^\[:(]*)(?:\[([^\]]*)\])?(?::([^(]*))?(?:\((.*)\))?", template[i + 2:end])
            name, bits, flags, names = match.groups()
            out += field_text(name, flags or "", bits.split(".") if bits else [],
                              names.split("|") if names is not None else None, address, who)
            i = end + 1
        else:
            out += template[i]
            i += 1
    return out


def expected_messages(sources, events, tags_wanted=None, suppress_repeated=True):
    """The messages of a component whose path is the only one traced, so that its short path is empty."""
    records = []
    for name, description in sources:
        category = name[8:].split(".")[0] if len(name) > 8 else ""
        dot = name.find(".", 8)
        event = name[dot + 1:] if dot >= 0 else ""
        body, display, key, tags = parse_description(description)
        shown = category != "Why" and (tags_wanted is None or tags_wanted in tags)
        records.append(dict(name=name, category=category, event=event, body=body, display=display,
                            key=key or "KEY", shown=shown, compiled=False, seen=None, last=False, main=None))
    out = []
    for index, address, who in events:
        record = records[index]
        if not record["shown"]:
            continue
        supplemental = "#" in record["event"]
        if not record["compiled"]:
            record["compiled"] = True
            if supplemental:
                main = [r for r in records if r["shown"] and r["name"] == record["name"].split("#")[0]]
                record["main"] = main[0] if main and main[0]["seen"] is not None else None
            elif record["key"] == "ADDR" and suppress_repeated:
                record["seen"] = set()
        if supplemental:
            if record["main"] is not None and record["main"]["last"]:
                continue
        elif record["seen"] is not None:
            record["last"] = address in record["seen"]
            record["seen"].add(address)
            if record["last"]:
                continue
        indent = "    " if supplemental else ""
        prefix = indent if supplemental else "%s: %s: " % (record["category"], record["event"])
        if record["display"] is not None:
            text = render(record["display"], indent, address, who)
        else:
            text = record["body"] + ' ADDR=0x%08x WHO="%s"' % (address, who)
        out.append(prefix + text + "\n")
    return out


class ArchitecturalMessages(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.events = os.path.join(self.dir.name, "events.txt")
        with open(self.events, "w", newline="\n") as f:
            for name, description in SOURCES:
                f.write("source\t%s\t%s\n" % (name, description.replace("\n", "\\n")))
            for index, address, who in EVENTS:
                f.write("event\t%d\t%x\t%s\n" % (index, address, who))
        self.trace = os.path.join(self.dir.name, "trace.txt")

    def run_host(self, *options):
        # An exit in the middle of the simulation leaves the kernel's copy of the command line allocated, which a
        # leak-checking build would report.
        suppressions = os.path.join(self.dir.name, "leaks.supp")
        with open(suppressions, "w") as f:
            f.write("leak:sc_elab_and_sim\n")
        return subprocess.run([PROGRAM, "-q", *options], capture_output=True, text=True, timeout=60,
                              env=dict(os.environ, ARCHMSG_HOST_EVENTS=self.events,
                                       LSAN_OPTIONS="suppressions=" + suppressions))

    def trace_text(self):
        with open(self.trace, newline="") as f:
            return f.read()

    def test_the_trace_file_holds_the_messages_of_the_events(self):
        # Parameters reach the plug-in from its specification and from the command line.
        result = self.run_host("--plugin", SPEC, "-C", "TRACE.ArchMsgTrace.trace-file=" + self.trace,
                               "-C", "TRACE.ArchMsgTrace.suppress_repeated=0")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(self.trace_text(), "".join(expected_messages(SOURCES, EVENTS, suppress_repeated=False)))

        result = self.run_host("--plugin", "|trace-file=%s|%s" % (self.trace, SPEC))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        expected = expected_messages(SOURCES, EVENTS)
        self.assertEqual(self.trace_text(), "".join(expected))
        # The conversions of the template, the description and the strings stand as written.
        self.assertIn('Warning: odd_access: odd access at 0x00001234 (4660) by "%s%n"\n%s%n then 0x00000012 \n',
                      expected[0])
        self.assertIn('Error: plain: Plain %s%n text, %{ADDR} is no reference here ADDR=0x0000002a WHO="%s%n"\n',
                      expected)
        self.assertNotIn("Why", self.trace_text())
        # Events of the model's terminate come after the plug-in's release, and reach nobody.
        self.assertNotIn("terminate", self.trace_text() + result.stdout)

    def test_the_first_message_ends_the_process_also_while_both_debug_servers_run(self):
        for servers in ([], ["-I", "-S", "-R"]):
            with self.subTest(servers=servers):
                result = self.run_host(*servers, "--plugin",
                                       "|exit_on_first_output=1|trace-file=%s|%s" % (self.trace, SPEC))
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertEqual(self.trace_text(), expected_messages(SOURCES, EVENTS)[0])

    def test_a_model_without_sources_hears_nothing_from_the_plug_ins_of_every_run(self):
        with open(self.events, "w"):
            pass
        result = self.run_host()
        self.assertEqual(result.returncode, 0, result.stderr)
        banner = ("Corvel ", "Copyright (c)", "This software is licensed", "SystemC ", "ALL RIGHTS RESERVED")
        for line in (result.stdout + result.stderr).splitlines():
            if line.strip():
                self.assertTrue(line.strip().startswith(banner), line)

    def test_unpredictable_behaviour_is_printed_only_once_enabled(self):
        result = self.run_host()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("odd_access", result.stdout + result.stderr)
        result = self.run_host("-C", "TRACE.UnpredArchMsg.enable=1")
        self.assertEqual(result.returncode, 0, result.stderr)
        messages = expected_messages(SOURCES, EVENTS, tags_wanted="UNPREDICTABLE")
        self.assertEqual(len(messages), 3)
        self.assertIn("".join(messages), result.stdout)
        self.assertEqual(result.stdout.count("Warning: "), len(messages))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
