# Thin entry points over CMake; scripts/ hold the logic.
BUILD_DIR ?= build
CMAKE_ARGS ?=
ifdef CI
CMAKE_ARGS += -DPARLAVO_WERROR=ON
endif

.PHONY: all setup configure build run test clean

all: build

setup:
	bash scripts/setup

# Explicitly on, so that a tree once configured without them (by hand, or
# by an older `make test`) builds them again.
configure: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja -DPARLAVO_UNIT_TESTS=ON -DPARLAVO_BUILD_BENCHMARKS=ON $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD_DIR)

# Builds only what it starts (target parlavo_run). A tree configured before
# keeps its options, its tests and benchmarks unbuilt until `make build`.
run: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_ARGS)
	cmake --build $(BUILD_DIR) --target parlavo_run
	bash scripts/run-main $(BUILD_DIR)

# The set-up runs inside the recipe so that its time is among the phases
# scripts/run-tests prints.
test:
	start=$$(date +%s) && bash scripts/setup && \
	PARLAVO_SETUP_START=$$start BUILD_DIR=$(BUILD_DIR) CMAKE_ARGS="$(CMAKE_ARGS)" bash scripts/run-tests

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-asan
