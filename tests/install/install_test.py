#!/usr/bin/env python3
"""Installs the library from a build tree, builds examples/ as a project of its own against the installed copy with
find_package(dov), and boots the firmware with the plug-in built there.

Usage: install_test.py BUILD_DIR SOURCE_DIR WORK_DIR"""
import os
import shutil
import subprocess
import sys


def run(command, **kwargs):
    print("+", " ".join(command), flush=True)
    return subprocess.run(command, check=True, **kwargs)


def main():
    build_dir, source_dir, work_dir = sys.argv[1:4]
    shutil.rmtree(work_dir, ignore_errors=True)
    prefix = os.path.join(work_dir, "prefix")
    examples = os.path.join(work_dir, "examples")

    run(["cmake", "--install", build_dir, "--prefix", prefix], stdout=subprocess.DEVNULL)
    # The host's side gets the exported API only, not the library's internals.
    framework = sorted(os.path.relpath(os.path.join(d, f), os.path.join(prefix, "include", "dov"))
                       for d, _, files in os.walk(os.path.join(prefix, "include", "dov", "Framework")) for f in files)
    for internal in ("Framework/Engine/SimulationEngine.h", "Framework/Runtime/CommandLine.h"):
        assert internal not in framework, internal
    assert "Framework/Runtime/dov.h" in framework, framework

    configure = ["cmake", "-S", os.path.join(source_dir, "examples"), "-B", examples, "-G", "Ninja",
                 "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DCMAKE_PREFIX_PATH=" + prefix]
    if shutil.which("ccache"):
        configure.append("-DCMAKE_CXX_COMPILER_LAUNCHER=ccache")
    run(configure, stdout=subprocess.DEVNULL)
    run(["cmake", "--build", examples, "-j", "3"], stdout=subprocess.DEVNULL)

    platform = os.path.join(examples, "bin", "rv32-platform")
    plugin = os.path.join(examples, "lib", "InstructionCounter.so")
    firmware = os.path.join(examples, "firmware", "hello.elf")
    result = subprocess.run([platform, "-a", firmware, "--plugin", plugin], capture_output=True, text=True, timeout=60)
    print(result.stdout)
    print(result.stderr, file=sys.stderr)
    assert result.returncode == 0, result.returncode
    assert "fib(30) = 832040" in result.stdout
    # The plug-in reports the instructions it counted when the run ends.
    assert "5801" in result.stdout + result.stderr, "the plug-in built against the package did not count"
    # The program runs with the installed library, not the one in the build tree.
    linked = subprocess.run(["ldd", platform], capture_output=True, text=True).stdout
    assert os.path.join(prefix, "lib") in linked, linked
    print("install test: passed")


if __name__ == "__main__":
    main()
