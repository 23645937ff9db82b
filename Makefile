# A thin front for the CMake presets. `make test` and `make run` install what is missing first.
PRESET ?= release
JOBS ?= $(shell nproc)

.PHONY: setup build test asan tsan test-windows fuzz bench soak run format format-check layers lint clean

setup:
	@scripts/setup

build: setup
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --preset $(PRESET) -j $(JOBS)

asan:
	$(MAKE) test PRESET=asan

tsan:
	$(MAKE) test PRESET=tsan

# dov.dll may import only the system's DLLs and the C runtime: the C++ runtimes are linked in.
WINDOWS_DLL_IMPORTS = advapi32 kernel32 msvcrt ntdll user32 ws2_32

test-windows:
	@scripts/setup windows
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS)
	@imports=$$(x86_64-w64-mingw32-objdump -p build/windows/bin/dov.dll | sed -n 's/^\s*DLL Name: //p' | tr A-Z a-z); \
	for dll in $$imports; do \
		case " $(WINDOWS_DLL_IMPORTS) " in *" $${dll%.dll} "*) ;; \
		*) echo "dov.dll imports $$dll, which is neither a system DLL nor the C runtime"; exit 1;; esac; \
	done; echo "dov.dll imports only" $$imports
	ctest --preset windows -j $(JOBS)

# make fuzz SECONDS=n runs each fuzz target for n seconds, JOBS of them at once.
fuzz: setup
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	JOBS=$(JOBS) SECONDS_PER_TARGET=$(or $(SECONDS),60) scripts/fuzz

bench: build
	@python3 scripts/bench_table.py $$(ls build/$(PRESET)/bin/*_bench build/$(PRESET)/bin/bench_* 2>/dev/null)

# make soak: the long soak of the example platform (200 ended runs, 10,000 connections); SEED=n repeats one.
soak: build
	python3 tests/soak/soak.py build/$(PRESET)/bin/rv32-platform --long $(if $(SEED),--seed $(SEED))

run: setup
	@if [ -f examples/Makefile.inc ]; then $(MAKE) -f examples/Makefile.inc run PRESET=$(PRESET) ARGS='$(ARGS)'; \
	else echo "the example platform is not built yet"; exit 1; fi

format:
	git ls-files '*.h' '*.hpp' '*.cpp' '*.c' | xargs clang-format -i

format-check:
	git ls-files '*.h' '*.hpp' '*.cpp' '*.c' | xargs clang-format --dry-run -Werror

layers:
	python3 .ci/check_layers.py

# clang-tidy with the repository's .clang-tidy over every source of src/ and examples/ that a build compiles; any
# finding fails. It reads the clang build's compilation database, or the release build's when that is all there is.
LINT_DB = $(firstword $(wildcard build/clang/compile_commands.json build/release/compile_commands.json))

lint:
	@db="$(LINT_DB)"; if [ -z "$$db" ]; then cmake --preset clang >/dev/null || exit 1; db=build/clang/compile_commands.json; fi; \
	out=$$(mktemp); \
	python3 -c 'import json, os, sys; root = os.getcwd() + "/"; \
		print("\n".join(sorted({e["file"] for e in json.load(open(sys.argv[1])) \
		if e["file"].startswith((root + "src/", root + "examples/"))})))' "$$db" \
	| xargs -P $(JOBS) -n 4 clang-tidy -p "$$(dirname "$$db")" --quiet --warnings-as-errors='*' >"$$out" 2>&1; \
	status=$$?; \
	grep -v -e '^[0-9]* warnings\? generated\.$$' -e '^[0-9]* warnings\? treated as errors\.\?$$' \
		-e '^Suppressed [0-9]* warnings' -e '^Use -header-filter=' "$$out"; \
	rm -f "$$out"; \
	if [ $$status -ne 0 ]; then echo "make lint: clang-tidy has findings"; exit 1; fi; echo "make lint: clean"

clean:
	rm -rf build
