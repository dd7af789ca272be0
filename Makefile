# The two commands for a fresh machine: each first installs what is missing. JOBS sets the
# build's parallelism (all cores by default).
JOBS ?= $(shell nproc)

.PHONY: run test deps bench

deps:
	@./scripts/install-deps.sh test

# The sample host needs neither GoogleTest nor Google Benchmark: a build folder that is not yet
# configured is configured without the tests and the benchmarks, which make test turns on.
run:
	@./scripts/install-deps.sh run
	@if [ -f build/default/CMakeCache.txt ]; then cmake --preset default >/dev/null; \
	else cmake --preset default -DBUILD_TESTING=OFF -DTZK_BUILD_BENCH=OFF >/dev/null; fi
	@cmake --build --preset default --target tzk-host -j $(JOBS)
	@./build/default/apps/tzk-host $(ARGS)

test: deps
	@cmake --preset default -DBUILD_TESTING=ON -DTZK_BUILD_BENCH=ON >/dev/null
	@cmake --build --preset default -j $(JOBS)
	@ctest --preset default

# The hot-path benchmark beside its baselines, from the release-like default build: the
# instruction counts under callgrind, then medians of interleaved repetitions, each measure as a
# ratio to its baseline.
bench:
	@./scripts/install-deps.sh bench
	@cmake --preset default -DTZK_BUILD_BENCH=ON >/dev/null
	@cmake --build --preset default --target tzk_bench tzk_instructions -j $(JOBS)
	@./bench/instructions.sh build/default
	@./build/default/bench/tzk_bench --benchmark_repetitions=5 \
		--benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
		$(ARGS)
