# make test  - install what is missing, build both configurations, run every test
# make demo  - install, build the programs the demo runs (driver, broker, odbc_agent), run a
#              query through the three tiers with a real ODBC application
# make demo-oracle - the same with oracle_agent on a stand-in Oracle database
# make demo-agents - every agent on a small database of its own, a line per agent
# make build - everything: programs, tests, benchmarks
# make bench - benchmarks (make bench-quick: fewer rows, for a first look)
# make install PREFIX=/usr/local - install the driver, broker, agents and their files
# make soak SEED=n COUNT=n [AGENT=name] [CASE=...] - the generated round trips of every agent
#              (or one) on a seed of your choice (a new one when none is given), COUNT values
#              per type, and (without AGENT) COUNT generated comparisons of the tiers with
#              the SQLite and PostgreSQL drivers; prints the seed it used. CASE replays one
#              case of a failure's line.
.PHONY: all setup configure build test demo demo-oracle demo-agents bench bench-quick install clean soak

JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

all: build

setup:
	./scripts/setup

# The programs each demo runs, and the libraries they link: no tests, benchmarks or fuzzers.
DEMO_TARGETS = vtrodbc vtrbroker odbc_agent
DEMO_ORACLE_TARGETS = vtrodbc vtrbroker oracle_agent vtrsimload
DEMO_AGENTS_TARGETS = vtrodbc vtrbroker rulecheck vtrsimload odbc_agent oracle_agent \
  informix7_agent informix5_agent sqlserver_agent sybase_agent ingres_agent progress_agent \
  db2_agent

configure: setup
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build build -j $(JOBS)

test: setup
	./scripts/test

demo: configure
	cmake --build build -j $(JOBS) --target $(DEMO_TARGETS)
	@if [ -x scripts/demo ]; then ./scripts/demo; else echo "demo: not available yet"; exit 1; fi

demo-oracle: configure
	cmake --build build -j $(JOBS) --target $(DEMO_ORACLE_TARGETS)
	./scripts/demo-oracle

demo-agents: configure
	cmake --build build -j $(JOBS) --target $(DEMO_AGENTS_TARGETS)
	./scripts/demo-agents

bench: build
	@if [ -x scripts/bench ]; then ./scripts/bench; else echo "bench: no benchmarks yet"; fi

bench-quick: build
	BENCH_QUICK=1 ./scripts/bench

COUNT ?= 200
# Without AGENT, the comparison of the tiers with the SQLite and PostgreSQL drivers as well
# (COUNT cases of the seed each).
SOAK_FILTER = Agents/RoadGeneratedTest.*/$(if $(AGENT),$(AGENT),*:RoadDirectTest.*Generated*)
soak: configure
	cmake --build build -j $(JOBS) --target road_system_tests
	@seed="$(SEED)"; [ -n "$$seed" ] || seed=$$(od -An -N4 -tu4 /dev/urandom | tr -d ' '); \
	echo "soak: seed $$seed count $(COUNT)"; \
	seq 0 $$(($(JOBS) - 1)) | VTR_GEN_SEED=$$seed VTR_GEN_COUNT=$(COUNT) VTR_GEN_SHARE=100 VTR_GEN_CASE="$(CASE)" \
	  xargs -P $(JOBS) -I{} env GTEST_TOTAL_SHARDS=$(JOBS) GTEST_SHARD_INDEX={} \
	  build/tests/road/road_system_tests --gtest_filter='$(SOAK_FILTER)' --gtest_brief=1; \
	status=$$?; echo "soak: seed $$seed count $(COUNT)"; exit $$status

install: build
	cmake --install build --prefix $(PREFIX)

clean:
	rm -rf build build-asan build-fuzz
