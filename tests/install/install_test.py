#!/usr/bin/env python3
"""Installs the library from a build tree, builds examples/ as a project of its own against the installed copy with
find_package(dov), and boots the firmware with the plug-in built there. Then builds the README's host with the
CMakeLists.txt that docs/hosting.md shows, as it stands, and boots the firmware with it.

Usage: install_test.py BUILD_DIR SOURCE_DIR WORK_DIR"""
import os
import re
import shutil
import subprocess
import sys


def run(command, **kwargs):
    print("+", " ".join(command), flush=True)
    return subprocess.run(command, check=True, **kwargs)


def configure_command(source, build, prefix, *definitions):
    command = ["cmake", "-S", source, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
               "-DCMAKE_PREFIX_PATH=" + prefix, *definitions]
    if shutil.which("ccache"):
        command.append("-DCMAKE_CXX_COMPILER_LAUNCHER=ccache")
    return command


def build_readme_host(source_dir, work_dir, prefix, firmware):
    with open(os.path.join(source_dir, "docs", "hosting.md")) as f:
        recipes = [block for block in re.findall(r"```cmake\n(.*?)```", f.read(), re.S) if "my-platform" in block]
    assert len(recipes) == 1, "docs/hosting.md shows %d recipes of the README's host" % len(recipes)
    project = os.path.join(work_dir, "readme-host")
    os.makedirs(project)
    with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
        f.write(recipes[0])
    shutil.copy(os.path.join(source_dir, "tests", "docs", "readme_host.cpp"), os.path.join(project, "main.cpp"))
    build = os.path.join(project, "build")
    run(configure_command(project, build, prefix, "-DDOV_EXAMPLES=" + os.path.join(source_dir, "examples")),
        stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build, "-j", "3"], stdout=subprocess.DEVNULL)
    result = subprocess.run([os.path.join(build, "my-platform"), "-q", "-a", firmware], capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Hello from RV32I\nfib(30) = 832040\n" in result.stdout, result.stdout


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

    run(configure_command(os.path.join(source_dir, "examples"), examples, prefix), stdout=subprocess.DEVNULL)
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

    build_readme_host(source_dir, work_dir, prefix, firmware)
    print("install test: passed")


if __name__ == "__main__":
    main()
