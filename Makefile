# Quick start: `make demo`, `make test` and `make dist`. Each installs what it lacks.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
PRESETS := host win64 win32

.PHONY: all deps build test test-host test-wine test-win32 build-fuzz test-fuzz fuzz demo dist repro-check clean $(addprefix build-,$(PRESETS))

all: build

deps:
	@tools/install-deps.sh

# Phony targets get no pattern rules: spell each one out.
define build_preset
build-$(1): deps
	cmake --preset $(1) >/dev/null
	cmake --build --preset $(1) -j $(JOBS)
endef
$(foreach p,$(PRESETS),$(eval $(call build_preset,$(p))))

build: $(addprefix build-,$(PRESETS))

test-host: build-host
	ctest --preset host

test-wine: build-win64
	tests/wine/testbed.sh run build/win64 -- ctest --preset win64

# The 32-bit build under Wine's WoW64 (wine32:i386), with its own 32-bit
# simulated drivers.
test-win32: build-win32
	tests/wine/testbed.sh run build/win32 -- ctest --preset win32

# The fuzz targets (clang, build/fuzz): make test replays their corpus,
# make fuzz fuzzes every target for FUZZ_SECONDS, in parallel (FUZZ_JOBS at
# a time, by default as many as there are targets or processors), and
# prints a table of executions, rate and findings.
build-fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

test-fuzz: build-fuzz
	ctest --preset fuzz

FUZZ_SECONDS ?= 600
FUZZ_JOBS ?=
fuzz: build-fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) tests/fuzz/run.sh build/fuzz

test: build
	$(MAKE) --no-print-directory test-host
	$(MAKE) --no-print-directory test-fuzz
	$(MAKE) --no-print-directory test-wine
	$(MAKE) --no-print-directory test-win32

# The build's own chatter goes to a log; the demo's lines are the point.
# Only what the demo runs is built (demo_programs).
demo: deps
	@echo "Building the Windows binaries (log: build/demo-build.log) ..."
	@cmake --preset win64 >/dev/null && cmake --build --preset win64 -j $(JOBS) --target demo_programs >build/demo-build.log 2>&1 \
	  || { tail -n 40 build/demo-build.log; exit 1; }
	@echo "Starting a Wine session with the simulated BIOS driver ..."
	@tests/wine/testbed.sh run build/win64 -- bash tools/demo.sh build/win64

# One zip and one Windows Installer package per architecture (CPack, then
# cmake/VornelMsi.cmake), each with its checksum file beside it. The same
# commit gives the same zips and packages in any folder (make repro-check):
# they carry the commit's date unless SOURCE_DATE_EPOCH is given.
# Signed with SIGN_PFX=FILE.pfx and its password in the environment,
# SIGN_PASS_FILE=FILE or SIGN_PASS (optional: SIGN_TIMESTAMP_URL); unsigned
# without SIGN_PFX. See cmake/VornelSign.cmake.
dist: build-win64 build-win32
	@rm -rf build/dist && mkdir -p build/dist
	@export SOURCE_DATE_EPOCH=$${SOURCE_DATE_EPOCH:-$$(git log -1 --format=%ct)}; \
	for p in win64 win32; do \
	  cpack --config build/$$p/CPackConfig.cmake -B build/dist/.cpack-$$p >build/dist/.cpack-$$p.log 2>&1 \
	    || { cat build/dist/.cpack-$$p.log; exit 1; }; \
	  mv build/dist/.cpack-$$p/vornel-tools-*.zip* build/dist/.cpack-$$p/vornel-tools-*.msi* build/dist/ && rm -rf build/dist/.cpack-$$p build/dist/.cpack-$$p.log || exit 1; \
	done
	@cd build/dist && ls -l *.zip *.msi && cat *.sha256

# Two clones of one commit (COMMIT, default HEAD) in two folders, make dist
# in each, the zips compared byte for byte. Two full builds: by hand or CI.
repro-check:
	JOBS=$(JOBS) tests/package/repro_check.sh $(COMMIT)

clean:
	rm -rf build
