"""Runs rv32-platform with --cpi-file and checks that the simulated time is the sum of the CPIs of the instructions
that the core executed, priced here from the disassembly of the firmware and the addresses that the core ran.

Usage: test_cpi.py PROGRAM FIRMWARE_DIR PC_TRACE_PLUGIN OBJDUMP COUNTER_PLUGIN"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

PROGRAM, FIRMWARE, PC_TRACE, OBJDUMP, COUNTER = sys.argv[1:6]
ELF = os.path.join(FIRMWARE, "hello.elf")
GREETING = "Hello from RV32I\nfib(30) = 832040\nsum of squares 1..100 = 338350\n"
# At 500 kHz a cycle lasts 2 us, so that half cycles show in the microseconds of the statistics.
CLOCK_HZ = 500000

# Classes by major opcode, one narrower class inside Load, and a group of both jumps.
CPI_FILE = """\
# RV32I priced by major opcode\r
Defaults ISet=R32 Cpi=1.5\r
DefineClass Load Mask=0x7F Value=0x03 ISet=R32\r
DefineClass LoadWord Mask=0x707F Value=0x2003 ISet=R32\r
DefineClass Store Mask=0x7F Value=0x23 ISet=R32\r
DefineClass Branch Mask=0x7F Value=0x63 ISet=R32\r
DefineClass Jal Mask=0x7F Value=0x6F ISet=R32\r
DefineClass Jalr Mask=0x707F Value=0x67 ISet=R32\r
DefineClass Ecall Mask=0xFFFFFFFF Value=0x73 ISet=R32\r
DefineGroup Jumps ISet=R32 Classes=Jal,Jalr\r
DefineCpi Load ISet=R32 Cpi=3\r
DefineCpi LoadWord ISet=R32 Cpi=4.5\r
DefineCpi Store ISet=R32 Cpi=2\r
DefineCpi Branch ISet=R32 Cpi=2.5\r
DefineCpi Jumps ISet=R32 Cpi=3.5\r
DefineCpi Ecall ISet=R32 Cpi=20\r
"""
CPI_BY_MNEMONIC = dict(
    [(m, 3.0) for m in ("lb", "lh", "lbu", "lhu")] + [("lw", 4.5)] + [(m, 2.0) for m in ("sb", "sh", "sw")] +
    [(m, 2.5) for m in ("beq", "bne", "blt", "bge", "bltu", "bgeu")] + [("jal", 3.5), ("jalr", 3.5), ("ecall", 20.0)])
DEFAULT_CPI = 1.5

# The instance is mapped to a CPU type of its own, whose values replace those for any type.
MAPPED_CPI_FILE = """\
DefineCpuType slow ISets=R32
MapCpu sys.cpu* ToCpuType=slow
Defaults ISet=R32 Cpi=2 CpuType=slow
Defaults ISet=R32 Cpi=1.5
DefineClass Store Mask=0x7F Value=0x23 ISet=R32
DefineCpi Store ISet=R32 Cpi=4 CpuType=slow
DefineCpi Store ISet=R32 Cpi=3
"""
MAPPED_CPI_BY_MNEMONIC = {"sb": 4.0, "sh": 4.0, "sw": 4.0}
MAPPED_DEFAULT_CPI = 2.0


# Two classes that overlap without nesting: each one's Value lies outside the other, so the file loads, and lw, which
# both claim, takes the CPI of the class with the smaller Mask. Word claims no other instruction of RV32I.
OVERLAP_CPI_FILE = """\
DefineClass Word Mask=0x707C Value=0x2000 ISet=R32
DefineClass Load Mask=0x7F Value=0x03 ISet=R32
DefineCpi Word ISet=R32 Cpi=10
DefineCpi Load ISet=R32 Cpi=3
"""
OVERLAP_CPI_BY_MNEMONIC = {m: 3.0 for m in ("lb", "lh", "lw", "lbu", "lhu")}

def mnemonics():
    """The mnemonic at each address of the firmware, in the base instruction set's own names (no pseudo-ops)."""
    listing = subprocess.run([OBJDUMP, "-d", "-M", "no-aliases", "--no-show-raw-insn", ELF], capture_output=True,
                             text=True, check=True).stdout
    result = {}
    for line in listing.splitlines():
        match = re.match(r"^\s*([0-9a-f]+):\s+([a-z.]+)", line)
        if match:
            result[int(match.group(1), 16)] = match.group(2)
    return result


def simulated_microseconds(output):
    line = next(l for l in output.splitlines() if l.startswith("Simulated time"))
    return round(float(line.split(":")[1].strip().rstrip("s")) * 1e6)


def instructions(output):
    line = next(l for l in output.splitlines() if l.startswith("sys.cpu0"))
    return int(line.split("(")[1].split()[0])


class CyclesPerInstruction(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.mnemonics = mnemonics()

    def file(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w", newline="") as f:
            f.write(text)
        return path

    def run_traced(self, *options):
        """Runs the firmware with the address trace; gives the result and the executed addresses."""
        trace = os.path.join(self.dir.name, "pcs.txt")
        result = subprocess.run([PROGRAM, "-q", "-a", ELF, "--stat", "-C", "sys.cpu0.clock_hz=%d" % CLOCK_HZ,
                                 "--plugin", "|file=%s|PcTrace=%s" % (trace, PC_TRACE), *options],
                                capture_output=True, text=True, timeout=60)
        with open(trace) as f:
            addresses = [int(line, 16) for line in f]
        return result, addresses

    def expected_microseconds(self, addresses, table, default):
        cycles = sum(table.get(self.mnemonics[address], default) for address in addresses)
        return round(cycles * 1e6 / CLOCK_HZ)

    def test_the_simulated_time_is_the_sum_of_the_cpis_of_the_executed_instructions(self):
        cases = [
            ("no CPI file", [], {}, 1.0),
            ("classes, a narrower class and a group", ["--cpi-file", self.file("rv32.cpi", CPI_FILE)],
             CPI_BY_MNEMONIC, DEFAULT_CPI),
            ("the instance mapped to a CPU type", ["--cpi-file", self.file("mapped.cpi", MAPPED_CPI_FILE)],
             MAPPED_CPI_BY_MNEMONIC, MAPPED_DEFAULT_CPI),
            ("classes that overlap without nesting", ["--cpi-file", self.file("overlap.cpi", OVERLAP_CPI_FILE)],
             OVERLAP_CPI_BY_MNEMONIC, 1.0),
        ]
        for name, options, table, default in cases:
            with self.subTest(name):
                result, addresses = self.run_traced(*options)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn(GREETING, result.stdout)
                self.assertEqual(len(addresses), instructions(result.stdout))
                executed = {self.mnemonics[address] for address in addresses}
                self.assertTrue({"lw", "sb", "bgeu", "jal", "jalr", "ecall"} <= executed, executed)
                self.assertEqual(simulated_microseconds(result.stdout),
                                 self.expected_microseconds(addresses, table, default))
                if options:
                    self.assertIn('Requested Core Perfomance Profile for Instance:"sys.cpu0" of Type:"rv32i"',
                                  result.stdout)

    def test_a_cpi_file_with_errors_leaves_one_cycle_per_instruction(self):
        bad = self.file("bad.cpi", "Defaults ISet=R32 Cpi=2\nDefineClass Load Mask=0x7F ISet=R32\n")
        result, addresses = self.run_traced("--cpi-file", bad)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Missing Value attribute", result.stderr)
        self.assertIn("CPIPerClassPlugin: create() returned a null interface", result.stdout)
        self.assertEqual(simulated_microseconds(result.stdout), self.expected_microseconds(addresses, {}, 1.0))

    def test_a_cpi_file_name_cannot_name_another_plug_in(self):
        # Pasted into the plug-in specification, either name would load the counter as an entry of its own.
        for name in ("x;Counter=%s;y" % COUNTER, "x|Counter=%s;y" % COUNTER):
            with self.subTest(name):
                result = subprocess.run([PROGRAM, "-q", "-a", ELF, "--cpi-file", name], capture_output=True,
                                        text=True, timeout=60, env=dict(os.environ, LD_DEBUG="files"))
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(": --cpi-file: invalid value.\n", result.stderr)
                self.assertNotIn("Hello", result.stdout)
                # The dynamic loader names every library that it loads.
                self.assertNotIn("file=" + COUNTER, result.stderr)
                self.assertNotIn("instructions", result.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
