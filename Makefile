# make run: install what is missing, build, analyse the demo recordings.
# make test: install what is missing, build, run the whole suite.
# make test-sanitize: the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer,
# plus hostile settings and a bounded fuzzing run of the index routines and the header reader.
BUILD ?= build
SANITIZE_BUILD ?= build-asan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
TCLSH ?= tclsh

.PHONY: all bootstrap bootstrap-run build build-run test test-sanitize run install clean bench

all: build

bootstrap:
	@sh scripts/bootstrap test

bootstrap-run:
	@sh scripts/bootstrap run

build: bootstrap
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DORVALE_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)

# make run and make install: no test tools (GoogleTest, Chromium, clang) needed.
build-run: bootstrap-run
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DORVALE_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@grep -h '^hostile:' $(BUILD)/Testing/Temporary/LastTest.log || true

test-sanitize: bootstrap
	cmake -S . -B $(SANITIZE_BUILD) -DORVALE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)
	@grep -h -E '^hostile:|^Done [0-9]+ runs' $(SANITIZE_BUILD)/Testing/Temporary/LastTest.log || true

run: build-run
	$(TCLSH) scripts/make_demo.tcl demo/sounds
	ORVALE_LIBDIR=$(BUILD)/lib $(TCLSH) cli/orvale.tcl --interval 1000 --step 1000 --plots --out demo/out demo/sounds
	ORVALE_LIBDIR=$(BUILD)/lib $(TCLSH) cli/orvale.tcl report demo/out/results
	@cat demo/out/results/Summary.txt
	@echo "Results: demo/out/results (tables: summary.csv, intervals.csv; plots: plots/)"
	@echo "Report: $(abspath demo/out/results/report.html)"

install: build-run
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) demo

# Speed and memory of both frame sources and of the front end against a numpy pipeline: see
# bench/bench.tcl. numpy and scipy are installed for the benchmark alone.
bench: build
	@sh scripts/bootstrap bench
	ORVALE_LIBDIR=$(abspath $(BUILD))/lib TCLLIBPATH=$(abspath $(BUILD))/lib \
	ORVALE_NATIVE_PROBE=$(abspath $(BUILD))/tests/liborvale_native_probe.so \
	$(TCLSH) bench/bench.tcl -data $(abspath $(BUILD))/bench-data $(BENCH_ARGS)
