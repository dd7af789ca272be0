# The two commands for a fresh machine: each first installs what is missing.
JOBS ?= $(shell nproc)

.PHONY: run test deps bench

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

# The hot-path benchmark beside its baselines, from the release-like default build: medians of
# interleaved repetitions, then each measure as a ratio to its baseline.
bench: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default --target tzk_bench -j $(JOBS)
	@./build/default/bench/tzk_bench --benchmark_repetitions=5 \
		--benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
		$(ARGS)
