# The README's commands. `make test` is what CI runs on a clean clone.
BUILD ?= build

.PHONY: deps build test run bench fuzz fuzz-build clean

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD)

test: build fuzz-build
	cd $(BUILD) && ctest --output-on-failure -j$$(nproc)
	cd $(BUILD)/fuzz && ctest --output-on-failure -j4

# The fuzz targets build apart from the rest, with clang and libc++ (fuzz/CMakeLists.txt).
fuzz-build: deps
	cmake -S fuzz -B $(BUILD)/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-16
	cmake --build $(BUILD)/fuzz

# Long runs: ten million executions per target, two targets at once (fuzz/run-long).
fuzz: fuzz-build
	fuzz/run-long $(BUILD)/fuzz

# Without a display the app runs on a virtual one (nothing to see, but it runs).
run: build
	@if [ -n "$$DISPLAY" ] || [ -n "$$WAYLAND_DISPLAY" ]; then $(BUILD)/velmo; else xvfb-run -a $(BUILD)/velmo; fi

bench: build
	cmake --build $(BUILD) --target benches
	scripts/run-benches $(BUILD)

clean:
	rm -rf $(BUILD)
