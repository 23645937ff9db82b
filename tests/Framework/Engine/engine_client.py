"""A Kova client of the simulation engine against a server on 127.0.0.1.

Usage: engine_client.py PORT. Prints one line per check and exits non-zero on the first failure.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
from kova_client import ENGINE_INSTANCE, KovaClient  # noqa: E402


def check(name, condition):
    print(("ok   " if condition else "FAIL ") + name, flush=True)
    if not condition:
        sys.exit(1)


def main():
    engine = KovaClient(int(sys.argv[1]), timeout=20)
    engine.register("py.engine")
    time = engine.call("simulationTime_get", ENGINE_INSTANCE)
    check("tickHz at 1 ns", time.get("tickHz") == 1000000000)
    strings = engine.call("resource_read", ENGINE_INSTANCE, rscIds=[0, 1]).get("strings", [])
    check("both thread registers read on the simulation thread", len(strings) == 2 and strings[0] == strings[1])
    check("shutdown accepted", "error" not in engine.request("simulation_requestShutdown", ENGINE_INSTANCE))


if __name__ == "__main__":
    main()
