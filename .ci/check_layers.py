#!/usr/bin/env python3
"""Fails when a folder of src/ includes a folder listed after it, or a platform header or test appears outside src/os."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "src"

# The layer table, top to bottom. A folder may include only itself and folders above it.
LAYERS = [
    "os",
    "interfaces",
    "support",
    "kova/codec",
    "kova/instance",
    "kova/transport",
    "trace",
    "checkpoint",
    "loader",
    "logger",
    "remote",
    "plugins",
    "Framework/dov",
    "Framework/Engine",
    "Framework/Runtime",
]

PLATFORM_HEADERS = re.compile(
    r"^(windows|winsock2|ws2tcpip|winbase|processthreadsapi|psapi|io|conio|direct|unistd|dlfcn|pthread|poll|fcntl|"
    r"netdb|pwd|signal|termios|link|elf|sys/.*|arpa/.*|netinet/.*|linux/.*)\.h$"
)
# The export macro is the one platform test allowed outside src/os.
PLATFORM_TEST_ALLOWED = {"interfaces/Export.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(rel: str):
    best = None
    for index, layer in enumerate(LAYERS):
        if rel == layer or rel.startswith(layer + "/"):
            if best is None or len(layer) > len(LAYERS[best]):
                best = index
    return best


def main() -> int:
    errors = []
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in (".h", ".hpp", ".cpp", ".c", ".inc"):
            continue
        rel = path.relative_to(SRC).as_posix()
        own = layer_of(rel)
        in_os = rel.startswith("os/")
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            if not in_os and rel not in PLATFORM_TEST_ALLOWED and re.search(r"\b_WIN32\b", line):
                errors.append(f"{rel}:{number}: platform test outside src/os")
            match = INCLUDE.match(line)
            if not match:
                continue
            kind, name = match.groups()
            if kind == "<":
                if not in_os and PLATFORM_HEADERS.match(name):
                    errors.append(f"{rel}:{number}: platform header <{name}> outside src/os")
                continue
            target = layer_of(name)
            if target is None:
                continue
            if own is not None and target > own:
                errors.append(f"{rel}:{number}: {LAYERS[own]} must not include {name} ({LAYERS[target]} comes later in the layer table)")
    for error in errors:
        print(error)
    if errors:
        print(f"layer check: {len(errors)} violation(s)")
        return 1
    print("layer check: clean")
    return 0


if __name__ == "__main__":
    sys.exit(main())
