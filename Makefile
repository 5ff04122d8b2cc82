# The two set-up commands of the README:
#   make run    install what is missing, build, run the application
#   make test   install what is missing, build, run every test
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test clean format bench bench-session bench-signal bench-transfer package fuzz

all: build

deps:
	@./scripts/install-deps

configure:
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: deps build
	@./scripts/run-app $(BUILD_DIR)

test: deps build
	@./scripts/run-tests $(BUILD_DIR)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR)

# Load benchmark of the signaling server (not part of `make test`): an
# unsanitized build in its own folder, then signal-bench on 127.0.0.1 and
# signal-cluster-bench (several nodes on one Redis).
BENCH_BUILD_DIR ?= build-bench
bench-signal:
	@cmake -S . -B $(BENCH_BUILD_DIR) -DCORVANE_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BENCH_BUILD_DIR) -j $(JOBS) --target corvane-signal signal-bench signal-cluster-bench
	@$(BENCH_BUILD_DIR)/bin/signal-bench $(BENCH_ARGS)
	@$(BENCH_BUILD_DIR)/bin/signal-cluster-bench $(CLUSTER_BENCH_ARGS)

# End-to-end session figures (connect to first frame, CPU of host and viewer)
# in the same unsanitized build folder.
bench-session: deps
	@cmake -S . -B $(BENCH_BUILD_DIR) -DCORVANE_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BENCH_BUILD_DIR) -j $(JOBS) --target corvane corvane-signal corvane-settings corvane_transl link-delay
	@python3 bench/session_bench.py $(BENCH_BUILD_DIR)

# File transfer throughput in both directions beside the bare data-channel
# ceiling, in the same unsanitized build folder.
bench-transfer: deps
	@cmake -S . -B $(BENCH_BUILD_DIR) -DCORVANE_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BENCH_BUILD_DIR) -j $(JOBS) --target corvane corvane-signal corvane-settings corvane_transl dc-ceiling link-delay
	@python3 bench/transfer_bench.py $(BENCH_BUILD_DIR)

bench: bench-session bench-signal bench-transfer

# Debian packages (corvane, corvane-signal) from an unsanitized release tree
# of its own, checked with lintian. A deployment passes its own settings,
# for example CMAKE_FLAGS="-DCORVANE_ROOT_CERT=/path/ca.pem -DCORVANE_SIGNAL_HOST=signal.example.org".
PACKAGE_BUILD_DIR ?= build-package
package: deps
	@./scripts/make-packages $(PACKAGE_BUILD_DIR) $(CMAKE_FLAGS)

# Fuzzing (not part of `make test`, which only replays the corpora): a clang
# build with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer in
# its own folder, then every harness for FUZZ_SECONDS seconds.
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD_DIR) -DCORVANE_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target fuzzers
	@./scripts/run-fuzz $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS)
