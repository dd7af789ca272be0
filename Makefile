# The two commands for a fresh machine: each first installs what is missing.
JOBS ?= $(shell nproc)

.PHONY: run test deps

deps:
	@./scripts/install-deps.sh

run: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default --target tzk-host -j $(JOBS)
	@./build/default/apps/tzk-host $(ARGS)

test: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)
	@ctest --preset default
