# make test  - install what is missing, build both configurations, run every test
# make demo  - install, build, run a query through the three tiers with a real ODBC application
# make demo-oracle - the same with oracle_agent on a stand-in Oracle database
# make bench - benchmarks (make bench-quick: fewer rows, for a first look)
# make install PREFIX=/usr/local - install the driver, broker, agents and their files
.PHONY: all setup build test demo demo-oracle bench bench-quick install clean

JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

all: build

setup:
	./scripts/setup

build: setup
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS)

test: setup
	./scripts/test

demo: build
	@if [ -x scripts/demo ]; then ./scripts/demo; else echo "demo: not available yet"; exit 1; fi

demo-oracle: build
	./scripts/demo-oracle

bench: build
	@if [ -x scripts/bench ]; then ./scripts/bench; else echo "bench: no benchmarks yet"; fi

bench-quick: build
	BENCH_QUICK=1 ./scripts/bench

install: build
	cmake --install build --prefix $(PREFIX)

clean:
	rm -rf build build-asan build-fuzz
